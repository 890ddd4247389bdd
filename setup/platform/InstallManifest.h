#pragma once
// What installations wrote, so that Setup --remove can take it away again.
//
// <root>/install.manifest, UTF-8 text, one entry a line, appended in the order
// things were written:
//   file <host path>             a file or link written
//   dir <host path>              a folder made (removed only when empty)
//   value <key path>\t<name>     a registry value written
//   key <key path>               a registry key created
// The Windows Installer stand-in appends what an installation kept once it has
// committed; the driver installer appends its rule and log. Removal undoes the
// entries from the last to the first, so files go before their folders.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace win::manifest {

enum class Kind { File, Dir, Value, Key };

struct Entry {
    Kind kind = Kind::File;
    std::filesystem::path path;  // File, Dir
    std::wstring key, name;      // Value (key and name), Key (key)
};

std::filesystem::path ManifestPath();

// Appends under the manifest's lock; false when it cannot be written. Entries
// whose text would span lines are left out.
bool Append(const std::vector<Entry>& entries);

// Nothing when there is no manifest, or when it is not safe to act on (not a
// plain file owned by this user, or writable by others): *why says which.
std::optional<std::vector<Entry>> Read(std::string* why = nullptr);

struct Removal {
    std::vector<std::string> removed;  // "file /opt/...", "value HKEY_...\\Tovrin\\InstallDir"
    std::vector<std::string> failed;   // with the reason
    bool found = false;                // there was a manifest to act on
    std::string why;                   // why there was none
};

// Undoes every entry (a missing file counts as removed), then drops the
// manifest and, when the registry is left empty, Setup's own bookkeeping below
// the root (logs, locks, task and process records) and the root itself if
// nothing else remains in it.
Removal RemoveInstalled();

}  // namespace win::manifest
