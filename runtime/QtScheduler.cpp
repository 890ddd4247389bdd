/*
 * Runs each posted task as a precise single-shot QTimer parented to context_, so every task fires
 * on that object's thread. postAt draws an id under the mutex, then starts the timer directly or
 * through a queued call on that thread. timers_ maps ids to live timers until they fire or are
 * cancelled.
 */
#include "QtScheduler.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace rt {

QtScheduler::QtScheduler() { clock_.start(); }

QtScheduler::~QtScheduler() {
    for (auto& [id, t] : timers_) delete t;
}

TaskId QtScheduler::postAt(Millis when, std::function<void()> fn) {
    TaskId id;
    {
        std::lock_guard lock(mutex_);
        id = ++next_;
    }
    if (QThread::currentThread() == context_.thread()) {
        start(id, when, std::move(fn));
    } else {
        QMetaObject::invokeMethod(
            &context_, [this, id, when, fn = std::move(fn)]() mutable { start(id, when, std::move(fn)); },
            Qt::QueuedConnection);
    }
    return id;
}

void QtScheduler::start(TaskId id, Millis when, std::function<void()> fn) {
    auto* t = new QTimer(&context_);
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t, &QTimer::timeout, &context_, [this, id, t, fn = std::move(fn)]() {
        timers_.erase(id);
        t->deleteLater();
        fn();
    });
    timers_.emplace(id, t);
    // A time already past gives a zero delay: when=100 at now()=120 starts the timer at 0.
    t->start(static_cast<int>(std::max<Millis>(0, when - now())));
}

void QtScheduler::cancel(TaskId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

void QtScheduler::sleep(Millis ms) {
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

}  // namespace rt
