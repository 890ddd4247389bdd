/*
 * Reads the OS version code once and derives the installer version from it; an installer update
 * that returns true sets RestartRequired.
 */
#include "CBootstrap.h"

#include "SetupUtil.h"

CBootstrap::CBootstrap()
    : osVersionCode_(OsVersionCode()), installerVersion_(InstallerVersion(osVersionCode_)) {}

void CBootstrap::UpdateInstaller() {
    if (::UpdateInstaller(osVersionCode_, installerVersion_)) RestartRequired = true;
}

bool CBootstrap::RestartWindows() { return ::RestartWindows(osVersionCode_); }
