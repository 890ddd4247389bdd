/*
 * Emulates Win32 named mutex creation with lock files. Every handle is a MutexObject that owns a
 * descriptor holding a shared flock. CreateMutexW learns whether the mutex already existed by
 * probing for an exclusive lock while a directory-wide guard lock is held. Destroying the object
 * closes the descriptor, which drops its lock.
 */
#include "NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "PlatformInternal.h"
#include "PlatformRoot.h"

namespace win {

namespace {

// fd is -1 for an unnamed mutex, which has no file behind it.
struct MutexObject : HandleObject {
    explicit MutexObject(int f) : fd(f) {}
    ~MutexObject() override {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// Mutex names may hold any character but "\"; keep the file name portable.
std::string FileNameFor(const std::wstring& name) {
    std::string out;
    for (unsigned char c : ToUtf8(name)) {
        // Every byte other than ASCII letters, digits, '-', '_', '.' and bytes 0x80 and above is
        // percent-encoded. For example "a/b" becomes "a%2Fb.mutex", so a name can never escape the
        // locks directory.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c >= 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out + ".mutex";
}

}  // namespace

HANDLE CreateMutexW(void*, BOOL, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_SUCCESS);
        // An unnamed mutex shares nothing, so it never reports ERROR_ALREADY_EXISTS.
        return RegisterHandle(new MutexObject(-1));
    }
    auto dir = RootDir("locks");
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    // The guard makes "try exclusive, then hold shared" atomic against other creators.
    detail::FileLock guard(dir / ".guard");
    // O_CREAT makes the first creator's open produce the file. The file is never removed, so
    // existence is judged only by the locks held on it.
    int fd = ::open((dir / FileNameFor(name)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(detail::ErrorFromErrno(errno));
        return nullptr;
    }
    // If any other handle holds the shared lock, the exclusive attempt fails and the mutex counts
    // as existing. The next flock converts this descriptor's lock, downgrading from exclusive when
    // the probe succeeded.
    bool existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (::flock(fd, LOCK_SH) != 0) {
        int e = errno;
        ::close(fd);
        SetLastError(detail::ErrorFromErrno(e));
        return nullptr;
    }
    HANDLE h = RegisterHandle(new MutexObject(fd));
    // The last error is set after RegisterHandle so that the call cannot overwrite it.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace win
