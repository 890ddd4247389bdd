#pragma once
// Setup's free utility functions: command line and directories, registry and
// drives, the Windows version, the Windows Installer version and its update, the
// restart, and starting and closing other programs. They call only the platform
// stand-ins (namespace win, setup/platform/); no widgets.

#include <string>
#include <vector>

#include "Registry.h"
#include "Win32.h"

// The drive root passed as the last thing on Setup's command line ("E:\"), or empty.
std::wstring SourceRootFromCommandLine();
// Directory of Setup's executable, ending in a backslash.
std::wstring SetupDirectory();
// Reads a string value of at most 149 characters; out is empty on failure.
bool ReadRegistryString(win::HKEY hive, const std::wstring& key, const std::wstring& value,
                        std::wstring& out);
// Free space of the volume (all free bytes, not the quota) in whole MiB, 0 on failure.
int FreeMegabytes(const std::wstring& root);
// 0..13 classifying the running Windows (13: Windows 7, what the Linux backend reports).
int OsVersionCode();

// major * 65536 + minor of the installed Windows Installer.
int InstallerVersion(int osVersionCode);
// The redistributable's command line for this OS version code.
std::wstring InstallerUpdateCommand(int osVersionCode);
// Runs the redistributable when the installer is older than 2.0 and waits for
// it; true when a restart is required afterwards (exit code 0 or 3010).
bool UpdateInstaller(int osVersionCode, int installerVersion);
// Requests the restart (with the shutdown privilege on NT); true when requested.
bool RestartWindows(int osVersionCode);

// Opens a file through the shell, no waiting; true when it was started.
bool ShellOpen(const std::wstring& path);
// Starts a program, directly below code 11, else through a one-shot task as the
// desktop user. With wait, waits (painting, ignoring input) and stores the exit code.
bool LaunchProgram(const std::wstring& command, bool wait, win::DWORD& exitCode);
bool LaunchDirect(const std::wstring& command, bool wait, win::DWORD& exitCode);
// Registers "Launch <n>" for the Users group with a registration trigger, waits up to
// 50 x 100 ms for it to run, deletes it (also when it did not start) and, with wait,
// waits for the very process the task started. Every failure goes to the debug output.
bool LaunchThroughTask(const std::wstring& command, bool wait, win::DWORD& exitCode);
// Waits for the process to end while the user interface keeps painting; input is dropped.
bool WaitWithMessages(win::HANDLE process);
// Handles waiting user-interface events, at most once per 500 ms.
void PumpWaitingMessages();
// What the driver installer reported in <root>/cdm20600.result: true when it
// added the desktop user to the serial ports' group (who must log in again);
// false when it did not, or has not reported yet.
bool DriverStepAddedUser(std::wstring& user, std::wstring& group);
// The file names of the administrator's own files that the installation and
// the driver step left in place (and wrote none of their own instead).
std::vector<std::wstring> KeptFiles();
// Drops an earlier run's report before the driver step runs again, keeping
// the list of memberships Setup gave (Setup --remove names them).
void ForgetDriverStepReport();
// While the driver installer ("CDM20600.exe") still runs, waits for it (at most
// timeoutMs), keeping the pages painted and dropping input.
void WaitForDriverStep(win::DWORD timeoutMs);
// Asks the first process of that executable name to close, waits up to 5000 ms,
// then terminates it; true when it ended either way.
bool CloseProcessByName(const std::wstring& fileName);
