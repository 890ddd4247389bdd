#pragma once
// Helpers shared by the stand-ins; not part of the interface Setup uses.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Win32.h"

namespace win::detail {

const std::vector<std::string>& ProcessArguments();

// Whole-file read; nothing when it cannot be opened.
std::optional<std::string> ReadFile(const std::filesystem::path& path);
// Writes a temporary file beside the target and renames it over the target.
// The file gets exactly this mode, whatever the umask.
bool WriteFileAtomic(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644);
// Appends to a file, made with exactly this mode when it is new (the umask
// does not count; an existing file of ours gets the mode too).
bool AppendFile(const std::filesystem::path& path, const std::string& text, mode_t mode);
// Makes the folder and its missing parents with exactly this mode; the
// folders it made, outermost first, go to *made.
bool MakeDirectories(const std::filesystem::path& dir, mode_t mode,
                     std::vector<std::filesystem::path>* made = nullptr);

// An exclusive flock on a file, held for the object's life.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// /proc/<pid>/stat field 22 (start time in clock ticks), also of a zombie;
// nothing when the process is gone. ProcessAlive is false for a zombie.
std::optional<std::uint64_t> ProcessStartTime(pid_t pid);
bool ProcessAlive(pid_t pid, std::uint64_t startTime);
std::optional<pid_t> ParentProcess(pid_t pid);
// The process's executable file name (after the last '/'), without " (deleted)".
std::optional<std::string> ProcessImageName(pid_t pid);
// Whether the process's TOVRIN_SETUP_ROOT equals the current root (for scoping).
bool ProcessInScope(pid_t pid);

// Exit records of programs started through the stand-ins.
std::filesystem::path ExitRecordPath(pid_t pid, std::uint64_t startTime);
std::filesystem::path TerminateRecordPath(pid_t pid, std::uint64_t startTime);

// A program start through a detached host process: the host starts the
// program, waits for it and writes its exit code into the exit record.
struct Credentials {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    std::string home;
};
struct SpawnRequest {
    std::string program;            // host path, executed as is
    std::vector<std::string> args;  // argv, argv[0] included
    std::vector<std::string> env;   // NAME=value
    std::string cwd;                // empty: inherit
    std::string fallbackCwd;        // used when cwd cannot be entered
    std::optional<Credentials> user;
};
struct SpawnResult {
    bool started = false;
    int error = 0;  // errno of the failed exec or fork
    pid_t pid = 0;
    std::uint64_t startTime = 0;
};
SpawnResult SpawnHosted(const SpawnRequest& request);

// The environment of this process plus TOVRIN_SETUP_ROOT of the current root
// (not in the Linux layout).
std::vector<std::string> InheritedEnvironment();

// errno -> Win32 error code.
DWORD ErrorFromErrno(int error);

}  // namespace win::detail
