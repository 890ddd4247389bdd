#pragma once
// Scheduler on Qt's event loop: wall-clock time, tasks as precise single-shot timers.

#include <QElapsedTimer>
#include <QObject>
#include <mutex>
#include <unordered_map>

#include "Scheduler.h"

class QTimer;

namespace rt {

class QtScheduler : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    Millis now() const override { return clock_.elapsed(); }
    // May be called from any thread; the task always runs on the loop's thread.
    TaskId postAt(Millis when, std::function<void()> fn) override;
    void cancel(TaskId id) override;
    void sleep(Millis ms) override;
    UtcTime utcNow() const override { return std::chrono::system_clock::now(); }

private:
    void start(TaskId id, Millis when, std::function<void()> fn);

    QElapsedTimer clock_;
    QObject context_;
    std::mutex mutex_;
    TaskId next_ = 0;
    std::unordered_map<TaskId, QTimer*> timers_;
};

}  // namespace rt
