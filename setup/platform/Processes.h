#pragma once
// Starting, finding, waiting for and ending processes.
//
// Every program the stand-ins start (CreateProcessW, ShellExecuteW, the Task
// Scheduler) runs under a small detached host process: the host starts the
// program, waits for it and writes its exit code to <root>/processes/, so the
// program outlives Setup as on Windows, leaves no zombie behind, and any process
// that opens it later can read its exit code. Linux exit statuses are 8-bit;
// a program that needs a Windows exit code such as 3010 writes it in decimal to
// the file named by $TOVRIN_EXIT_CODE_FILE before it ends. A program killed by a
// signal ends with 128 + signal, one ended by TerminateProcess with the code given.
// Started programs get the caller's environment plus TOVRIN_SETUP_ROOT (not in the
// Linux layout, where they act on the real system).
//
// Windows paths are mapped with HostPath. A command line is split the Windows
// way: an unquoted program path with blanks is tried at each blank from the left,
// as CreateProcess does ("C:\Tovrin\Tovrin Config.exe" runs "Tovrin Config.exe"
// when "C:\Tovrin\Tovrin" does not exist), with and without ".exe" appended.
//
// A process's image name is its executable's file name (a script shows its
// interpreter, as a batch file shows cmd.exe). With PlatformSettings::scopeProcesses
// the enumerations see only processes whose TOVRIN_SETUP_ROOT is the current root,
// so a test can never find, signal or wait for a process it did not start.

#include <string>
#include <vector>

#include "Win32.h"

namespace win {

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr int SW_SHOWNORMAL = 1;
// ShellExecuteW results at or below 32 are errors.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;

struct STARTUPINFOW {
    DWORD cb;
    DWORD dwFlags;
    WORD wShowWindow;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;  // a handle with nothing behind it but its closing
    DWORD dwProcessId;
    DWORD dwThreadId;
};

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    WCHAR szExeFile[MAX_PATH];
};

// applicationName may be null (the program is the command line's first token).
// Attributes, inheritance, flags and environment are accepted and ignored: the
// child gets the caller's environment. currentDirectory null: the caller's.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// Verb null or "open": an executable file is started with the parameters (split
// the Windows way) and not waited for; any other file or a directory gives
// SE_ERR_NOASSOC (there are no file associations); a missing file SE_ERR_FNF.
// The result is an integer in a HINSTANCE, above 32 on success.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int showCommand);

// Null with ERROR_INVALID_PARAMETER when no such process exists (or it is out of
// scope); ERROR_ACCESS_DENIED when PROCESS_TERMINATE is asked for a process this
// one may not signal.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);

// Process handles only. WAIT_OBJECT_0 when the process has ended.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits for a process to end or for the user interface to have work: returns
// WAIT_OBJECT_0 + i when handle i ended, WAIT_OBJECT_0 + count when the message
// pump should run (at the latest every 10 ms), WAIT_TIMEOUT, or WAIT_FAILED.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);
// STILL_ACTIVE while running. For an ended process that the stand-ins did not
// start there is no exit code: FALSE.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Kills the process (SIGKILL) and records exitCode as its exit code.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Linux has no per-process top-level windows to post WM_CLOSE to: this is the
// polite close request of the platform, SIGTERM to the process.
BOOL PostCloseToProcessWindows(DWORD processId);

BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned);
// The image name (see above). Returns the characters copied (cut to size-1).
DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR baseName, DWORD size);

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// Splits a command line as CommandLineToArgvW does.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

}  // namespace win
