#pragma once
// What installations wrote, so that Setup --remove can take it away again.
//
// <root>/install.manifest, UTF-8 text, one entry a line, appended in the order
// things were written:
//   file <host path>\t<sha256>   a file written, and the SHA-256 of what was written
//   link <host path>\t<target>   a symbolic link made, and where it leads
//   dir <host path>              a folder made (removed only when empty)
//   value <key path>\t<name>     a registry value written
//   key <key path>               a registry key created
// The Windows Installer stand-in appends what an installation kept once it has
// committed; the driver installer appends its rule and log. Removal undoes the
// entries from the last to the first, so files go before their folders.
// Removal deletes a file or link only while it is still exactly what Setup
// wrote (same content, same target), and only inside the places Setup
// installs to (Places()); everything else stays and is reported.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace win::manifest {

enum class Kind { File, Dir, Value, Key, Link };

struct Entry {
    Kind kind = Kind::File;
    std::filesystem::path path;  // File, Dir, Link
    std::wstring key, name;      // Value (key and name), Key (key)
    std::string sha256;          // File: lower-case hex of the content written
    std::filesystem::path target;  // Link
};

// Lower-case hex SHA-256 of the text, or of the file's content (nothing when
// it cannot be read).
std::string Sha256(const std::string& data);
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);

// The folders Setup may write to and remove from: the root, the fixed drives'
// folders (never the host's "/"), and in the Linux layout /opt, /usr/local,
// /etc/udev and the driver step's log in /var/log.
bool InsidePlaces(const std::filesystem::path& path);

// Whether what stands at path now is what an earlier installation recorded
// (same content or same link target): Setup may replace it.
bool IsOurs(const std::filesystem::path& path);

std::filesystem::path ManifestPath();

// Appends under the manifest's lock; false when it cannot be written. Entries
// whose text would span lines are left out.
bool Append(const std::vector<Entry>& entries);

// Nothing when there is no manifest, or when it is not safe to act on (not a
// plain file owned by this user, or writable by others): *why says which.
// Lines that are not entries, or name a path that is not absolute and plain,
// go to *refused ("line 3: <text>: why", unprintable bytes as \xNN).
std::optional<std::vector<Entry>> Read(std::string* why = nullptr,
                                       std::vector<std::string>* refused = nullptr);

struct Removal {
    std::vector<std::string> removed;  // "file /opt/...", "value HKEY_...\\Tovrin\\InstallDir"
    std::vector<std::string> failed;   // with the reason
    std::vector<std::string> kept;     // not Setup's any more (changed, replaced), with the reason
    std::vector<std::string> refused;  // manifest lines not acted on, with the reason
    bool found = false;                // there was a manifest to act on
    std::string why;                   // why there was none
};

// Undoes every entry (a missing file counts as removed), then drops the
// manifest and, when the registry is left empty, Setup's own bookkeeping below
// the root (logs, locks, task and process records) and the root itself if
// nothing else remains in it.
Removal RemoveInstalled();

}  // namespace win::manifest
