#pragma once
// The forms' timer: an interval, an enabled flag and one handler. Switching it
// off and on, or setting the interval while it runs, restarts the interval.

#include <functional>

#include "Scheduler.h"

namespace rt {

class Timer {
public:
    explicit Timer(Millis interval = 1000, bool enabled = false);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void setInterval(Millis ms);
    Millis interval() const { return interval_; }
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }

    std::function<void()> onTimer;

private:
    void arm();
    void disarm();
    void fire();

    Millis interval_;
    bool enabled_ = false;
    TaskId task_ = 0;
    Scheduler* scheduler_ = nullptr;
};

}  // namespace rt
