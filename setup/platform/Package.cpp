/*
 * Reads and writes installation packages: gzip-compressed tar archives holding a package.ini
 * manifest and files under files/. ReadContents is the first pass. It checks every entry name,
 * collects the file list and parses and validates the manifest. ForEachFile is the second pass and
 * streams each file's bytes to a caller through a Reader bound to the open archive. WritePackage
 * writes the manifest entry and then the given files. SerializeManifest and ParseManifest convert
 * the manifest to and from INI text, and the path checks keep entries, the installation directory
 * and shortcut targets inside their places.
 */
#include "Package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace win::package {

namespace {

// Strips spaces, tabs and carriage returns at both ends; an all-blank string gives "".
std::string Trim(const std::string& s) {
    auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Owns one libarchive read handle for a single pass, so every early return frees it.
struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

// Splits on '/' only, so "a/../b" is rejected but "a/..b" and "a//b" pass. A backslash is refused
// outright.
bool SafePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos) return false;
    std::istringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (part == "..") return false;
    return true;
}

// A name that becomes one file-name component (a shortcut, the manufacturer's
// folder): no separators, not "." or "..", nothing unprintable.
bool SingleComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// A file inside the installation directory, in either separator.
bool InsideInstallDir(const std::string& path) {
    // Unlike SafePath, this accepts both separators and rejects a leading '\\' or any ':', so
    // drive-qualified paths fail.
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos)
        return false;
    std::string part;
    // The appended "/" makes the last component get checked too: "bin\\.." ends with the part ".."
    // and is rejected.
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (part == "..") return false;
            part.clear();
        } else {
            part += c;
        }
    }
    return true;
}

// "[TARGETDIR]" and folder names below it: the installation directory stays
// on the chosen drive, whatever the names say.
bool BelowTargetDir(const std::string& dir) {
    // Trace: "[TARGETDIR]A\\B\\" yields the parts A and B, so folders is 2 and the result is true.
    // "[TARGETDIR]" alone counts 0 folders and fails.
    const std::string start = "[TARGETDIR]";
    if (dir.rfind(start, 0) != 0) return false;
    std::string part;
    int folders = 0;
    for (char c : dir.substr(start.size()) + "\\") {
        if (c == '/' || c == '\\') {
            // Doubled or trailing separators produce empty parts, which are skipped rather than
            // rejected.
            if (part.empty()) continue;
            // Brackets and ':' are refused so a folder name cannot hold another [PROPERTY]
            // reference or a drive.
            if (!SingleComponent(part) || part.find_first_of("[]:") != std::string::npos) return false;
            // A part made only of dots, such as ".." or "...", is rejected.
            if (part.find_first_not_of('.') == std::string::npos) return false;
            ++folders;
            part.clear();
        } else {
            part += c;
        }
    }
    return folders > 0;
}

bool Open(ArchiveReader& r, const fs::path& archive) {
    archive_read_support_filter_all(r.a);
    archive_read_support_format_tar(r.a);
    // Any compression filter is accepted, but only the tar format; reads are in 64 KiB blocks.
    return archive_read_open_filename(r.a, archive.c_str(), 64 * 1024) == ARCHIVE_OK;
}

}  // namespace

std::string SerializeManifest(const Manifest& m) {
    std::ostringstream out;
    // Every [Package] key is written, even when empty, so a round trip through ParseManifest keeps
    // the same values.
    out << "[Package]\n"
        << "Format=" << m.format << "\n"
        << "ProductName=" << m.productName << "\n"
        << "ProductVersion=" << m.productVersion << "\n"
        << "Manufacturer=" << m.manufacturer << "\n"
        << "ProductCode=" << m.productCode << "\n"
        << "InstallDir=" << m.installDir << "\n"
        << "Feature=" << m.feature << "\n"
        << "Reboot=" << m.reboot << "\n";
    std::string currentKey;
    // A new [Registry] header starts whenever the key changes, so only adjacent values share a
    // section. A key that reappears later gets a second header, which ParseManifest reads back
    // into the same key.
    for (const auto& v : m.registry) {
        if (v.key != currentKey) {
            out << "\n[Registry " << v.key << "]\n";
            currentKey = v.key;
        }
        out << v.name << "=" << v.value << "\n";
    }
    // The [Shortcuts] section is omitted when there are none.
    if (!m.shortcuts.empty()) {
        out << "\n[Shortcuts]\n";
        for (const auto& [name, file] : m.shortcuts) out << name << "=" << file << "\n";
    }
    return out.str();
}

std::optional<Manifest> ParseManifest(const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<Manifest> {
        if (error) *error = why;
        return std::nullopt;
    };
    Manifest m;
    // These two start from non-empty defaults in Manifest. Clearing them makes a manifest that
    // lacks them fail the checks below. Feature and Reboot keep their defaults ("Complete",
    // "None") when absent.
    m.format.clear();
    m.installDir.clear();
    std::istringstream in(text);
    std::string line, section, key;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        // Lines starting with ';' or '#' are comments.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // A lone "[" fails here because its last character is '['. An empty "[]" passes here
            // and then fails as an unknown section.
            if (line.back() != ']') return fail("line " + std::to_string(number) + ": bad section");
            section = Trim(line.substr(1, line.size() - 2));
            if (section.rfind("Registry ", 0) == 0) {
                // "Registry " is 9 characters, so "[Registry HKEY_LOCAL_MACHINE\\SOFTWARE\\X]"
                // gives the key "HKEY_LOCAL_MACHINE\\SOFTWARE\\X".
                key = Trim(section.substr(9));
                section = "Registry";
            } else if (section != "Package" && section != "Shortcuts") {
                return fail("unknown section [" + section + "]");
            }
            continue;
        }
        auto eq = line.find('=');
        // A name=value line before any section header is an error. Only the first '=' splits, so
        // values may contain '='.
        if (eq == std::string::npos || section.empty())
            return fail("line " + std::to_string(number) + ": expected name=value");
        std::string name = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (section == "Package") {
            // Unknown [Package] names are ignored, and a repeated name keeps its last value.
            if (name == "Format") m.format = value;
            else if (name == "ProductName") m.productName = value;
            else if (name == "ProductVersion") m.productVersion = value;
            else if (name == "Manufacturer") m.manufacturer = value;
            else if (name == "ProductCode") m.productCode = value;
            else if (name == "InstallDir") m.installDir = value;
            else if (name == "Feature") m.feature = value;
            else if (name == "Reboot") m.reboot = value;
        } else if (section == "Registry") {
            m.registry.push_back({key, name, value});
        } else {
            m.shortcuts.emplace_back(name, value);
        }
    }
    // Validation runs only after the whole text is read, so the order of lines inside a section
    // does not matter.
    if (m.format != kFormat) return fail("not a \"" + std::string(kFormat) + "\" manifest");
    if (m.productName.empty()) return fail("ProductName missing");
    if (m.installDir.empty()) return fail("InstallDir missing");
    if (!BelowTargetDir(m.installDir))
        return fail("InstallDir must be [TARGETDIR] followed by plain folder names");
    if (m.reboot != "None" && m.reboot != "Required" && m.reboot != "Initiated")
        return fail("Reboot must be None, Required or Initiated");
    // Names that become paths or keys stay single components, so a package
    // cannot place anything outside the places made for it.
    if (!m.manufacturer.empty() && !SingleComponent(m.manufacturer))
        return fail("Manufacturer is not a plain name");
    // Empty Manufacturer and ProductCode are allowed; only non-empty ones must be single
    // components.
    if (!m.productCode.empty() && !SingleComponent(m.productCode))
        return fail("ProductCode is not a plain name");
    for (const auto& [name, file] : m.shortcuts) {
        if (!SingleComponent(name)) return fail("shortcut name \"" + name + "\" is not a plain name");
        // program|icon|desktop entry, the last two optional.
        std::vector<std::string> parts;
        std::string part;
        // The trailing '|' sentinel flushes the last part, so parts never ends up empty. For
        // example "a.exe||x.desktop" gives ["a.exe", "", "x.desktop"].
        for (char c : file + "|") {
            if (c == '|') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        // The program part must be non-empty and inside the installation directory; icon and
        // desktop entry may be empty. Four or more parts fail.
        bool inside = parts.size() <= 3 && InsideInstallDir(parts[0]);
        for (std::size_t i = 1; inside && i < parts.size(); ++i)
            inside = parts[i].empty() || InsideInstallDir(parts[i]);
        if (!inside) return fail("shortcut \"" + name + "\" points outside the installation");
    }
    return m;
}

std::optional<Contents> ReadContents(const fs::path& path, ReadError* error, std::string* message) {
    auto fail = [&](ReadError e, const std::string& why) -> std::optional<Contents> {
        if (error) *error = e;
        if (message) *message = why;
        return std::nullopt;
    };
    std::error_code ec;
    // A missing path or a directory gives CannotOpen; every later failure is Invalid.
    if (!fs::is_regular_file(path, ec)) return fail(ReadError::CannotOpen, "no such file");
    ArchiveReader r;
    // The libarchive message is used when there is one, otherwise a fixed text.
    if (!Open(r, path)) return fail(ReadError::Invalid, archive_error_string(r.a) ? archive_error_string(r.a) : "not an archive");
    Contents contents;
    std::optional<std::string> manifest;
    archive_entry* entry;
    int status;
    while ((status = archive_read_next_header(r.a, &entry)) == ARCHIVE_OK) {
        // Leading "./" is stripped repeatedly, so "././package.ini" still matches the manifest
        // entry.
        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        while (name.rfind("./", 0) == 0) name.erase(0, 2);
        // Every entry is checked, including those otherwise ignored, so one bad name invalidates
        // the whole package.
        if (!SafePath(name)) return fail(ReadError::Invalid, "unsafe entry name: " + name);
        auto type = archive_entry_filetype(entry);
        if (name == kManifestEntry) {
            std::string text;
            char buf[8192];
            la_ssize_t n;
            while ((n = archive_read_data(r.a, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
            // A negative read aborts. A later package.ini entry would replace an earlier one's
            // text.
            if (n < 0) return fail(ReadError::Invalid, "manifest unreadable");
            manifest = text;
        } else if (name.rfind(kFilesPrefix, 0) == 0) {
            // sizeof(kFilesPrefix) - 1 is the prefix length without its terminator (6), so
            // "files/bin/a" gives "bin/a".
            std::string rel = name.substr(sizeof(kFilesPrefix) - 1);
            // Directory entries and a bare "files/" are skipped; links, devices and other
            // non-regular types make the package invalid.
            if (type == AE_IFDIR || rel.empty()) continue;
            if (type != AE_IFREG) return fail(ReadError::Invalid, "not a plain file: " + name);
            FileEntry f;
            f.path = rel;
            // Size and permission bits are taken as stored in the header; they are not normalised
            // here.
            f.size = static_cast<std::uint64_t>(archive_entry_size(entry));
            f.mode = archive_entry_perm(entry);
            contents.files.push_back(f);
        }
    }
    // The loop stops on any status other than ARCHIVE_OK, and only ARCHIVE_EOF counts as a
    // complete read.
    if (status != ARCHIVE_EOF) return fail(ReadError::Invalid, archive_error_string(r.a) ? archive_error_string(r.a) : "damaged archive");
    if (!manifest) return fail(ReadError::Invalid, "package.ini missing");
    std::string why;
    auto m = ParseManifest(*manifest, &why);
    if (!m) return fail(ReadError::Invalid, "package.ini: " + why);
    contents.manifest = *m;
    // error is set to None only on success; message is left untouched.
    if (error) *error = ReadError::None;
    return contents;
}

bool ForEachFile(const fs::path& path,
                 const std::function<bool(const FileEntry&, const Reader&)>& visit) {
    ArchiveReader r;
    if (!Open(r, path)) return false;
    archive_entry* entry;
    int status;
    while ((status = archive_read_next_header(r.a, &entry)) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        while (name.rfind("./", 0) == 0) name.erase(0, 2);
        // Unlike ReadContents, non-file entries and names outside files/ are skipped silently
        // here, and the manifest is not read.
        if (name.rfind(kFilesPrefix, 0) != 0 || archive_entry_filetype(entry) != AE_IFREG) continue;
        FileEntry f;
        f.path = name.substr(sizeof(kFilesPrefix) - 1);
        // An unsafe relative name ends the pass with false.
        if (f.path.empty() || !SafePath(f.path)) return false;
        f.size = static_cast<std::uint64_t>(archive_entry_size(entry));
        f.mode = archive_entry_perm(entry);
        // The reader captures r by reference, so it is valid only during this call to visit. It
        // reads the current entry's data, and libarchive skips whatever visit leaves unread when
        // the next header is read.
        Reader reader = [&](char* buffer, std::size_t size) -> long {
            return static_cast<long>(archive_read_data(r.a, buffer, size));
        };
        // Stopping early on request counts as success.
        if (!visit(f, reader)) return true;
    }
    // true only when the archive was read to its end.
    return status == ARCHIVE_EOF;
}

bool WritePackage(const fs::path& path, const Manifest& manifest,
                  const std::vector<std::pair<std::string, fs::path>>& files, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // The unique_ptr frees the writer on every return path.
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    // A pax-restricted tar with gzip, which the reader's tar support and filters accept.
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
    if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK)
        return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot create");
    // Each entry is a regular file owned by root:root with the given mode and mtime. Its data goes
    // in one write that must be accepted in full.
    auto add = [&](const std::string& name, const std::string& data, unsigned mode, time_t mtime) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), mode);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
        archive_entry_set_mtime(e.get(), mtime, 0);
        archive_entry_set_uname(e.get(), "root");
        archive_entry_set_gname(e.get(), "root");
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return false;
        // Empty data skips the write call, which needs no data.
        return data.empty() ||
               archive_write_data(a.get(), data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    };
    // The manifest is written first, with mode 0644 and mtime 0, so its entry does not depend on
    // the build's clock.
    if (!add(kManifestEntry, SerializeManifest(manifest), 0644, 0)) return fail("cannot write the manifest");
    for (const auto& [name, source] : files) {
        // Names are checked before the source is read, with the same rule ReadContents applies.
        if (!SafePath(name)) return fail("bad file name: " + name);
        std::ifstream in(source, std::ios::binary);
        if (!in) return fail("cannot read " + source.string());
        std::ostringstream data;
        // The whole source file is read into memory before the entry is written.
        data << in.rdbuf();
        // st starts zeroed, so if stat fails the entry gets mode 0644 and mtime 0.
        struct stat st {};
        ::stat(source.c_str(), &st);
        // Any execute bit gives 0755, otherwise 0644. For example 0700 becomes 0755 and 0640
        // becomes 0644.
        unsigned mode = (st.st_mode & 0111) ? 0755 : 0644;
        if (!add(std::string(kFilesPrefix) + name, data.str(), mode, st.st_mtime))
            return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "write failed");
    }
    // Closing flushes the compressor and the tar end, so its failure means the archive is
    // incomplete.
    if (archive_write_close(a.get()) != ARCHIVE_OK) return fail("cannot finish the archive");
    return true;
}

}  // namespace win::package
