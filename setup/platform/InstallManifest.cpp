/*
 * Records what installations wrote and takes it away again on removal. Append turns entries into
 * text lines with Line and adds them to install.manifest under a file lock. Read parses each line
 * back with Parse, but first refuses the whole file unless it is a regular file owned by the
 * effective user and not writable by group or others. RemoveInstalled goes from the last entry to
 * the first. It deletes a file or link only inside the places Allowed accepts and only while its
 * digest or link target still matches the record. When nothing failed or was refused, it also
 * drops the manifest and Setup's bookkeeping. Line and Parse must accept each other's format.
 */
#include "InstallManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "Drives.h"
#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "Registry.h"

namespace fs = std::filesystem;

namespace win::manifest {

namespace {

// The path ends at a tab so that it can hold spaces; Parse splits file and link lines at the last
// tab and value lines at the first.
std::string Line(const Entry& e) {
    switch (e.kind) {
        case Kind::File: return "file " + e.path.string() + "\t" + e.sha256;
        case Kind::Link: return "link " + e.path.string() + "\t" + e.target.string();
        case Kind::Dir: return "dir " + e.path.string();
        case Kind::Value: return "value " + ToUtf8(e.key) + "\t" + ToUtf8(e.name);
        case Kind::Key: return "key " + ToUtf8(e.key);
    }
    return {};
}

// The form used in reports: a value is shown as key\name, and a file's digest or a link's target
// is left out.
std::string Shown(const Entry& e) {
    switch (e.kind) {
        case Kind::Value: return "value " + ToUtf8(e.key) + "\\" + ToUtf8(e.name);
        case Kind::File: return "file " + e.path.string();
        case Kind::Link: return "link " + e.path.string();
        default: return Line(e);
    }
}

// A manifest line as it may be shown on a terminal.
std::string Printable(const std::string& text) {
    // Tabs become spaces, and control or non-ASCII bytes become \xNN, so the two UTF-8 bytes of an
    // accented letter show as two escapes. The text is cut at 300 characters and "..." is added.
    std::string out;
    for (unsigned char c : text) {
        if (c == '\t') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.size() > 300 ? out.substr(0, 300) + "..." : out;
}

bool ValidUtf8(const std::string& text) {
    // Invalid UTF-8 does not survive the round trip through QString, so the bytes no longer
    // compare equal.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Only absolute, plain paths: nothing relative to wherever --remove runs.
bool PlainAbsolute(const fs::path& p) {
    // A path changed by normalising is rejected: "/opt/../etc" normalises to "/etc". "/" itself is
    // rejected too.
    return p.is_absolute() && p.lexically_normal() == p && p != p.root_path();
}

std::optional<Entry> Parse(const std::string& line, std::string* why) {
    auto no = [&](const char* text) -> std::optional<Entry> {
        *why = text;
        return std::nullopt;
    };
    if (!ValidUtf8(line)) return no("not UTF-8 text");
    const auto blank = line.find(' ');
    // The kind word must be followed by something.
    if (blank == std::string::npos || blank + 1 >= line.size()) return no("not an entry");
    const std::string kind = line.substr(0, blank), rest = line.substr(blank + 1);
    Entry e;
    if (kind == "file" || kind == "link") {
        const auto tab = rest.rfind('\t');
        if (tab == std::string::npos || tab + 1 >= rest.size())
            return no(kind == "file" ? "no record of the content Setup wrote" : "no link target");
        e.kind = kind == "file" ? Kind::File : Kind::Link;
        e.path = rest.substr(0, tab);
        if (!PlainAbsolute(e.path)) return no("not an absolute, plain path");
        if (e.kind == Kind::File) {
            e.sha256 = rest.substr(tab + 1);
            // Exactly 64 lower-case hex digits, the form Sha256 produces, so a digest in upper
            // case is refused.
            if (e.sha256.size() != 64 || e.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
                return no("not a SHA-256 digest");
        } else {
            e.target = rest.substr(tab + 1);
        }
    } else if (kind == "dir") {
        e.kind = Kind::Dir;
        e.path = rest;
        if (!PlainAbsolute(e.path)) return no("not an absolute, plain path");
    } else if (kind == "value") {
        const auto tab = rest.find('\t');
        if (tab == std::string::npos) return no("not an entry");
        e.kind = Kind::Value;
        e.key = FromUtf8(rest.substr(0, tab));
        // The name is whatever follows the first tab and may be empty. Value and key entries get
        // no path checks.
        e.name = FromUtf8(rest.substr(tab + 1));
    } else if (kind == "key") {
        e.kind = Kind::Key;
        e.key = FromUtf8(rest);
    } else {
        return no("not an entry");
    }
    return e;
}

// p (not following its last component) inside or, with self, at place.
bool Below(const fs::path& p, const fs::path& place, bool self) {
    std::error_code ec;
    // The place is canonicalised so that a place reached through a symbolic link still compares
    // equal.
    const fs::path top = fs::weakly_canonical(place, ec);
    // A place that is the file system root never counts, so it cannot make every path allowed.
    if (ec || top == top.root_path()) return false;
    // Only the parent is resolved, so a link is judged by where it stands, not by where it leads.
    const fs::path real = fs::weakly_canonical(p.parent_path(), ec) / p.filename();
    if (ec) return false;
    const fs::path rel = real.lexically_relative(top);
    // An empty result (different roots) or a leading ".." means p lies outside the place.
    if (rel.empty() || *rel.begin() == "..") return false;
    // A result of "." means p is the place itself: with place /opt, /opt counts only for a dir
    // entry.
    return self || rel != ".";
}

bool Allowed(const Entry& e) {
    const bool self = e.kind == Kind::Dir;  // a place's own folder only if Setup made it
    if (Below(e.path, Settings().root, self)) return true;
    // Only fixed drives that have media count.
    for (const auto& d : Drives())
        if (d.type == DRIVE_FIXED && !d.noMedia && Below(e.path, d.directory, self)) return true;
    if (!Settings().linuxLayout) return false;
    for (const char* place : {"/opt", "/usr/local", "/etc/udev"})
        if (Below(e.path, SystemPath(place), self)) return true;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(e.path.parent_path(), ec) / e.path.filename();
    // In /var/log, only the driver step's log file counts, and /var/log itself only for a dir
    // entry; nothing else there does.
    return !ec && (real == fs::weakly_canonical(SystemPath("/var/log/tovrin-cdm20600.log"), ec) ||
                   (self && real == fs::weakly_canonical(SystemPath("/var/log"), ec)));
}

bool RegistryEmpty() {
    auto text = detail::ReadFile(Settings().root / "registry.reg");
    // A missing registry file counts as empty. Any line starting with '[' is a key section.
    if (!text) return true;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '[') return false;
    return true;
}

void Forget(const fs::path& p) {
    std::error_code ec;
    // Errors are ignored; a path that is already gone is fine.
    fs::remove(p, ec);
}

}  // namespace

fs::path ManifestPath() { return Settings().root / "install.manifest"; }

std::string Sha256(const std::string& data) {
    return QCryptographicHash::hash(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::optional<std::string> Sha256OfFile(const fs::path& path) {
    struct stat st {};
    // lstat is used, so a symbolic link, even one to a regular file, gives no digest; only regular
    // files are hashed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto data = detail::ReadFile(path);
    if (!data) return std::nullopt;
    return Sha256(*data);
}

// Checked as a file entry, so the places' own folders do not count.
bool InsidePlaces(const fs::path& path) { return Allowed(Entry{Kind::File, path, L"", L"", "", {}}); }

bool IsOurs(const fs::path& path) {
    // Without a readable manifest nothing is ours.
    auto entries = Read();
    if (!entries) return false;
    std::error_code ec;
    const bool link = fs::is_symlink(path, ec);
    const fs::path target = link ? fs::read_symlink(path, ec) : fs::path();
    const auto digest = link ? std::nullopt : Sha256OfFile(path);
    for (const auto& e : *entries) {
        // Paths are compared as text, so the same file spelled differently does not match. A match
        // with any entry counts, earlier ones too.
        if (e.path != path) continue;
        if (e.kind == Kind::Link && link && e.target == target) return true;
        if (e.kind == Kind::File && digest && e.sha256 == *digest) return true;
    }
    return false;
}

bool Append(const std::vector<Entry>& entries) {
    std::string text;
    for (const auto& e : entries) {
        std::string line = Line(e);
        // A file without a digest, or a link without a target, is skipped because Parse would
        // refuse it.
        if ((e.kind == Kind::File && e.sha256.empty()) || (e.kind == Kind::Link && e.target.empty())) continue;
        // A line break would split the entry into lines that Parse refuses.
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) continue;
        text += line + '\n';
    }
    // With nothing to write, this succeeds without creating the manifest.
    if (text.empty()) return true;
    if (RootFile("install.manifest").empty()) return false;
    // The lock is held until the function returns, so appends from different processes do not
    // interleave.
    detail::FileLock lock(Settings().root / "install.manifest.lock");
    // O_NOFOLLOW refuses a symbolic link at the manifest path. Mode 0600 satisfies Read's check
    // that group and others cannot write.
    const int fd = ::open(ManifestPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, and so does a failing close.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    return ok;
}

std::optional<std::vector<Entry>> Read(std::string* why, std::vector<std::string>* refused) {
    auto say = [&](const std::string& text) {
        if (why) *why = text;
        return std::nullopt;
    };
    const fs::path path = ManifestPath();
    struct stat st {};
    // lstat is used, so a symbolic link in the manifest's place fails the regular-file test below.
    if (::lstat(path.c_str(), &st) != 0) return say("no installation is recorded in " + path.string());
    // It names files to delete: act only on one this user wrote and nobody else can.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return say(path.string() + " is not a private file of this user; nothing removed");
    auto text = detail::ReadFile(path);
    if (!text) return say("cannot read " + path.string());
    std::vector<Entry> entries;
    std::istringstream in(*text);
    std::string line, reason;
    // Lines are numbered from 1 in the refused messages.
    for (int number = 1; std::getline(in, line); ++number) {
        if (auto e = Parse(line, &reason))
            entries.push_back(*e);
        else if (refused)
            refused->push_back("line " + std::to_string(number) + ": " + Printable(line) + ": " + reason);
    }
    return entries;
}

Removal RemoveInstalled() {
    Removal r;
    auto entries = Read(&r.why, &r.refused);
    if (!entries) return r;
    r.found = true;
    // Going backwards removes files before the folders that hold them.
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        const Entry& e = *it;
        bool ok = true;
        std::string reason;
        // Registry entries are not limited to the places.
        if (e.kind != Kind::Value && e.kind != Kind::Key && !Allowed(e)) {
            r.refused.push_back(Shown(e) + ": outside the places Setup installs to");
            continue;
        }
        switch (e.kind) {
            case Kind::File:
            case Kind::Link: {
                struct stat st {};
                // A path that is already gone gets no report and does not keep the manifest.
                if (::lstat(e.path.c_str(), &st) != 0) continue;  // gone already
                std::error_code ec;
                // A file that cannot be hashed gives nothing, which never equals the recorded
                // digest, so it is kept.
                const bool same = e.kind == Kind::File
                                      ? Sha256OfFile(e.path) == e.sha256
                                      : S_ISLNK(st.st_mode) && fs::read_symlink(e.path, ec) == e.target;
                if (!same) {
                    // Changed or replaced since: it is someone else's now.
                    r.kept.push_back(Shown(e) + ": not what Setup wrote");
                    continue;
                }
                // unlink removes the link itself, not what it leads to.
                if (::unlink(e.path.c_str()) != 0) {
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
                // The key is removed together with everything below it.
                ok = registry::DeleteTree(e.key);
                break;
        }
        (ok ? r.removed : r.failed).push_back(Shown(e) + (reason.empty() ? "" : ": " + reason));
    }
    // Keep the record of what is still there, or of what was not acted on.
    if (!r.failed.empty() || !r.refused.empty()) return r;
    const fs::path root = Settings().root;
    Forget(ManifestPath());
    Forget(root / "install.manifest.lock");
    Forget(root / "cdm20600.result");
    Forget(root / "install.kept");
    // While the registry still holds keys, its files and Setup's logs stay.
    if (!RegistryEmpty()) return r;
    for (const char* name : {"registry.reg", "registry.lock", "msi.log", "debug.log", "restart.log"})
        Forget(root / name);
    std::error_code ec;
    // The stand-ins' own scratch state: lock files, task and exit records.
    for (const char* dir : {"locks", "tasks", "processes"}) fs::remove_all(root / dir, ec);
    for (const char* dir : {"startmenu", "drives"}) fs::remove(root / dir, ec);  // only when empty
    // This succeeds only when the root is empty.
    fs::remove(root, ec);
    return r;
}

}  // namespace win::manifest
