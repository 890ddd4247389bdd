#pragma once
// Logical drives, their types and free space.
//
// The drive table is <root>/drives.conf, one drive a line, '#' starts a comment:
//   <letter> <type> [free=<size>] [size=<size>] [path=<host directory>] [nomedia]
// type: unknown, noroot, removable, fixed, remote, cdrom, ramdisk (DRIVE_ values
// 0..6); sizes in bytes or with K, M, G, T (binary multiples). A drive without
// path= lives in <root>/drives/<letter>/ (created on first use). Without free=
// the free space is that of the host file system holding the drive's directory
// (all free blocks, not the caller's quota). A "nomedia" drive fails every
// free-space query (an empty card reader or CD drive).
// Without drives.conf the drives are the mounted file systems (/proc/self/mounts,
// pseudo file systems left out): C: is the one holding the root setting, D:, E:
// ... the others by mount point; network file systems are DRIVE_REMOTE, iso9660
// and udf DRIVE_CDROM, those on a removable block device DRIVE_REMOVABLE, the
// rest DRIVE_FIXED; free space is the mounted file system's. Their directories
// are still <root>/drives/<letter>/, so whatever is installed stays below the root.
// In the Linux layout (PlatformRoot.h) without drives.conf there is one drive,
// C:, fixed, at <systemRoot>/opt, whose new folders get lower-case names.
// Z: stands for the host's "/" in paths (see HostPath) but is listed only when
// drives.conf names it.

#include <filesystem>
#include <optional>
#include <vector>

#include "Win32.h"

namespace win {

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

// "C:\" "\0" "D:\" "\0" ... "\0". Returns the length without the final NUL, or
// the size needed (with it) when the buffer is too small.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);
UINT GetDriveTypeW(LPCWSTR rootPath);
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
// Reports clusters of 8 sectors of 512 bytes.
BOOL GetDiskFreeSpaceA(LPCSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters);

// The drive table as the stand-ins see it.
struct DriveInfo {
    wchar_t letter = L'C';
    UINT type = DRIVE_FIXED;
    std::optional<ULONGLONG> freeBytes;
    std::optional<ULONGLONG> totalBytes;
    std::filesystem::path directory;
    bool noMedia = false;
    std::filesystem::path mountPoint;  // the mounted file system it stands for, if any
    bool lowerCaseFolders = false;     // folders made on it get lower-case names
};
std::vector<DriveInfo> Drives();
std::optional<DriveInfo> FindDrive(wchar_t letter);
// The drive's directory, created on first use; the host "/" for an unlisted Z:.
std::optional<std::filesystem::path> DriveDirectory(wchar_t letter);

}  // namespace win
