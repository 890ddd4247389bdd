#pragma once
// tovrin-ctl serve: every sentence the unit sends, as it came, to the clients
// of a TCP server and to UDP destinations. Read-only: what clients send is dropped.

#include <QString>
#include <QStringList>
#include <memory>
#include <string_view>

namespace ctlserve {

class Serve {
public:
    Serve();
    ~Serve();
    // Listens on `listen` ("[ADDR:]PORT", empty: port 10110 on every interface)
    // and prepares the UDP destinations ("HOST:PORT"). False with one line for
    // standard error when any of them cannot be used. Joins, leaves and drops
    // are printed on standard error.
    bool start(const QString& listen, const QStringList& udp, QString* error);
    // One sentence as the unit sent it, CR LF included.
    void forward(std::string_view sentence);

private:
    struct Sinks;
    std::unique_ptr<Sinks> sinks_;
};

}  // namespace ctlserve
