/*
 * POSIX helpers behind the Windows emulation layer: whole-file reads, atomic replacement and
 * appends, directory creation with exact modes, an exclusive lock file, /proc process queries,
 * errno to Win32 error mapping, and starting programs. SpawnHosted forks a launcher that starts a
 * new session, forks a host and exits at once, so Setup never has to reap the host. The host forks
 * and execs the program and reports its pid or exec error over one pipe. It then receives the
 * exit-record and terminate-record paths over another pipe, waits for the program, and writes the
 * exit code to the record through a rename. A process is identified by its pid together with its
 * start time, which both ProcessAlive and the record names use.
 */
#include "PlatformInternal.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "PlatformRoot.h"

extern char** environ;

namespace fs = std::filesystem;

namespace win::detail {

// Reads the whole file in binary; nullopt only when it cannot be opened.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFileAtomic(const fs::path& path, const std::string& content, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    // The pid and a per-process counter make the temporary name unique across threads and
    // processes. Because it sits next to the target, the rename stays on one filesystem.
    tmp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_NOFOLLOW refuses a symlink at the temporary name. The file is created 0600 and then fchmod
    // sets the exact mode whatever the umask is.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    const char* p = content.data();
    std::size_t left = content.size();
    // Partial writes are resumed and EINTR is retried; any other error removes the temporary file.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Readers see either the old content or the new, never a partly written file.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool AppendFile(const fs::path& path, const std::string& text, mode_t mode) {
    // O_APPEND makes each write land at the current end even with other writers.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Only regular files are appended to. The mode is corrected only on a file this user owns, so
    // someone else's file keeps its mode.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
    const char* p = text.data();
    std::size_t left = text.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write returning 0 counts as failure, so the loop cannot spin forever.
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // The close result is included so that an error reported only at close still fails the call.
    return ::close(fd) == 0 && ok;
}

bool MakeDirectories(const fs::path& dir, mode_t mode, std::vector<fs::path>* made) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // Walks upward collecting paths that do not exist. symlink_status makes even a dangling link
    // count as existing. For /r/a/b with only /r present, missing is [/r/a/b, /r/a].
    for (fs::path p = dir; !p.empty() && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
         p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Each directory is created top-down with 0700 and then chmod'ed, so the final mode
        // ignores the umask and is never wider while it is set up.
        if (::mkdir(it->c_str(), 0700) != 0) {
            // A directory made concurrently by someone else is accepted but not added to made.
            if (errno == EEXIST && fs::is_directory(*it, ec)) continue;  // made by another just now
            return false;
        }
        // made receives only directories this call created, in creation order.
        if (made) made->push_back(*it);
        if (::chmod(it->c_str(), mode) != 0) return false;
    }
    // The final check also covers a dir that already existed; it fails when that path is not a
    // directory.
    return fs::is_directory(dir, ec);
}

// Blocks until an exclusive flock is held, retrying EINTR. On any failure fd_ is -1 and no lock is
// held. The lock lasts until the destructor closes the descriptor.
FileLock::FileLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Fields after the command name of /proc/<pid>/stat (field 3 is index 0).
std::optional<std::vector<std::string>> StatFields(pid_t pid) {
    auto text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    // Splitting after the last ')' keeps a command name with spaces or parentheses from shifting
    // the fields.
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream in(text->substr(close + 1));
    std::vector<std::string> fields;
    std::string f;
    while (in >> f) fields.push_back(f);
    // At least 20 fields are required so that index 19, the start time (field 22, in clock ticks
    // since boot), always exists.
    if (fields.size() < 20) return std::nullopt;
    return fields;
}

}  // namespace

std::optional<std::uint64_t> ProcessStartTime(pid_t pid) {
    auto fields = StatFields(pid);
    if (!fields) return std::nullopt;
    // Index 19 is the start time; together with the pid it tells a process apart from a later one
    // that reuses the pid.
    return std::strtoull((*fields)[19].c_str(), nullptr, 10);
}

bool ProcessAlive(pid_t pid, std::uint64_t startTime) {
    auto fields = StatFields(pid);
    if (!fields) return false;
    // Index 0 is the state field: a zombie ("Z") or dead ("X") process counts as gone, and so does
    // a pid now held by a process with another start time.
    if ((*fields)[0] == "Z" || (*fields)[0] == "X") return false;
    return std::strtoull((*fields)[19].c_str(), nullptr, 10) == startTime;
}

std::optional<pid_t> ParentProcess(pid_t pid) {
    auto fields = StatFields(pid);
    if (!fields) return std::nullopt;
    // Index 1 is the parent pid (field 4).
    return static_cast<pid_t>(std::atoi((*fields)[1].c_str()));
}

std::optional<std::string> ProcessImageName(pid_t pid) {
    std::error_code ec;
    // nullopt when the exe link cannot be read, for example when the process is gone.
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    std::string name = exe.filename().string();
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" when the executable was removed or replaced; the suffix is
    // stripped only when a name remains.
    if (name.size() > deleted.size() && name.ends_with(deleted))
        name.resize(name.size() - deleted.size());
    return name;
}

bool ProcessInScope(pid_t pid) {
    // With scoping off, every process is in scope.
    if (!Settings().scopeProcesses) return true;
    auto env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    if (!env) return false;
    // Entries are NUL-separated and each must equal this exact string, so a root of "/r" does not
    // match an entry for "/r2". An unreadable environment means out of scope.
    std::string wanted = "TOVRIN_SETUP_ROOT=" + Settings().root.string();
    std::size_t start = 0;
    while (start < env->size()) {
        auto end = env->find('\0', start);
        if (end == std::string::npos) end = env->size();
        if (env->compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Named "<pid>-<startTime>.exit", so pid 42 started at 9000 gives "42-9000.exit". The path is
// empty when the processes directory is unavailable.
fs::path ExitRecordPath(pid_t pid, std::uint64_t startTime) {
    auto dir = RootDir("processes");
    if (dir.empty()) return {};
    return dir / (std::to_string(pid) + "-" + std::to_string(startTime) + ".exit");
}

fs::path TerminateRecordPath(pid_t pid, std::uint64_t startTime) {
    auto dir = RootDir("processes");
    if (dir.empty()) return {};
    return dir / (std::to_string(pid) + "-" + std::to_string(startTime) + ".term");
}

// The inherited root and exit-code-file variables are dropped. The root is added back below, and
// SpawnHosted adds a fresh exit-code-file variable for each start.
std::vector<std::string> InheritedEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "TOVRIN_SETUP_ROOT=", 18) == 0) continue;
        if (std::strncmp(*e, "TOVRIN_EXIT_CODE_FILE=", 22) == 0) continue;
        env.emplace_back(*e);
    }
    // A real installation's programs act on the real system, not on a scratch root.
    if (!Settings().linuxLayout) env.push_back("TOVRIN_SETUP_ROOT=" + Settings().root.string());
    return env;
}

// Unlisted errors become the general-failure code.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case ENOSPC: return 112;  // ERROR_DISK_FULL
        case EEXIST: return ERROR_ALREADY_EXISTS;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

// ---- Starting programs through a host ----------------------------------------
//
// Between fork and exec (and in the host, a fork of a possibly multi-threaded
// process) only async-signal-safe calls are allowed: no allocation, no stdio.

namespace {

// Safe between fork and exec: no allocation, EINTR is retried, and any other error silently drops
// the rest.
void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Formats v in decimal into buf (at least 24 bytes); returns the length.
std::size_t FormatNumber(unsigned long long v, char* buf) {
    // Digits are produced in reverse into tmp and then copied in order. A value of 0 still gives
    // "0", and 20 digits at most fit.
    char tmp[24];
    std::size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (std::size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    return n;
}

void Report(int fd, char kind, unsigned long long value) {
    char buf[32];
    // The message is one line, "<kind><number>\n", so 'P' with 1234 sends "P1234\n". 'P' carries a
    // pid and 'E' an errno.
    buf[0] = kind;
    std::size_t n = 1 + FormatNumber(value, buf + 1);
    buf[n++] = '\n';
    WriteAll(fd, buf, n);
}

// Reads a decimal exit code from a file; false when it holds none.
bool ReadCode(const char* path, unsigned long long* code) {
    // A null or empty path reads nothing. At most 31 bytes are read.
    if (!path || !*path) return false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[32];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    unsigned long long v = 0;
    bool any = false;
    // Leading whitespace is skipped and the first whitespace after digits ends the number. Any
    // other byte rejects the file: " 3010\n" gives 3010, and "12a" gives false.
    for (ssize_t i = 0; i < n; ++i) {
        char c = buf[i];
        if (c >= '0' && c <= '9') {
            v = v * 10 + static_cast<unsigned>(c - '0');
            any = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (any) break;
        } else {
            return false;
        }
    }
    // The value is cut to 32 bits like a Win32 exit code, so 4294967297 becomes 1.
    if (!any) return false;
    *code = v & 0xFFFFFFFFull;
    return true;
}

// Closes the descriptors lo..hi, one by one where the kernel has no close_range.
void CloseRange(unsigned lo, unsigned hi) {
    // When close_range fails, the fallback closes one by one up to the soft descriptor limit,
    // capped at 65536.
    if (::close_range(lo, hi, 0) == 0) return;
    rlimit lim{};  // kernels before 5.9
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                             ? static_cast<unsigned>(lim.rlim_cur)
                             : 65536u;
    for (unsigned fd = lo; fd <= hi && fd < top; ++fd) ::close(static_cast<int>(fd));
}

// The host is a fork that never execs, so close-on-exec does not apply to it:
// without this it would hold Setup's files and locks (its single-instance
// mutex among them) for as long as the started program runs.
void CloseAllBut(int a, int b) {
    // Sorting the two kept descriptors lets the ranges run upward. Starting at 3 keeps stdin,
    // stdout and stderr. Keeping 5 and 8 closes 3–4, 6–7 and 9 upward, and a kept value below 3 is
    // ignored.
    if (a > b) std::swap(a, b);
    unsigned from = 3;
    for (int keep : {a, b}) {
        if (keep >= static_cast<int>(from)) {
            if (static_cast<unsigned>(keep) > from) CloseRange(from, static_cast<unsigned>(keep) - 1);
            from = static_cast<unsigned>(keep) + 1;
        }
    }
    CloseRange(from, ~0U);
}

[[noreturn]] void RunHost(const SpawnRequest& r, char* const* argv, char* const* envp,
                          const char* codeFile, int toParent, int fromParent) {
    int execPipe[2];
    // The exec pipe is close-on-exec: a successful exec closes its write end and the host reads 0
    // bytes, while a failure sends errno as a raw int.
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        Report(toParent, 'E', static_cast<unsigned long long>(errno));
        ::_exit(1);
    }
    pid_t program = ::fork();
    if (program < 0) {
        Report(toParent, 'E', static_cast<unsigned long long>(errno));
        ::_exit(1);
    }
    if (program == 0) {
        // The program starts with no blocked signals and default handling for these signals,
        // whatever Setup had set.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
        // Groups and gid are set before uid, because once the uid is dropped the process can no
        // longer change them. Any failure reports through the exec pipe.
        if (r.user) {
            if (::setgroups(r.user->groups.size(), r.user->groups.data()) != 0 ||
                ::setgid(r.user->gid) != 0 || ::setuid(r.user->uid) != 0) {
                int e = errno;
                WriteAll(execPipe[1], reinterpret_cast<const char*>(&e), sizeof e);
                ::_exit(127);
            }
        }
        // If neither cwd nor the fallback can be entered, the program runs in the inherited
        // directory.
        if (!r.cwd.empty() && ::chdir(r.cwd.c_str()) != 0 && !r.fallbackCwd.empty()) {
            if (::chdir(r.fallbackCwd.c_str()) != 0) {
            }
        }
        ::execve(r.program.c_str(), argv, envp);
        int e = errno;
        WriteAll(execPipe[1], reinterpret_cast<const char*>(&e), sizeof e);
        ::_exit(127);
    }
    ::close(execPipe[1]);
    // The host's own write end was just closed; otherwise the read would never see end-of-file
    // after a successful exec.
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(execPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    // A full int means the exec or the user switch failed. The host reports 'E', reaps the child,
    // removes the code file and ends without writing a record.
    if (got == static_cast<ssize_t>(sizeof execError)) {
        Report(toParent, 'E', static_cast<unsigned long long>(execError));
        int status;
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        if (codeFile) ::unlink(codeFile);
        ::_exit(0);
    }
    // Closing toParent right after the pid makes the parent's read end with that line.
    Report(toParent, 'P', static_cast<unsigned long long>(program));
    ::close(toParent);
    // The parent answers with "<exit record>\n<terminate record>\n".
    char paths[8192];
    std::size_t have = 0;
    // Reads until the parent closes its end, keeping one byte free for the terminator.
    while (have < sizeof paths - 1) {
        ssize_t n = ::read(fromParent, paths + have, sizeof paths - 1 - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fromParent);
    paths[have] = '\0';
    char* record = paths;
    char* term = nullptr;
    // Each newline becomes a terminator. record is the first line and term starts after the first
    // newline. If the parent sent nothing, record is empty and term stays null.
    for (std::size_t i = 0; i < have; ++i) {
        if (paths[i] == '\n') {
            paths[i] = '\0';
            if (!term) term = paths + i + 1;
        }
    }
    int status = 0;
    // Any wait error other than EINTR ends the host without a record.
    while (::waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) ::_exit(1);
    }
    unsigned long long code = 0;
    // The code comes from the terminate record first, then from the file the program may write,
    // then from the wait status. A signal gives 128 plus its number, so SIGKILL (9) gives 137.
    if (!ReadCode(term, &code) && !ReadCode(codeFile, &code)) {
        if (WIFEXITED(status)) code = static_cast<unsigned>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) code = 128u + static_cast<unsigned>(WTERMSIG(status));
    }
    if (codeFile) ::unlink(codeFile);
    if (term && *term) ::unlink(term);
    if (*record) {
        char tmp[8300];
        std::size_t len = 0;
        // The copy is capped so ".tmp" and its terminator always fit. The code is written to the
        // temporary file and then renamed over the record, so readers never see it half written.
        for (const char* p = record; *p && len < sizeof tmp - 8; ++p) tmp[len++] = *p;
        const char suffix[] = ".tmp";
        for (char c : suffix) tmp[len++] = c;  // copies the terminator too
        int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char buf[32];
            std::size_t n = FormatNumber(code, buf);
            buf[n++] = '\n';
            WriteAll(fd, buf, n);
            ::close(fd);
            ::rename(tmp, record);
        }
    }
    ::_exit(0);
}

}  // namespace

SpawnResult SpawnHosted(const SpawnRequest& request) {
    SpawnResult result;
    // A copy, so the exit-code variable can be added without changing the caller's request.
    SpawnRequest r = request;
    static std::atomic<unsigned> counter{0};
    std::string codeFile;
    auto dir = RootDir("processes");
    if (!dir.empty()) {
        // A per-process counter and the pid make the file unique. It is created before the start
        // and given to the target user so the program can still write it after switching user. If
        // creation fails, the variable is not passed.
        codeFile = (dir / ("code-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + ".txt"))
                       .string();
        int fd = ::open(codeFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (r.user && ::fchown(fd, r.user->uid, r.user->gid) != 0) {
            }
            ::close(fd);
            r.env.push_back("TOVRIN_EXIT_CODE_FILE=" + codeFile);
        } else {
            codeFile.clear();
        }
    }
    std::vector<char*> argv, envp;
    // argv and envp point into r's strings, which live until this function returns. They are built
    // before fork because no allocation is allowed afterwards.
    for (auto& a : r.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : r.env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int toParent[2], toHost[2];
    // Both pipes are close-on-exec so the program never inherits them; the host, which never
    // execs, keeps its ends.
    if (::pipe2(toParent, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    if (::pipe2(toHost, O_CLOEXEC) != 0) {
        result.error = errno;
        ::close(toParent[0]);
        ::close(toParent[1]);
        return result;
    }
    pid_t launcher = ::fork();
    if (launcher == 0) {
        // The launcher keeps only its two pipe ends, starts a new session and forks the host. Its
        // own exit leaves the host orphaned, outside Setup's session and never reaped by Setup.
        CloseAllBut(toParent[1], toHost[0]);
        ::setsid();
        pid_t host = ::fork();
        if (host != 0) ::_exit(host < 0 ? 1 : 0);
        RunHost(r, argv.data(), envp.data(), codeFile.empty() ? nullptr : codeFile.c_str(),
                toParent[1], toHost[0]);
    }
    ::close(toParent[1]);
    ::close(toHost[0]);
    // The parent closes the ends it does not use before this point, so the host closing
    // toParent[1] ends the read below.
    if (launcher < 0) {
        result.error = errno;
        ::close(toParent[0]);
        ::close(toHost[1]);
        return result;
    }
    int status;
    // Only the launcher is reaped here; it exits right after forking the host, so this wait is
    // short.
    while (::waitpid(launcher, &status, 0) < 0 && errno == EINTR) {
    }
    std::string message;
    char c;
    // Exactly one line is read, byte by byte, so nothing past the newline is consumed.
    while (true) {
        ssize_t n = ::read(toParent[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        message += c;
    }
    ::close(toParent[0]);
    // A missing or malformed line, for example when the host died before reporting, gives ECHILD.
    // The code file is removed here because no host will.
    if (message.size() < 2 || (message[0] != 'P' && message[0] != 'E')) {
        result.error = ECHILD;
        ::close(toHost[1]);
        if (!codeFile.empty()) ::unlink(codeFile.c_str());
        return result;
    }
    if (message[0] == 'E') {
        // The host already removed the code file before reporting the error; "E2" gives 2
        // (ENOENT).
        result.error = std::atoi(message.c_str() + 1);
        ::close(toHost[1]);
        return result;
    }
    result.pid = static_cast<pid_t>(std::atoi(message.c_str() + 1));
    // The host waits for this answer before it reaps the program, so the start
    // time can still be read even if the program has already ended.
    result.startTime = ProcessStartTime(result.pid).value_or(0);
    std::string answer = ExitRecordPath(result.pid, result.startTime).string() + "\n" +
                         TerminateRecordPath(result.pid, result.startTime).string() + "\n";
    // Writing both paths and closing ends the host's read loop, after which it waits for the
    // program.
    WriteAll(toHost[1], answer.data(), answer.size());
    ::close(toHost[1]);
    result.started = true;
    return result;
}

}  // namespace win::detail
