// Fuzz target: received sentences through the main window's dispatch into the
// real handlers of every page (static data, diagnostics, sent and received
// data), on the offscreen platform in virtual time. Input: an options byte,
// then lines; each line starts with the wait state and the milliseconds to let
// pass after it, and reaches the window as the cutter delivers a message (at
// most 999 characters, the CR kept). Qt's font libraries keep caches for the
// life of the process: run it with -detect_leaks=0, or with
// LSAN_OPTIONS=suppressions=tests/lsan.supp.
#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "Dialogs.h"
#include "Scheduler.h"
#include "SerialPort.h"
#include "Tovrin_Main.h"
#include "UnitBootL.h"
#include "UnitReset.h"

namespace {

// No ports: the start-up discovery finds none, and nothing is written.
class NoPorts : public comlink::PortProvider {
public:
    std::unique_ptr<comlink::SerialDevice> open(int, int) override {
        throw comlink::PortError("no port");
    }
    QString deviceName(int n) const override { return QStringLiteral("none%1").arg(n); }
};

struct World {
    rt::VirtualScheduler sched;
    rt::ScopedScheduler useSched{sched};
    rt::ScriptedDialogs dialogs;
    rt::ScopedDialogs useDialogs{dialogs};
    NoPorts ports;
    int runs = 0;

    World() { comlink::SetCurrentPortProvider(&ports); }

    // The pages keep what they received; a fresh window now and then keeps
    // the runs fast and independent enough.
    void window(bool trace) {
        if (FormMain != nullptr && runs++ % 500 != 0) return;
        delete FormMain;
        FormMain = new TFormMain;
        FormReset = new TFormReset(FormMain);
        Form_BootL = new TForm_BootL(FormMain);
        FormMain->show();
        sched.runFor(100);
        if (trace) FormMain->ShowTraceViews();
        dialogs.shown.clear();
    }
};

World* TheWorld = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    TheWorld = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    World& w = *TheWorld;
    w.window(data[0] & 1);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t start = 0;
    while (start + 2 <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const auto scanState = static_cast<unsigned char>(input[start] % 9);
        const auto pause = static_cast<unsigned char>(input[start + 1]);
        std::string message(input.substr(start + 2, end - start - 2).substr(0, 998));
        message += '\r';
        FormMain->ScanState = scanState;
        FormMain->VaCapture_StdMessage(message);
        w.sched.runFor(pause);
        start = end + 1;
    }
    w.dialogs.shown.clear();
    return 0;
}
