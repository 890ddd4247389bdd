/*
 * Keeps the single thread responsive while it blocks. PumpMessages and IdleWithMessages first
 * defer to a pump installed through SetMessagePump, then to the current scheduler when it is a
 * VirtualScheduler, and otherwise to Qt's event queue. The installed pump lives in one
 * function-local static that all three entry points share. Input dropping wraps a single
 * processEvents call in a temporary application-wide event filter.
 */
#include "MessagePump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Scheduler.h"

namespace win {

namespace {

MessagePump& Custom() {
    // A function-local static is built on first use, so SetMessagePump works even when it is
    // called during static initialisation.
    static MessagePump pump;
    return pump;
}

class InputEater : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
                return true;
            default:
                return QObject::eventFilter(watched, event);
        }
    }
};

// A logic_error from CurrentScheduler is treated like a non-virtual scheduler. Both give null, and
// callers fall back to real time and Qt.
rt::VirtualScheduler* Virtual() {
    try {
        return dynamic_cast<rt::VirtualScheduler*>(&rt::CurrentScheduler());
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

void DefaultPump(bool dropInput) {
    if (auto* v = Virtual()) {
        v->runDue();
        return;
    }
    auto* app = QCoreApplication::instance();
    if (!app) return;
    if (dropInput) {
        // The filter lives on the stack and is removed before it goes out of scope, so the
        // application is never left pointing at a destroyed filter.
        InputEater eater;
        app->installEventFilter(&eater);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        app->removeEventFilter(&eater);
    } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace

void PumpMessages(bool dropInput) {
    if (Custom().pump)
        Custom().pump(dropInput);
    else
        DefaultPump(dropInput);
}

void IdleWithMessages(DWORD ms, bool dropInput) {
    // An installed idle function takes precedence even over a virtual scheduler.
    if (Custom().idle) {
        Custom().idle(ms, dropInput);
        return;
    }
    if (auto* v = Virtual()) {
        v->runFor(ms);
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    // The body runs before the test, so ms = 0 still pumps once. With ms = 25, the loop pumps at
    // about 0, 10, 20 and 25 ms.
    do {
        PumpMessages(dropInput);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        // Each sleep is the smaller of the time left and 10 ms, so the last slice ends at the
        // deadline instead of overshooting it.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    } while (Clock::now() < end);
}

void SetMessagePump(MessagePump pump) { Custom() = std::move(pump); }

}  // namespace win
