#pragma once
// The one event loop both programs run on. Everything happens on one thread,
// one event at a time; the loop is either Qt's (wall-clock time) or a virtual
// one that tests advance, so timed sequences run in microseconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace rt {

using Millis = std::int64_t;
using TaskId = std::uint64_t;
using UtcTime = std::chrono::system_clock::time_point;

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Monotonic milliseconds since the scheduler started.
    virtual Millis now() const = 0;
    // Runs fn once at time `when` (at once if it lies in the past). Tasks due
    // at the same time run in posting order.
    virtual TaskId postAt(Millis when, std::function<void()> fn) = 0;
    virtual void cancel(TaskId id) = 0;
    // Blocks the loop for ms; what falls due meanwhile runs after the current handler.
    virtual void sleep(Millis ms) = 0;
    virtual UtcTime utcNow() const = 0;

    TaskId post(std::function<void()> fn) { return postAt(now(), std::move(fn)); }
    TaskId postAfter(Millis delay, std::function<void()> fn) {
        return postAt(now() + delay, std::move(fn));
    }
};

// The scheduler every unit uses. Programs install the Qt one at start; tests a virtual one.
Scheduler& CurrentScheduler();
void SetCurrentScheduler(Scheduler* s);

void Sleep(Millis ms);
UtcTime NowUtc();

// Discrete-event loop for tests: time moves only when the test says so.
class VirtualScheduler : public Scheduler {
public:
    explicit VirtualScheduler(UtcTime epoch = UtcTime(std::chrono::seconds(1'790'000'000)));
    ~VirtualScheduler() override;

    Millis now() const override { return now_; }
    TaskId postAt(Millis when, std::function<void()> fn) override;
    void cancel(TaskId id) override;
    void sleep(Millis ms) override { now_ += ms; }
    UtcTime utcNow() const override { return epoch_ + std::chrono::milliseconds(now_); }

    // Runs every task due up to now+ms in time order, then sets the clock to now+ms.
    void runFor(Millis ms);
    // Runs tasks one by one until pred() holds (checked after each task) or the
    // clock would pass now+maxMs. Returns whether pred() held.
    bool runUntil(const std::function<bool()>& pred, Millis maxMs);
    // Runs what is due at the current time.
    void runDue() { runFor(0); }
    bool idle() const { return tasks_.empty(); }
    std::size_t pending() const { return tasks_.size(); }

private:
    bool runNext(Millis limit);

    struct Key {
        Millis when;
        TaskId seq;
        bool operator<(const Key& o) const {
            return when != o.when ? when < o.when : seq < o.seq;
        }
    };
    UtcTime epoch_;
    Millis now_ = 0;
    TaskId next_ = 0;
    std::map<Key, std::function<void()>> tasks_;
    std::map<TaskId, Millis> index_;
};

// Installs a scheduler for a scope and restores the previous one after.
class ScopedScheduler {
public:
    explicit ScopedScheduler(Scheduler& s);
    ~ScopedScheduler();
    ScopedScheduler(const ScopedScheduler&) = delete;
    ScopedScheduler& operator=(const ScopedScheduler&) = delete;

private:
    Scheduler* previous_;
};

}  // namespace rt
