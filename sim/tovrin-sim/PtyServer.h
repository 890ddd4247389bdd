#pragma once
// Serves a simulated transponder on a new pseudo-terminal (or a given serial
// device), sending its output no faster than its baud rate allows. On a
// pseudo-terminal it also takes what the other side writes no faster than the
// line would carry it, so that side's writes back up as on a real port.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>

#include "Transponder.h"

class QSocketNotifier;

class PtyServer : public QObject {
public:
    // devicePath empty: a new pseudo-terminal. linkPath: a symlink made to it.
    PtyServer(sim::Transponder& unit, QString devicePath, QString linkPath, bool checkBaud);
    ~PtyServer() override;

    bool start(QString* error);
    void stop();
    // The pseudo-terminal's slave (or the device) in use.
    const QString& path() const { return path_; }
    // The bytes as they go on the line, at its pace (before any baud-rate garbling).
    std::function<void(std::string_view)> onLine;

private:
    bool openPort(QString* error);
    void closePort();
    void onReadable();
    void takeReceived();
    void receiveBytes(std::string_view data);
    double nowUs() const;
    void enqueue(std::string_view bytes, int baud);
    void enqueueTraffic(std::string_view bytes, int baud);
    void startLine();
    void pump();
    int clientBaud() const;
    void applyBaud(int baud);

    struct Chunk {
        std::string bytes;
        int baud;
    };
    sim::Transponder& unit_;
    QString devicePath_;
    QString linkPath_;
    bool checkBaud_;
    QString path_;
    int fd_ = -1;       // master side, or the device
    int slaveFd_ = -1;  // held open so the master never sees a hang-up
    QSocketNotifier* notifier_ = nullptr;
    QTimer pumpTimer_;
    QTimer receiveTimer_;  // next slice of received bytes while the line is busy
    QElapsedTimer clock_;
    // Answers, reports, GPS and own messages go first; received traffic only
    // when they are all out, and never more of it than about a second of line
    // time, so that an answer never waits behind a backlog of other stations.
    std::deque<Chunk> queue_;
    std::size_t queued_ = 0;
    std::deque<Chunk> traffic_;
    std::size_t trafficQueued_ = 0;
    std::deque<Chunk>* current_ = nullptr;  // the chunk on the line is finished first
    double lineFreeUs_ = 0;
    double receiveFreeUs_ = 0;  // when the last byte taken in has fully arrived
    int deviceBaud_ = 0;
};
