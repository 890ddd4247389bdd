/*
 * Drives a firmware transfer into a unit's boot loader over a serial port. A repeating timer
 * carries out the step that BootState calls for, and each line the loader sends, cut at LF, moves
 * BootState on. The timer runs only while the port is open, no hook is running and the state acts,
 * so OpenPort must have opened the port and StartTransfer must have opened the update file and
 * skipped its header. The steps are a reset, the wake text, a wait for the init line (after which
 * the line switches to the loader's rate), the start text, a 32-byte first block, then blocks
 * answered by Next or Repeat until the file ends. A "Done" then leads to finish.
 */
#include "BootLoader.h"

#include "NmeaFrame.h"

namespace bootl {

namespace {
// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

QString Latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

// The text is five underscores followed by the framed PKVX sentence; the log shows it without the
// CRLF that is sent ahead of it.
std::string ResetText() {
    return "_____" + comlink::FrameNmea("PKVX,SET,RESET");
}

// Reads one character at a time until four line-end characters come in a row, as in "\r\n\r\n" or
// "\n\n\n\n", until limit characters have been read, or until the input ends. Only the first
// ending sets complete. Each line starting with kVersionKey replaces swVer, so the last one wins.
// The stream is left just after the header, where the payload begins.
UpdateHeader ReadUpdateHeader(QIODevice& in, qint64 limit) {
    UpdateHeader h;
    std::string line;
    int run = 0;
    char c;
    while (run < 4) {
        if (static_cast<qint64>(h.text.size()) >= limit) {
            h.tooLong = true;
            break;
        }
        if (!in.getChar(&c)) break;
        h.text += c;
        line += c;
        if (c == '\r' || c == '\n') {
            ++run;
            // The body leaves out the line-end character. On a CRLF line the '\r' ends the line,
            // and the '\n' after it forms a one-character line whose body is empty.
            std::string_view body(line.data(), line.size() - 1);
            if (StartsWith(body, kVersionKey))
                h.swVer = std::string(body.substr(kVersionKey.size()));
            line.clear();
        } else {
            run = 0;
        }
    }
    h.complete = run == 4;
    return h;
}

// Bytes from the port go to the line cutter, and each finished line goes to
// VaCapture_BootLMessage.
TBootLoader::TBootLoader() : VaCapture_BootL("\n"), Timer_BootL(kTickMs, false) {
    VaComm_BootL.setBaudRate(kNormalBaud);
    VaComm_BootL.onBytes = [this](std::string_view bytes) { VaCapture_BootL.feed(bytes); };
    VaCapture_BootL.onMessage = [this](const std::string& m) { VaCapture_BootLMessage(m); };
    Timer_BootL.onTimer = [this] { Timer_BootLTimer(); };
    VaComm_BootL.onLost = [this] {
        log(QStringLiteral("Port lost: ") + QString::fromStdString(VaComm_BootL.lostReason()));
        updateTimer();
        if (onPortLost) onPortLost();
    };
}

TBootLoader::~TBootLoader() {
    Timer_BootL.setEnabled(false);
    VaComm_BootL.close();
}

// A port that is already open is kept, and comNo is then ignored.
void TBootLoader::OpenPort(int comNo) {
    if (!PortOpen()) {
        VaComm_BootL.setPortNumber(comNo);
        VaComm_BootL.open();
    }
    // Every line the loader sends, up to its LF, is one message.
    VaCapture_BootL.setFinishMarker("\n");
    updateTimer();
}

void TBootLoader::ClosePort() {
    VaComm_BootL.close();
    updateTimer();
}

// On refusal the file is closed, BootState becomes Idle and the timer stops. On success
// payloadStart_ is taken after the header has been read, so it marks the first payload byte.
bool TBootLoader::StartTransfer(const QString& path, FileFault* fault) {
    auto refuse = [&](FileFault why) {
        if (file_.isOpen()) file_.close();
        if (fault) *fault = why;
        BootState = Idle;
        updateTimer();
        return false;
    };
    if (file_.isOpen()) file_.close();
    file_.setFileName(path);
    if (path.isEmpty() || !file_.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("Failed to open ") + path);
        return refuse(FileFault::CannotOpen);
    }
    // A file without firmware would send the reset, the wake text and 32
    // padding bytes and end as a success; a header without an end within its
    // limit would be read whole into memory.
    const UpdateHeader header = ReadUpdateHeader(file_);
    if (header.tooLong) return refuse(FileFault::HeaderTooLong);
    if (!header.complete || file_.atEnd()) return refuse(FileFault::NoPayload);
    if (fault) *fault = FileFault::None;
    fileSize_ = file_.size();
    progressMax_ = static_cast<int>(fileSize_ / kProgressUnit);
    progressPos_ = 0;
    if (onProgress) onProgress();
    payloadStart_ = file_.pos();
    allSent_ = corrupted_ = false;
    block_.clear();
    BootState = StartRequested;
    log(QStringLiteral("Sending Initstring."));
    updateTimer();
    return true;
}

// Every other state, such as waiting for a line from the loader, keeps the timer off.
bool TBootLoader::StateActs() const {
    switch (BootState) {
        case StartRequested:
        case ResetSent:
        case LoaderReady:
        case FirstBlock:
        case NextBlock:
        case RepeatBlock:
        case Finished:
            return true;
        default:
            return false;
    }
}

void TBootLoader::Timer_BootLTimer() {
    // A hook that is still running, such as onDone, blocks every step until it returns.
    if (!PortOpen() || inHook_) return;
    switch (BootState) {
        case StartRequested: {
            // The unit restarts at its normal rate, also after an earlier
            // attempt had switched to the loader's.
            VaComm_BootL.setBaudRate(kNormalBaud);
            std::string text = ResetText();
            send("\r\n" + text, true, text);
            // The next tick, which sends the wake text, waits kResetPauseMs while the unit
            // restarts; after that the normal tick interval returns.
            Timer_BootL.setInterval(kResetPauseMs);
            BootState = ResetSent;
            break;
        }
        case ResetSent:
            send(kWakeText, true);
            Timer_BootL.setInterval(kTickMs);
            BootState = WakeSent;
            break;
        case LoaderReady:
            send(kDataStartText, true);
            BootState = FirstBlock;
            break;
        case FirstBlock: {
            // Always 32 bytes: a shorter payload is padded with zeros.
            block_.assign(kFirstBlockSize, '\0');
            if (file_.isOpen()) file_.read(block_.data(), static_cast<qint64>(kFirstBlockSize));
            // The state is set before sending, so the "Next" for this block finds WaitAnswer.
            BootState = WaitAnswer;
            sendBlock();
            break;
        }
        case NextBlock: {
            block_.assign(kBlockSize, '\0');
            qint64 n =
                file_.isOpen() ? file_.read(block_.data(), static_cast<qint64>(kBlockSize)) : 0;
            // A short read at the end of the file gives a shorter last block. A failed read gives
            // an empty block, which sendBlock does not send.
            block_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            [[fallthrough]];
        }
        case RepeatBlock:
            // Progress moves in whole kProgressUnit steps, so a block smaller than one step adds
            // 0. A repeated block is counted again.
            progressPos_ += static_cast<int>(block_.size() / kProgressUnit);
            if (onProgress) onProgress();
            BootState = WaitAnswer;
            sendBlock();
            // Once the file position reaches the file size, AllSent stops the timer, and only the
            // loader's "Done" moves the transfer on.
            if (file_.isOpen() && file_.pos() >= fileSize_) {
                BootState = AllSent;
                allSent_ = true;
                log(QStringLiteral("Transmission finished"));
            }
            break;
        case Finished:
            finish();
            break;
        default:
            break;
    }
    updateTimer();
}

void TBootLoader::VaCapture_BootLMessage(const std::string& message) {
    // The cutter keeps what came before the LF; the log shows the line without its end.
    std::string_view line(message);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lastAnswer_.assign(line);
    log(QStringLiteral("SER_In: ") + Latin1(line));
    // Only the five known answers count as activity; any other line does not restart the caller's
    // watchdog.
    if (onActivity) {
        for (std::string_view answer :
             {"BOOTLDR INITIALIZED", "Data Corrupted", "Next", "Repeat", "Done"})
            if (StartsWith(message, answer)) {
                onActivity();
                break;
            }
    }

    // The timer is held off while a hook runs, so nothing is sent from inside it; the updateTimer
    // call at the end of the message turns it back on.
    auto modal = [this](const std::function<void()>& hook) {
        if (!hook) return;
        inHook_ = true;
        updateTimer();
        hook();
        inHook_ = false;
    };

    // Only a transfer that waits for it: a unit left in its loader by an
    // interrupted update announces itself unasked.
    if (StartsWith(message, "BOOTLDR INITIALIZED") && BootState == WakeSent) {
        log(QStringLiteral("Got init sequence"));
        VaComm_BootL.setBaudRate(kLoaderBaud);
        // This moves to the next state in the enum's order.
        ++BootState;
    }
    if (StartsWith(message, "Data Corrupted")) {
        corrupted_ = true;
        log(QStringLiteral("Data corrupted - Cancel"));
        // Stop first, so that nothing is sent while the box is up.
        BootState = AllSent;
        modal(onCorrupted);
    }
    if (StartsWith(message, "Next")) {
        // A "Next" in any other state is ignored, whereas a "Repeat" resends the last block in any
        // state.
        if (BootState == WaitAnswer) BootState = NextBlock;
    }
    if (StartsWith(message, "Repeat")) BootState = RepeatBlock;
    if (StartsWith(message, "Done")) {
        if (BootState < Finished) {
            // Set before the box, so a second "Done" meanwhile finds the state at 10.
            BootState = Finished;
            modal(onDone);
        }
    }
    updateTimer();
}

void TBootLoader::log(const QString& line) {
    if (onLog) onLog(line);
}

// Every write counts as activity. When logged is given, the log shows it instead of the bytes
// sent.
void TBootLoader::send(std::string_view bytes, bool logIt, std::string_view logged) {
    VaComm_BootL.writeText(bytes);
    if (onActivity) onActivity();
    if (logIt) log(QStringLiteral("SER_Out: ") + Latin1(logged.empty() ? bytes : logged));
}

void TBootLoader::sendBlock() {
    if (!block_.empty()) send(block_, false);
}

// The normal rate is restored for the unit's restart. Closing the port is left to onFinish when
// that is set.
void TBootLoader::finish() {
    if (file_.isOpen()) file_.close();
    BootState = Idle;
    progressPos_ = 0;
    if (onProgress) onProgress();
    VaComm_BootL.setBaudRate(kNormalBaud);
    if (onFinish)
        onFinish();
    else
        ClosePort();
}

void TBootLoader::updateTimer() {
    Timer_BootL.setEnabled(PortOpen() && !inHook_ && StateActs());
}

}  // namespace bootl
