#pragma once
// Registers the pages, switches between them and leaves Setup.
#include <map>
#include <memory>

class CBootstrap;
class CBrowserPage;

class CBrowserController {
public:
    // Runs the bootstrap's installer update before returning.
    explicit CBrowserController(std::unique_ptr<CBootstrap> bootstrap);
    virtual ~CBrowserController();

    void AddPage(int index, CBrowserPage* page);
    void ShowPage(int index);
    void Exit();

    CBrowserPage* page(int index) const;
    CBootstrap* bootstrap() const { return bootstrap_.get(); }
    bool quitPosted() const { return quitPosted_; }

private:
    std::map<int, CBrowserPage*> pages_;
    std::unique_ptr<CBootstrap> bootstrap_;
    bool quitPosted_ = false;
};
