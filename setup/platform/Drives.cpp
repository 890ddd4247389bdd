/*
 * Builds the drive table behind the Win32 drive calls and answers type and free-space queries from
 * it. Drives() rebuilds the table on every call: from drives.conf below the root setting, else as
 * the single /opt drive of the Linux layout, else from /proc/self/mounts. FindDrive, DriveOfPath
 * and the exported functions all go through it, so a change to the configuration shows up on the
 * next call. Free space comes from a drive's configured free= and size= values, or else from
 * statvfs on its mount point or on the nearest existing folder above its directory. DriveDirectory
 * creates a drive's folder below the root when it is first asked for.
 */
#include "Drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <sstream>
#include <string>

#include "PlatformInternal.h"
#include "PlatformRoot.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// Digits with an optional one-letter binary unit: "4G" gives 4 << 30 = 4294967296 and "512" gives
// 512. "4GB" fails because the unit must be a single letter, and so does "K", which has no digits.
std::optional<ULONGLONG> ParseSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return std::nullopt;
    std::string unit(end);
    int shift = 0;
    if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (unit == "T" || unit == "t") shift = 40;
    else if (!unit.empty()) return std::nullopt;
    return static_cast<ULONGLONG>(value) << shift;
}

// The matching index is the DRIVE_ value itself: "fixed" is at index 3, which equals DRIVE_FIXED.
// Matching is case-sensitive.
std::optional<UINT> ParseType(const std::string& word) {
    static const char* names[] = {"unknown", "noroot",  "removable", "fixed",
                                  "remote",  "cdrom",   "ramdisk"};
    for (UINT i = 0; i < 7; ++i)
        if (word == names[i]) return i;
    return std::nullopt;
}

// "C:\", "C:", "C:/..." -> 'C'; 0 when the text names no drive.
wchar_t LetterOf(LPCWSTR root) {
    // The letter is upper-cased because table letters are stored upper-case, so "c:\foo" finds
    // drive C.
    if (!root || !root[0] || root[1] != L':' || !std::iswalpha(static_cast<wint_t>(root[0])))
        return 0;
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(root[0])));
}

std::optional<DriveInfo> DriveOfPath(LPCWSTR path) {
    if (!path) return std::nullopt;
    // Only the leading "X:" of the path counts: "D:\a\b" looks up drive D, even when a\b does not
    // exist.
    if (wchar_t letter = LetterOf(path)) return FindDrive(letter);
    return std::nullopt;
}

// Climbs until something exists: for /a/b/c where only /a exists, the result is /a. The loop stops
// at the root path because the parent of "/" is "/". An empty path comes back empty.
fs::path ExistingAncestor(fs::path p) {
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p;
}

BOOL FreeSpace(const DriveInfo& drive, ULONGLONG* freeToCaller, ULONGLONG* total,
               ULONGLONG* totalFree) {
    if (drive.noMedia) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    struct statvfs st {};
    // A drive from drives.conf has no mount point, and its directory may not have been created
    // yet, so the nearest existing ancestor is probed.
    fs::path probe = drive.mountPoint.empty() ? ExistingAncestor(drive.directory) : drive.mountPoint;
    bool haveFs = ::statvfs(probe.c_str(), &st) == 0;
    // The call fails only when neither a configured free= value nor statvfs can supply a figure.
    if (!drive.freeBytes && !haveFs) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // With free= configured, the free space for the caller and the total free space are the same
    // figure.
    ULONGLONG freeAll = drive.freeBytes
                            ? *drive.freeBytes
                            : static_cast<ULONGLONG>(st.f_bfree) * st.f_frsize;
    ULONGLONG freeUser = drive.freeBytes
                             ? *drive.freeBytes
                             : static_cast<ULONGLONG>(st.f_bavail) * st.f_frsize;
    // With free= but no size=, the total is twice the free space: free=10G reports a 20 GiB drive.
    ULONGLONG size = drive.totalBytes ? *drive.totalBytes
                     : drive.freeBytes ? *drive.freeBytes * 2
                                       : static_cast<ULONGLONG>(st.f_blocks) * st.f_frsize;
    if (freeToCaller) *freeToCaller = freeUser;
    if (total) *total = size;
    if (totalFree) *totalFree = freeAll;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// /proc/self/mounts writes some characters as a backslash and three octal digits:
// "/mnt/my\040disk" decodes to "/mnt/my disk".
std::string DecodeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool Removable(const std::string& device) {
    // /dev/sdb1 -> /sys/block/sdb/removable
    if (device.rfind("/dev/", 0) != 0) return false;
    // Trailing digits are dropped to get from a partition to its disk: sdb1 becomes sdb. A missing
    // sysfs file counts as not removable.
    std::string name = device.substr(5);
    while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
    auto text = detail::ReadFile("/sys/block/" + name + "/removable");
    return text && !text->empty() && (*text)[0] == '1';
}

// Returns nothing for pseudo file systems, so they never get a letter.
std::optional<UINT> MountType(const std::string& device, const std::string& fsType,
                              const std::string& mountPoint) {
    static const char* pseudo[] = {"proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup",
                                   "cgroup2", "securityfs", "debugfs", "tracefs", "configfs",
                                   "fusectl", "mqueue", "hugetlbfs", "pstore", "bpf", "autofs",
                                   "binfmt_misc", "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs",
                                   "ramfs", "squashfs", "fuse.portal", "fuse.gvfsd-fuse"};
    for (const char* p : pseudo)
        if (fsType == p) return std::nullopt;
    // An overlay counts only as the root file system.
    if (fsType == "overlay" && mountPoint != "/") return std::nullopt;
    if (fsType == "nfs" || fsType == "nfs4" || fsType == "cifs" || fsType == "smb3" ||
        fsType == "fuse.sshfs" || fsType == "9p")
        return DRIVE_REMOTE;
    if (fsType == "iso9660" || fsType == "udf") return DRIVE_CDROM;
    if (Removable(device)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// The mounted file systems as drives: C: holds the root setting's directory,
// the others follow in the order of their mount points.
std::vector<DriveInfo> MountedDrives(const fs::path& root) {
    struct Mount {
        std::string point;
        UINT type;
    };
    std::vector<Mount> mounts;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string device, point, fsType;
        if (!(words >> device >> point >> fsType)) continue;
        point = DecodeMountField(point);
        auto type = MountType(device, fsType, point);
        if (!type) continue;
        // A later mount on the same point hides the earlier one, so only the later mount's type is
        // kept, at the end of the list.
        std::erase_if(mounts, [&](const Mount& m) { return m.point == point; });
        mounts.push_back({point, *type});
    }
    // The mount holding the root: the longest mount point that is a prefix of it.
    std::error_code ec;
    // The root may not exist yet. Its nearest existing ancestor is canonicalised so that symbolic
    // links resolve the same way in the root's path and in the mount points.
    fs::path probe = ExistingAncestor(fs::absolute(root, ec));
    std::string rootText = fs::weakly_canonical(probe, ec).string();
    std::size_t system = mounts.size();
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const auto& p = mounts[i].point;
        // Appending "/" to the mount point keeps /mnt/a from holding /mnt/ab. "/" holds every
        // path.
        bool holds = p == "/" || rootText == p || rootText.rfind(p + "/", 0) == 0;
        // The longest holding mount point wins: with "/" and "/home" mounted, a root of /home/u/x
        // picks /home.
        if (holds && (system == mounts.size() || p.size() > mounts[system].point.size())) system = i;
    }
    std::vector<DriveInfo> drives;
    auto add = [&](const Mount& m, wchar_t letter) {
        DriveInfo d;
        d.letter = letter;
        d.type = m.type;
        // The directory stays below the root; the mount supplies only the drive's type and free
        // space.
        d.directory = root / "drives" / std::string(1, static_cast<char>(letter));
        d.mountPoint = m.point;
        drives.push_back(d);
    };
    if (system < mounts.size()) add(mounts[system], L'C');
    std::vector<Mount> rest;
    for (std::size_t i = 0; i < mounts.size(); ++i)
        if (i != system) rest.push_back(mounts[i]);
    std::sort(rest.begin(), rest.end(), [](const Mount& a, const Mount& b) { return a.point < b.point; });
    wchar_t letter = L'D';
    for (const auto& m : rest) {
        // Letters run from D to Y, 22 drives at most, because Z stands for the host's "/".
        if (letter > L'Y') break;
        add(m, letter++);
    }
    // When no mount qualifies, a single fixed C: is used, with no mount point and no configured
    // sizes.
    if (drives.empty())
        drives.push_back(DriveInfo{L'C', DRIVE_FIXED, std::nullopt, std::nullopt,
                                   root / "drives" / "C", false, {}});
    return drives;
}

}  // namespace

std::vector<DriveInfo> Drives() {
    std::vector<DriveInfo> drives;
    fs::path root = Settings().root;
    std::ifstream in(root / "drives.conf");
    // The drive keeps the default letter C and the fixed type.
    if (!in && Settings().linuxLayout) {
        // Programs go to /opt on Linux: that is the one drive.
        DriveInfo c;
        c.directory = SystemPath("/opt");
        c.lowerCaseFolders = true;
        return {c};
    }
    if (!in) return MountedDrives(root);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string letter, type;
        if (!(words >> letter >> type)) continue;
        // Accepts both "C:" and "C".
        if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
        if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) continue;
        auto t = ParseType(type);
        if (!t) continue;
        DriveInfo d;
        d.letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter[0])));
        d.type = *t;
        d.directory = root / "drives" / std::string(1, static_cast<char>(d.letter));
        std::string word;
        while (words >> word) {
            // A size that does not parse leaves the value empty, so the statvfs figure is used
            // instead. Words that are not recognised are ignored.
            if (word.rfind("free=", 0) == 0) d.freeBytes = ParseSize(word.substr(5));
            else if (word.rfind("size=", 0) == 0) d.totalBytes = ParseSize(word.substr(5));
            else if (word.rfind("path=", 0) == 0) {
                fs::path dir = word.substr(5);
                // A relative path= is taken below the root setting.
                d.directory = dir.is_relative() ? root / dir : dir;
            }
            else if (word == "nomedia") d.noMedia = true;
        }
        // A later line for the same letter replaces the earlier one.
        std::erase_if(drives, [&](const DriveInfo& o) { return o.letter == d.letter; });
        drives.push_back(d);
    }
    // The table is sorted by letter, whatever order the file's lines are in.
    std::sort(drives.begin(), drives.end(),
              [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
    return drives;
}

// Every lookup reads the table again, from drives.conf or from the mounts.
std::optional<DriveInfo> FindDrive(wchar_t letter) {
    for (auto& d : Drives())
        if (d.letter == letter) return d;
    return std::nullopt;
}

std::optional<fs::path> DriveDirectory(wchar_t letter) {
    auto drive = FindDrive(letter);
    if (!drive) {
        // Z: maps to the host's "/" only when the table does not list it.
        if (letter == L'Z') return fs::path("/");
        return std::nullopt;
    }
    RootFile("drives");  // the root first, with its own mode
    // A nomedia drive's folder is not created, but its path is still returned.
    if (!drive->noMedia) detail::MakeDirectories(drive->directory, 0755);
    return drive->directory;
}

// With drives C and D, the string is "C:\" NUL "D:\" NUL, which is 8 characters. A buffer of at
// least 9 receives it, the extra NUL ends the list, and 8 is returned.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
    std::wstring all;
    for (const auto& d : Drives()) {
        all += d.letter;
        all += L":\\";
        all += L'\0';
    }
    auto length = static_cast<DWORD>(all.size());
    // A null or short buffer gets back the size needed, counting the final NUL.
    if (!buffer || bufferLength < length + 1) return length + 1;
    std::copy(all.begin(), all.end(), buffer);
    buffer[length] = L'\0';
    return length;
}

UINT GetDriveTypeW(LPCWSTR rootPath) {
    // A path with no drive letter, or a letter that is not in the table (an unlisted Z: included),
    // gives DRIVE_NO_ROOT_DIR.
    if (!rootPath) return DRIVE_NO_ROOT_DIR;
    auto drive = DriveOfPath(rootPath);
    if (!drive) return DRIVE_NO_ROOT_DIR;
    return drive->type;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    auto drive = DriveOfPath(directory);
    if (!drive) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The three values go into locals first, so any of the caller's pointers may be null.
    ULONGLONG a = 0, b = 0, c = 0;
    if (!FreeSpace(*drive, &a, &b, &c)) return FALSE;
    if (freeToCaller) freeToCaller->QuadPart = a;
    if (total) total->QuadPart = b;
    if (totalFree) totalFree->QuadPart = c;
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    if (!directory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The narrow path is read as UTF-8.
    std::wstring wide = FromUtf8(directory);
    return GetDiskFreeSpaceExW(wide.c_str(), freeToCaller, total, totalFree);
}

BOOL GetDiskFreeSpaceA(LPCSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters) {
    ULARGE_INTEGER total{}, totalFree{};
    if (!GetDiskFreeSpaceExA(rootPath, nullptr, &total, &totalFree)) return FALSE;
    // The geometry is fixed at 8 sectors of 512 bytes, a 4096-byte cluster: 20 GiB is 21474836480
    // / 4096 = 5242880 clusters.
    constexpr ULONGLONG cluster = 4096;
    // Counts above 0xFFFFFFFF clusters, about 16 TiB, are capped to fit a DWORD.
    auto clamp = [](ULONGLONG v) { return static_cast<DWORD>(std::min<ULONGLONG>(v, 0xFFFFFFFF)); };
    if (sectorsPerCluster) *sectorsPerCluster = 8;
    if (bytesPerSector) *bytesPerSector = 512;
    if (freeClusters) *freeClusters = clamp(totalFree.QuadPart / cluster);
    if (totalClusters) *totalClusters = clamp(total.QuadPart / cluster);
    return TRUE;
}

}  // namespace win
