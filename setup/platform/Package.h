#pragma once
// The installation package ("Tovrin.msi"): what the Windows Installer stand-in
// installs and what the package tool writes.
//
// Format: a POSIX pax tar archive compressed with gzip (libarchive). Entries:
//   package.ini        the manifest, UTF-8 INI text, written first
//   files/<path>       the files to install, <path> relative to the installation
//                      directory ('/' between directories); whether the entry
//                      is executable is kept
// Anything else in the archive is ignored; an entry with an absolute path, "..",
// a backslash, or a link or device under files/ makes the package invalid.
//
// Manifest:
//   [Package]
//   Format=TovrinPackage 1
//   ProductName=Tovrin Config
//   ProductVersion=1.0.0
//   Manufacturer=Korvex
//   ProductCode={...}
//   InstallDir=[TARGETDIR]Korvex\Tovrin\     (formatted; ends in "\")
//   Feature=Complete
//   Reboot=None | Required | Initiated       (result 0 | 3010 | 1641 on success)
//   [Registry HKEY_LOCAL_MACHINE\SOFTWARE\Korvex\Tovrin]
//   InstallDir=[INSTALLDIR]                  (name=formatted value, REG_SZ)
//   [Shortcuts]
//   Tovrin Config=Tovrin Config.exe|icon.svg|tovrin-config.desktop
//                                            (name=file[|icon[|desktop entry]] in the
//                                            installation directory; becomes a desktop
//                                            entry in <root>/startmenu/<Manufacturer>/,
//                                            or in the Linux layout the given desktop
//                                            entry, icon and command, see PlatformRoot.h)
// Manufacturer, ProductCode and shortcut names must be plain names (one file-name
// component: no "/" or "\", not "." or ".."), and a shortcut's file and icon
// relative paths inside the installation directory; otherwise the manifest is
// invalid.
// Installed files get mode 0755 when the entry has any execute bit, else 0644;
// directories the installer makes get 0755; never set-id bits, whatever the
// archive or the umask says.
// Formatted values replace [PROPERTY] by the property's value (empty when unset):
// the public properties of the command line (TARGETDIR, LANG, ...), INSTALLDIR and
// ProductName, ProductVersion, Manufacturer, ProductCode.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace win::package {

inline constexpr char kManifestEntry[] = "package.ini";
inline constexpr char kFilesPrefix[] = "files/";
inline constexpr char kFormat[] = "TovrinPackage 1";

struct Manifest {
    std::string format = kFormat;
    std::string productName;
    std::string productVersion;
    std::string manufacturer;
    std::string productCode;
    std::string installDir = "[TARGETDIR]";
    std::string feature = "Complete";
    std::string reboot = "None";
    struct RegistryValue {
        std::string key;  // full path with hive
        std::string name;
        std::string value;  // formatted
    };
    std::vector<RegistryValue> registry;
    std::vector<std::pair<std::string, std::string>> shortcuts;  // name, file
};

std::string SerializeManifest(const Manifest& manifest);
std::optional<Manifest> ParseManifest(const std::string& text, std::string* error = nullptr);

struct FileEntry {
    std::string path;  // relative to the installation directory, '/' separated
    std::uint64_t size = 0;
    unsigned mode = 0644;
};

struct Contents {
    Manifest manifest;
    std::vector<FileEntry> files;
};

enum class ReadError { None, CannotOpen, Invalid };

// First pass: the manifest and the list of files.
std::optional<Contents> ReadContents(const std::filesystem::path& archive, ReadError* error,
                                     std::string* message = nullptr);

// Second pass: calls visit for each file in archive order with a reader that
// fills a buffer and returns the bytes read (0 at the end, -1 on error). visit
// returns false to stop. Returns false when the archive cannot be read through.
using Reader = std::function<long(char* buffer, std::size_t size)>;
bool ForEachFile(const std::filesystem::path& archive,
                 const std::function<bool(const FileEntry&, const Reader&)>& visit);

// Writes a package: the manifest, then each (path in the installation
// directory, source file) with the source's mode.
bool WritePackage(const std::filesystem::path& archive, const Manifest& manifest,
                  const std::vector<std::pair<std::string, std::filesystem::path>>& files,
                  std::string* error = nullptr);

}  // namespace win::package
