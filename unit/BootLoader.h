#pragma once
// The boot-loader transfer: restarts the unit into its boot loader, wakes it,
// switches to the loader's baud rate and sends the update file's payload in
// blocks, each one only when the loader asks for it. Used by the update window
// and by tovrin-update; it owns the port, the line cutter and the timer, and
// reports through hooks, so it has no widgets.

#include <QFile>
#include <QIODevice>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Capture.h"
#include "SerialPort.h"
#include "Timer.h"

namespace bootl {

inline constexpr int kNormalBaud = 38400;
inline constexpr int kLoaderBaud = 115200;
inline constexpr std::size_t kFirstBlockSize = 32;
inline constexpr std::size_t kBlockSize = 1552;
inline constexpr int kProgressUnit = 256;  // bytes per progress step
inline constexpr rt::Millis kTickMs = 1;
inline constexpr rt::Millis kResetPauseMs = 400;

inline constexpr std::string_view kWakeText = "___WDbootload\r\n";
inline constexpr std::string_view kDataStartText = "______DataStart";
inline constexpr std::string_view kVersionKey = "SWver: ";
// A header is a few text lines; one that has not ended by then is no update file.
inline constexpr qint64 kMaxHeaderBytes = 64 * 1024;

// "_____$PKVX,SET,RESET*hh\r\n"; the leading CR LF is sent but not logged.
std::string ResetText();

// The header of an update file: text lines up to the first run of four bytes
// that are each CR or LF (any other byte restarts the count), or to the end.
struct UpdateHeader {
    std::string text;                  // every byte read, the final CR/LF run included
    std::optional<std::string> swVer;  // rest of the last line that began with "SWver: "
    bool complete = false;             // false: no empty line, the file ended first
    bool tooLong = false;              // no empty line within kMaxHeaderBytes; reading stopped
};

// Reads the header byte by byte from the device's current position, at most
// `limit` bytes, and leaves the device on the first payload byte.
UpdateHeader ReadUpdateHeader(QIODevice& in, qint64 limit = kMaxHeaderBytes);

// Why an update file cannot be sent.
enum class FileFault {
    None,
    CannotOpen,
    HeaderTooLong,  // no empty line within kMaxHeaderBytes
    NoPayload,      // the header has no end, or nothing follows it
};

class TBootLoader {
public:
    // 0 idle, 1 start requested, 2 reset sent (400 ms pause), 3 wake text sent,
    // 4 loader ready, 5 first block due, 6 block sent, waiting, 7 next block due,
    // 8 repeat due, 9 all sent (or stopped), 10 done.
    enum State {
        Idle = 0,
        StartRequested,
        ResetSent,
        WakeSent,
        LoaderReady,
        FirstBlock,
        WaitAnswer,
        NextBlock,
        RepeatBlock,
        AllSent,
        Finished
    };

    TBootLoader();
    ~TBootLoader();
    TBootLoader(const TBootLoader&) = delete;
    TBootLoader& operator=(const TBootLoader&) = delete;

    comlink::SerialPort VaComm_BootL;
    comlink::Capture VaCapture_BootL;
    rt::Timer Timer_BootL;

    int BootState = Idle;

    // Opens the port at the baud rate last set; throws comlink::PortError.
    void OpenPort(int comNo);
    void ClosePort();
    bool PortOpen() const { return VaComm_BootL.isActive(); }

    // Releases an earlier file, opens `path`, sets up the progress, skips the
    // header and requests the start (state 1). False when the file cannot be
    // opened ("Failed to open <path>" is logged) or holds no firmware to send;
    // then the state is 0, nothing has been sent, and *fault says why.
    bool StartTransfer(const QString& path, FileFault* fault = nullptr);

    // The timer's tick and the handler of each line the loader sends.
    void Timer_BootLTimer();
    void VaCapture_BootLMessage(const std::string& message);

    // Whether Timer_BootL would act in the current state; the timer only runs then.
    bool StateActs() const;

    int ProgressMax() const { return progressMax_; }
    int ProgressPos() const { return progressPos_; }
    const std::string& Block() const { return block_; }
    bool FileOpen() const { return file_.isOpen(); }
    qint64 FileSize() const { return fileSize_; }
    qint64 PayloadStart() const { return payloadStart_; }
    qint64 FilePos() const { return file_.isOpen() ? file_.pos() : 0; }
    // The whole payload has gone out since the last start, and no "Data
    // Corrupted" came.
    bool AllBlocksSent() const { return allSent_ && !corrupted_; }
    // The last line the loader sent, without its line end.
    const std::string& LastAnswer() const { return lastAnswer_; }

    // A log line (SER_In/SER_Out and the steps), Latin-1 for wire text.
    std::function<void(const QString&)> onLog;
    std::function<void()> onProgress;   // position or maximum changed
    std::function<void()> onCorrupted;  // the loader reported "Data Corrupted"
    std::function<void()> onDone;       // the loader reported "Done" (first time only)
    std::function<void()> onFinish;     // finish step done: the owner closes (and the port)
    // Every answer of the loader and every text or block sent, for watchdogs;
    // other lines (the unit's own traffic) do not count.
    std::function<void()> onActivity;
    // The port went away under the transfer (hang-up, unplugged); it is closed
    // and the state frozen, as after closing the window.
    std::function<void()> onPortLost;

private:
    void log(const QString& line);
    void send(std::string_view bytes, bool logIt, std::string_view logged = {});
    void sendBlock();
    void finish();
    void updateTimer();

    QFile file_;
    qint64 fileSize_ = 0;
    qint64 payloadStart_ = 0;
    std::string block_;
    int progressMax_ = 0;
    int progressPos_ = 0;
    bool allSent_ = false;
    bool corrupted_ = false;
    std::string lastAnswer_;
    bool inHook_ = false;  // a modal box is up: no tick until it is answered
};

}  // namespace bootl
