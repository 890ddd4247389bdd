/*
 * Keeps the pages in a map by index and shows one at a time; the constructor runs the bootstrap's
 * installer update at once. Exit restarts Windows if that update asked for it, drops the
 * bootstrap, and posts a quit to the application's loop.
 */
#include "CBrowserController.h"

#include <QCoreApplication>

#include "CBootstrap.h"
#include "CBrowserPage.h"

CBrowserController::CBrowserController(std::unique_ptr<CBootstrap> bootstrap)
    : bootstrap_(std::move(bootstrap)) {
    if (bootstrap_) bootstrap_->UpdateInstaller();
}

CBrowserController::~CBrowserController() = default;

void CBrowserController::AddPage(int index, CBrowserPage* page) {
    // A page is hidden when it is registered; a second page at an index already taken is not
    // stored.
    page->hide();
    pages_.emplace(index, page);
}

CBrowserPage* CBrowserController::page(int index) const {
    const auto it = pages_.find(index);
    return it == pages_.end() ? nullptr : it->second;
}

void CBrowserController::ShowPage(int index) {
    CBrowserPage* shown = nullptr;
    for (const auto& [i, p] : pages_) {
        if (i == index) {
            p->show();
            shown = p;
            break;
        }
    }
    for (const auto& [i, p] : pages_)
        if (i != index) p->hide();
    // An unregistered index leaves every page hidden and changes nothing else.
    if (!shown) return;
    shown->repaint();
    shown->update();
    shown->OnPageShown();
}

void CBrowserController::Exit() {
    if (bootstrap_) {
        if (bootstrap_->RestartRequired) bootstrap_->RestartWindows();
        // Resetting the bootstrap makes a second Exit skip the restart.
        bootstrap_.reset();
    }
    quitPosted_ = true;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                  Qt::QueuedConnection);
}
