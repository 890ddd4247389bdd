// Fuzz target: the boot-loader transfer driven by arbitrary loader lines, port
// openings and closings, restarts and time steps, in virtual time on a fake
// port. Whatever the order: only the protocol texts or payload blocks go out,
// nothing goes out while a message box is up, the timer runs only while it can
// act, and the state and progress stay sane.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BootLoader.h"
#include "Scheduler.h"
#include "SerialPort.h"

using bootl::TBootLoader;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Peer {
    std::vector<std::string> writes;
    comlink::SerialDevice* device = nullptr;
    int baud = 0;
    bool refuse = false;
};

class PeerDevice : public comlink::SerialDevice {
public:
    explicit PeerDevice(Peer& p) : peer_(p) { peer_.device = this; }
    ~PeerDevice() override { peer_.device = nullptr; }
    void write(std::string_view bytes) override { peer_.writes.emplace_back(bytes); }
    void setBaudRate(int baud) override { peer_.baud = baud; }

private:
    Peer& peer_;
};

class PeerProvider : public comlink::PortProvider {
public:
    explicit PeerProvider(Peer& p) : peer_(p) {}
    std::unique_ptr<comlink::SerialDevice> open(int, int baud) override {
        if (peer_.refuse) throw comlink::PortError("busy");
        peer_.baud = baud;
        return std::make_unique<PeerDevice>(peer_);
    }
    QString deviceName(int number) const override { return QStringLiteral("peer%1").arg(number); }

private:
    Peer& peer_;
};

const char* const kLines[] = {
    "BOOTLDR INITIALIZED\r\n", "Next\r\n", "Repeat\r\n", "Done\r\n", "Data Corrupted\r\n",
    "Next",                    "\n",       "Done\n",     "NextRepeat\n", "BOOTLDR\n",
};

struct Files {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("fw.wdc"));
    QString missing = dir.filePath(QStringLiteral("missing.wdc"));
};

Files& TheFiles() {
    static Files files;
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Files& files = TheFiles();
    if (!files.dir.isValid()) std::abort();

    // The update file: a header, then a payload of up to ~4 KB (several blocks).
    const std::size_t payloadSize = ((std::size_t{data[0]} << 8) | data[1]) % 4200;
    std::string payload(payloadSize, '\0');
    for (std::size_t i = 0; i < payloadSize; ++i)
        payload[i] = static_cast<char>((i * 7 + 13) & 0xFF);
    {
        QFile f(files.path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        const std::string file = "Model: X\r\nSWver: 2.30\r\n\r\n" + payload;
        f.write(file.data(), static_cast<qint64>(file.size()));
    }

    rt::VirtualScheduler sched;
    rt::ScopedScheduler useSched(sched);
    Peer peer;
    PeerProvider provider(peer);
    comlink::SetCurrentPortProvider(&provider);
    {
        TBootLoader boot;
        // A box is modal: time passes while it is up, but nothing may be sent.
        auto box = [&] {
            const std::size_t before = peer.writes.size();
            sched.runFor(5);
            Check(peer.writes.size() == before);
            Check(!boot.Timer_BootL.enabled());
        };
        boot.onDone = box;
        boot.onCorrupted = box;
        if (data[1] & 1) boot.onFinish = [&] { boot.ClosePort(); };

        for (std::size_t i = 2; i < size; ++i) {
            const std::uint8_t op = data[i] & 7;
            const std::uint8_t arg = data[i] >> 3;
            switch (op) {
                case 0:
                    try {
                        boot.OpenPort(1 + arg % 3);
                    } catch (const comlink::PortError&) {
                    }
                    break;
                case 1:
                    boot.ClosePort();
                    break;
                case 2:
                    boot.StartTransfer(arg & 1 ? files.missing : files.path);
                    break;
                case 3:
                    if (peer.device) peer.device->onBytes(kLines[arg % std::size(kLines)]);
                    break;
                case 4: {
                    // Raw bytes from the input, as the loader might send them.
                    const std::size_t n = std::min<std::size_t>(arg + 1, size - i - 1);
                    if (peer.device)
                        peer.device->onBytes(
                            std::string_view(reinterpret_cast<const char*>(data) + i + 1, n));
                    i += n;
                    break;
                }
                case 5:
                    sched.runFor(arg * 20 + 1);
                    break;
                case 6:
                    sched.runFor(1);
                    break;
                case 7:
                    peer.refuse = arg & 1;
                    break;
            }
            Check(boot.BootState >= 0);
            Check(boot.Block().size() <= bootl::kBlockSize);
            Check(boot.ProgressPos() >= 0);
            Check(boot.ProgressMax() == 0 || boot.ProgressMax() == static_cast<int>(boot.FileSize() / 256));
            if (boot.Timer_BootL.enabled()) Check(boot.PortOpen() && boot.StateActs());
            Check(boot.PortOpen() == (peer.device != nullptr));
        }
    }
    comlink::SetCurrentPortProvider(nullptr);

    // Every write is a protocol text or a block of the payload. The first block
    // is 32 bytes whatever the read gave: the payload's start padded with
    // zeros, or all zeros when a loader's announcement started a transfer
    // without a file.
    const std::string reset = "\r\n" + bootl::ResetText();
    std::string first = payload.substr(0, bootl::kFirstBlockSize);
    first.resize(bootl::kFirstBlockSize, '\0');
    const std::string zeros(bootl::kFirstBlockSize, '\0');
    for (const std::string& w : peer.writes) {
        if (w == reset || w == bootl::kWakeText || w == bootl::kDataStartText) continue;
        if (w == first || w == zeros) continue;
        Check(!w.empty() && w.size() <= bootl::kBlockSize);
        Check(payload.find(w) != std::string::npos);
    }
    return 0;
}
