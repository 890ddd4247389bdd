#pragma once
// Brings the Windows Installer up to version 2 before any page is shown and
// restarts Windows when Setup is left after such an update.
class CBootstrap {
public:
    CBootstrap();
    virtual ~CBootstrap() = default;

    void UpdateInstaller();
    bool RestartWindows();

    int osVersionCode() const { return osVersionCode_; }
    int installerVersion() const { return installerVersion_; }
    bool RestartRequired = false;

private:
    int osVersionCode_;
    int installerVersion_;
};
