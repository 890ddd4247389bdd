#include "Timer.h"

namespace rt {

Timer::Timer(Millis interval, bool enabled) : interval_(interval) { setEnabled(enabled); }

Timer::~Timer() { disarm(); }

void Timer::setInterval(Millis ms) {
    interval_ = ms;
    if (enabled_) arm();
}

void Timer::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on)
        arm();
    else
        disarm();
}

void Timer::arm() {
    disarm();
    if (interval_ <= 0) return;  // a zero interval never fires, as on the forms
    scheduler_ = &CurrentScheduler();
    task_ = scheduler_->postAfter(interval_, [this] { fire(); });
}

void Timer::disarm() {
    if (task_ && scheduler_) scheduler_->cancel(task_);
    task_ = 0;
}

void Timer::fire() {
    task_ = 0;
    // Re-arm first so a handler that switches the timer off or changes the interval wins.
    arm();
    if (onTimer) onTimer();
}

}  // namespace rt
