/*
 * Holds the current scheduler as a plain global pointer, which CurrentScheduler, Sleep and NowUtc
 * all go through, and implements the virtual test scheduler. VirtualScheduler keeps tasks in a map
 * ordered by (when, seq) plus an id-to-time index so cancel can rebuild the key. runNext pops the
 * earliest task and advances the clock to its time; runFor and runUntil loop over it.
 */
#include "Scheduler.h"

#include <stdexcept>

namespace rt {

namespace {
Scheduler* g_current = nullptr;
}

Scheduler& CurrentScheduler() {
    if (!g_current) throw std::logic_error("no scheduler installed");
    return *g_current;
}

void SetCurrentScheduler(Scheduler* s) { g_current = s; }

void Sleep(Millis ms) { CurrentScheduler().sleep(ms); }
UtcTime NowUtc() { return CurrentScheduler().utcNow(); }

ScopedScheduler::ScopedScheduler(Scheduler& s) : previous_(g_current) { g_current = &s; }
ScopedScheduler::~ScopedScheduler() { g_current = previous_; }

VirtualScheduler::VirtualScheduler(UtcTime epoch) : epoch_(epoch) {}
VirtualScheduler::~VirtualScheduler() = default;

TaskId VirtualScheduler::postAt(Millis when, std::function<void()> fn) {
    TaskId id = ++next_;
    tasks_.emplace(Key{when, id}, std::move(fn));
    index_.emplace(id, when);
    return id;
}

void VirtualScheduler::cancel(TaskId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    tasks_.erase(Key{it->second, id});
    index_.erase(it);
}

bool VirtualScheduler::runNext(Millis limit) {
    if (tasks_.empty()) return false;
    auto it = tasks_.begin();
    if (it->first.when > limit) return false;
    // A task posted for an earlier time runs without moving the clock back.
    if (it->first.when > now_) now_ = it->first.when;
    // The task leaves both maps before it runs, so a task that cancels its own id finds nothing to
    // remove.
    auto fn = std::move(it->second);
    index_.erase(it->first.seq);
    tasks_.erase(it);
    fn();
    return true;
}

void VirtualScheduler::runFor(Millis ms) {
    Millis end = now_ + ms;
    // A handler's sleep may carry the clock past `end`; what it made due still runs.
    while (runNext(std::max(end, now_))) {
    }
    if (now_ < end) now_ = end;
}

bool VirtualScheduler::runUntil(const std::function<bool()>& pred, Millis maxMs) {
    Millis end = now_ + maxMs;
    if (pred()) return true;
    while (runNext(std::max(end, now_))) {
        if (pred()) return true;
    }
    if (now_ < end) now_ = end;
    return pred();
}

}  // namespace rt
