#include "InstallManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "Registry.h"

namespace fs = std::filesystem;

namespace win::manifest {

namespace {

std::string Line(const Entry& e) {
    switch (e.kind) {
        case Kind::File: return "file " + e.path.string();
        case Kind::Dir: return "dir " + e.path.string();
        case Kind::Value: return "value " + ToUtf8(e.key) + "\t" + ToUtf8(e.name);
        case Kind::Key: return "key " + ToUtf8(e.key);
    }
    return {};
}

std::string Shown(const Entry& e) {
    if (e.kind == Kind::Value) return "value " + ToUtf8(e.key) + "\\" + ToUtf8(e.name);
    return Line(e);
}

std::optional<Entry> Parse(const std::string& line) {
    const auto blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size()) return std::nullopt;
    const std::string kind = line.substr(0, blank), rest = line.substr(blank + 1);
    Entry e;
    if (kind == "file" || kind == "dir") {
        // Only absolute, plain paths: nothing relative to wherever --remove runs.
        fs::path p(rest);
        if (!p.is_absolute() || p.lexically_normal() != p) return std::nullopt;
        e.kind = kind == "file" ? Kind::File : Kind::Dir;
        e.path = p;
    } else if (kind == "value") {
        const auto tab = rest.find('\t');
        if (tab == std::string::npos) return std::nullopt;
        e.kind = Kind::Value;
        e.key = FromUtf8(rest.substr(0, tab));
        e.name = FromUtf8(rest.substr(tab + 1));
    } else if (kind == "key") {
        e.kind = Kind::Key;
        e.key = FromUtf8(rest);
    } else {
        return std::nullopt;
    }
    return e;
}

bool RegistryEmpty() {
    auto text = detail::ReadFile(Settings().root / "registry.reg");
    if (!text) return true;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '[') return false;
    return true;
}

void Forget(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

fs::path ManifestPath() { return Settings().root / "install.manifest"; }

bool Append(const std::vector<Entry>& entries) {
    std::string text;
    for (const auto& e : entries) {
        std::string line = Line(e);
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) continue;
        text += line + '\n';
    }
    if (text.empty()) return true;
    if (RootFile("install.manifest").empty()) return false;
    detail::FileLock lock(Settings().root / "install.manifest.lock");
    const int fd = ::open(ManifestPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    return ok;
}

std::optional<std::vector<Entry>> Read(std::string* why) {
    auto say = [&](const std::string& text) {
        if (why) *why = text;
        return std::nullopt;
    };
    const fs::path path = ManifestPath();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return say("no installation is recorded in " + path.string());
    // It names files to delete: act only on one this user wrote and nobody else can.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return say(path.string() + " is not a private file of this user; nothing removed");
    auto text = detail::ReadFile(path);
    if (!text) return say("cannot read " + path.string());
    std::vector<Entry> entries;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (auto e = Parse(line)) entries.push_back(*e);
    return entries;
}

Removal RemoveInstalled() {
    Removal r;
    auto entries = Read(&r.why);
    if (!entries) return r;
    r.found = true;
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        const Entry& e = *it;
        bool ok = true;
        std::string reason;
        switch (e.kind) {
            case Kind::File: {
                struct stat st {};
                if (::lstat(e.path.c_str(), &st) != 0) continue;  // gone already
                if (S_ISDIR(st.st_mode)) {
                    ok = false;
                    reason = "a folder now stands there";
                } else if (::unlink(e.path.c_str()) != 0) {
                    ok = false;
                    reason = std::strerror(errno);
                }
                break;
            }
            case Kind::Dir:
                if (::rmdir(e.path.c_str()) != 0) {
                    if (errno == ENOENT) continue;
                    // Something else was put there: it stays, and so does the folder.
                    if (errno == ENOTEMPTY || errno == EEXIST) continue;
                    ok = false;
                    reason = std::strerror(errno);
                }
                break;
            case Kind::Value:
                if (!registry::GetValue(e.key, e.name)) continue;
                ok = registry::DeleteValue(e.key, e.name);
                break;
            case Kind::Key:
                if (!registry::KeyExists(e.key)) continue;
                ok = registry::DeleteTree(e.key);
                break;
        }
        (ok ? r.removed : r.failed).push_back(Shown(e) + (reason.empty() ? "" : ": " + reason));
    }
    if (!r.failed.empty()) return r;  // keep the record of what is still there
    const fs::path root = Settings().root;
    Forget(ManifestPath());
    Forget(root / "install.manifest.lock");
    Forget(root / "cdm20600.result");
    if (!RegistryEmpty()) return r;
    for (const char* name : {"registry.reg", "registry.lock", "msi.log", "debug.log", "restart.log"})
        Forget(root / name);
    std::error_code ec;
    // The stand-ins' own scratch state: lock files, task and exit records.
    for (const char* dir : {"locks", "tasks", "processes"}) fs::remove_all(root / dir, ec);
    for (const char* dir : {"startmenu", "drives"}) fs::remove(root / dir, ec);  // only when empty
    fs::remove(root, ec);
    return r;
}

}  // namespace win::manifest
