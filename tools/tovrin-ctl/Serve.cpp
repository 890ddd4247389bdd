/*
 * Forwards each sentence, unchanged, to two outputs kept behind a pointer to a type defined only
 * here: a TCP sentence server and a UDP datagram sender. start parses the listen address and every
 * UDP destination, registers the destinations, and opens the TCP listener. Only after that does it
 * route both outputs' event reports to standard error. forward then gives the same bytes to TCP
 * first, then UDP.
 */
#include "Serve.h"

#include <cstdio>

#include "Share.h"

namespace ctlserve {

struct Serve::Sinks {
    share::SentenceServer tcp;
    share::DatagramSender udp;
};

Serve::Serve() : sinks_(std::make_unique<Sinks>()) {}
Serve::~Serve() = default;

bool Serve::start(const QString& listen, const QStringList& udp, QString* error) {
    auto print = [](const QString& line) {
        std::fprintf(stderr, "tovrin-ctl: %s\n", qPrintable(line));
    };
    const auto at = share::ParseListen(listen.isEmpty() ? QString::number(share::kDefaultPort)
                                                        : listen,
                                       error);
    if (!at) return false;
    // Every destination is parsed before any is added, so a bad one later in the list stops start
    // with none registered.
    std::vector<share::Endpoint> destinations;
    for (const QString& text : udp) {
        const auto to = share::ParseDestination(text, error);
        if (!to) return false;
        destinations.push_back(*to);
    }
    for (const share::Endpoint& to : destinations)
        if (!sinks_->udp.addDestination(to, error)) return false;
    if (!sinks_->tcp.listen(*at, error)) return false;
    sinks_->tcp.onEvent = print;
    sinks_->udp.onEvent = print;
    // The port is taken from the server after listening, not from the parsed request.
    const share::Endpoint bound{at->address, sinks_->tcp.port()};
    print(QStringLiteral("sharing the Tovrin's sentences on TCP %1%2")
              .arg(bound.text(),
                   at->address == QHostAddress::Any
                       ? QStringLiteral(" (every device on the network can read them)")
                       : QString()));
    for (const share::Endpoint& to : destinations)
        print(QStringLiteral("and by UDP to %1").arg(to.text()));
    return true;
}

void Serve::forward(std::string_view sentence) {
    sinks_->tcp.send(sentence);
    sinks_->udp.send(sentence);
}

}  // namespace ctlserve
