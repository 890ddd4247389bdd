#pragma once
// The Windows Installer: installs a package (see Package.h) and reports to an
// external user-interface handler with the messages and text formats of the
// real one, so that Setup's handler parses what it would parse on Windows.
//
// MsiInstallProductW(package, properties) runs synchronously on the caller's
// thread and calls the handler on it. Between files (and while the optional
// slow-down, PlatformSettings::msiFileDelayMs per file, passes) it runs the
// message pump (MessagePump.h), so the user interface stays live and a Cancel
// click is handled during the installation. Every message and the handler's
// answer are also appended to <root>/msi.log.
//
// Messages, in order (type = INSTALLMESSAGE_x | flags; texts exactly as shown;
// hh:mm:ss is the local time; no trailing blanks):
//   INITIALIZE      ""
//   COMMONDATA      "1: 0 2: 1033 3: 1252"                 language, code page
//   COMMONDATA      "1: 1 2: <ProductName>"                caption
//   COMMONDATA      "1: 2 2: 1"                            cancel button shown
//   ACTIONSTART     "Action hh:mm:ss: INSTALL. "
//   ACTIONSTART     "Action hh:mm:ss: CostInitialize. Computing space requirements"
//   ACTIONSTART     "Action hh:mm:ss: FileCost. Computing space requirements"
//   ACTIONSTART     "Action hh:mm:ss: CostFinalize. Computing space requirements"
//   ACTIONSTART     "Action hh:mm:ss: InstallValidate. Validating install"
//   ACTIONSTART     "Action hh:mm:ss: InstallInitialize. "
//   PROGRESS        "1: 0 2: <total ticks> 3: 0 4: 0"      reset, forward
//   ACTIONSTART     "Action hh:mm:ss: ProcessComponents. Updating component registration"
//   ACTIONSTART     "Action hh:mm:ss: InstallFiles. Copying new files"
//   PROGRESS        "1: 1 2: 0 3: 0 4: 0"                  action info
//   per file:
//     ACTIONDATA    "File: <name>,  Directory: <dir>\,  Size: <bytes>"
//     PROGRESS      "1: 2 2: <bytes> 3: 0 4: 0"            per 64 KiB written
//   ACTIONSTART     "Action hh:mm:ss: WriteRegistryValues. Writing system registry values"
//   per value:
//     ACTIONDATA    "Key: \<key without hive>, Name: <name>, Value: <value>"
//     PROGRESS      "1: 2 2: 4096 3: 0 4: 0"
//   ACTIONSTART     "Action hh:mm:ss: CreateShortcuts. Creating shortcuts"
//     ACTIONDATA    "Shortcut: <name>"  + PROGRESS 4096 (per shortcut)
//   ACTIONSTART     "Action hh:mm:ss: RegisterProduct. Registering product"
//     ACTIONDATA    "<ProductCode>"     + PROGRESS 4096 (per Uninstall value)
//   ACTIONSTART     "Action hh:mm:ss: PublishFeatures. Publishing Product Features"
//     ACTIONDATA    "Feature: <feature>" + PROGRESS 4096
//   ACTIONSTART     "Action hh:mm:ss: PublishProduct. Publishing product information"
//   ACTIONSTART     "Action hh:mm:ss: InstallFinalize. "
//   INFO            "Product: <ProductName> -- Installation completed successfully."
//   TERMINATE       ""
// The total is the sum of all reports, so the bar ends at exactly 100 %.
//
// Cancelling: IDCANCEL from the handler for an ACTIONSTART, ACTIONDATA or PROGRESS
// message stops the installation and rolls back:
//   COMMONDATA "1: 2 2: 0", ACTIONSTART "Action hh:mm:ss: Rollback. Rolling back action:",
//   PROGRESS "1: 0 2: <ticks done> 3: 1 4: 0" (reset, backward), then per undone
//   step its ACTIONDATA text and PROGRESS "1: 2 2: <ticks> 3: 0 4: 0" (answers
//   ignored), INFO "Product: <ProductName> -- Installation failed.", TERMINATE;
//   the result is 1602. Files that existed before are restored, new ones,
//   new directories, registry values and shortcuts are removed.
// Errors (ERROR messages with MB_ICONERROR and the buttons shown; IDRETRY retries,
// IDIGNORE skips the step, anything else aborts with rollback and result 1603,
// after a FATALEXIT "Installation ended prematurely because of an error."):
//   "Error 1310. Error writing to file: <path>. Verify that you have access to that directory."  (MB_ABORTRETRYIGNORE)
//   "Error 1406. Could not write value <name> to key \<key>. Verify that you have sufficient access to that key, or contact your support personnel."  (MB_ABORTRETRYIGNORE)
//   "Error 1327. Invalid Drive: <drive>\"  (MB_RETRYCANCEL; before anything was installed)
// OUTOFDISKSPACE "Out of disk space -- Volume: '<X>:'; required space: <n> KB; available
//   space: <m> KB. Free some disk space and retry." (MB_RETRYCANCEL | MB_ICONERROR):
//   IDRETRY checks again, anything else ends with 1603 before anything was installed.
// Before the package is opened (ERROR with MB_OK | MB_ICONERROR, then TERMINATE):
//   1618 another installation runs ("Another installation is already in progress. ...")
//   1619 package missing or unreadable ("This installation package could not be opened. ...")
//   1620 not a valid package ("This installation package could not be opened. Contact ...")
//   1639 bad property syntax ("Invalid command line argument. ...")
// Success gives 0, or 3010 / 1641 when the manifest says Reboot=Required /
// Initiated (1641 also records a restart request, see Restart.h).
// Messages whose kind is not in the handler's filter are not sent (their
// answer counts as 0); without a handler nothing is shown and errors abort.
//
// Properties: PROPERTY=value or PROPERTY="value" ("" inside quotes is one quote),
// separated by blanks. TARGETDIR defaults to the fixed drive with the most free
// space, INSTALLDIR to the manifest's InstallDir; both end with "\".

#include "Win32.h"

namespace win {

using INSTALLUILEVEL = int;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_NOCHANGE = 0;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_DEFAULT = 1;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_NONE = 2;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_BASIC = 3;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_REDUCED = 4;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_FULL = 5;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_SOURCERESONLY = 0x100;

inline constexpr UINT INSTALLMESSAGE_FATALEXIT = 0x00000000;
inline constexpr UINT INSTALLMESSAGE_ERROR = 0x01000000;
inline constexpr UINT INSTALLMESSAGE_WARNING = 0x02000000;
inline constexpr UINT INSTALLMESSAGE_USER = 0x03000000;
inline constexpr UINT INSTALLMESSAGE_INFO = 0x04000000;
inline constexpr UINT INSTALLMESSAGE_FILESINUSE = 0x05000000;
inline constexpr UINT INSTALLMESSAGE_RESOLVESOURCE = 0x06000000;
inline constexpr UINT INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000;
inline constexpr UINT INSTALLMESSAGE_ACTIONSTART = 0x08000000;
inline constexpr UINT INSTALLMESSAGE_ACTIONDATA = 0x09000000;
inline constexpr UINT INSTALLMESSAGE_PROGRESS = 0x0A000000;
inline constexpr UINT INSTALLMESSAGE_COMMONDATA = 0x0B000000;
inline constexpr UINT INSTALLMESSAGE_INITIALIZE = 0x0C000000;
inline constexpr UINT INSTALLMESSAGE_TERMINATE = 0x0D000000;
inline constexpr UINT INSTALLMESSAGE_SHOWDIALOG = 0x0E000000;

// Filter bits: 1 << (message kind >> 24).
inline constexpr DWORD INSTALLLOGMODE_FATALEXIT = 1u << 0;
inline constexpr DWORD INSTALLLOGMODE_ERROR = 1u << 1;
inline constexpr DWORD INSTALLLOGMODE_WARNING = 1u << 2;
inline constexpr DWORD INSTALLLOGMODE_USER = 1u << 3;
inline constexpr DWORD INSTALLLOGMODE_INFO = 1u << 4;
inline constexpr DWORD INSTALLLOGMODE_FILESINUSE = 1u << 5;
inline constexpr DWORD INSTALLLOGMODE_RESOLVESOURCE = 1u << 6;
inline constexpr DWORD INSTALLLOGMODE_OUTOFDISKSPACE = 1u << 7;
inline constexpr DWORD INSTALLLOGMODE_ACTIONSTART = 1u << 8;
inline constexpr DWORD INSTALLLOGMODE_ACTIONDATA = 1u << 9;
inline constexpr DWORD INSTALLLOGMODE_PROGRESS = 1u << 10;
inline constexpr DWORD INSTALLLOGMODE_COMMONDATA = 1u << 11;
inline constexpr DWORD INSTALLLOGMODE_INITIALIZE = 1u << 12;
inline constexpr DWORD INSTALLLOGMODE_TERMINATE = 1u << 13;
inline constexpr DWORD INSTALLLOGMODE_SHOWDIALOG = 1u << 14;

using INSTALLUI_HANDLERW = int (*)(void* context, UINT messageType, LPCWSTR message);

// Stores the level (there is no internal user interface to show); returns the previous one.
INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND* window);
// Returns the previous handler.
INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter,
                                     void* context);
UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine);

}  // namespace win
