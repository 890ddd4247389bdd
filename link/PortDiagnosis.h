#pragma once
// What a user needs to recognise a port and to fix one that will not open:
// the device behind it, the USB adapter's own description, and for a failed
// open the system's reason with the remedy (the group to join, the program
// that holds the port).

#include <QString>
#include <vector>

namespace comlink {

enum class OpenFailure { Missing, Permission, Busy, Other };

// The device behind a port number, as the system knows it.
struct PortInfo {
    QString device;        // links resolved: "/dev/ttyUSB0", "/dev/pts/3"
    QString description;   // USB adapters: the product ("FT230X Basic UART")
    QString manufacturer;
    QString serialNumber;
    bool isTovrin = false;  // the adapter behind the Tovrin's link (/dev/tovrin)
};

// The device a path leads to, links resolved; the path itself when it leads nowhere.
QString ResolvedDevice(const QString& path);

// "/dev/ttyUSB0 - FT230X Basic UART, serial number A10K3QZ8 - the Tovrin's adapter"
QString DescribePort(const PortInfo& info);

struct PortHolder {
    long long pid = 0;
    QString command;  // from /proc/PID/comm; empty when unknown
};
// The processes that hold the device behind `path` open or locked, under
// whatever name: the lock files serial programs leave (LCK..ttyUSB0 and the
// like) and the open files in /proc. The master end of a pseudo-terminal
// does not count: that is the device's other side.
std::vector<PortHolder> PortHolders(const QString& path);

struct OpenDiagnosis {
    OpenFailure kind = OpenFailure::Other;
    QString device;  // links resolved where possible
    QString reason;  // the system's words ("Permission denied")
    QString fix;     // what the user can do; may be empty
};
// Why `path` could not be opened, judged as the calling process sees it.
// `systemReason` is what the serial library said; `deniedOrLocked` is true
// when it reported an access or lock problem.
OpenDiagnosis DiagnoseOpenFailure(const QString& path, const QString& systemReason,
                                  bool deniedOrLocked);

// "In use" for `path`, naming `holders`.
OpenDiagnosis BusyDiagnosis(const QString& path, const std::vector<PortHolder>& holders);

// One paragraph for a message box: "<device>: <reason>.\r\n<fix>".
QString ExplainOpenFailure(const OpenDiagnosis& d);
// The paragraph for "no port could be opened": failures with the same reason
// and remedy share one line of devices; with none, `noneFound` is used.
QString ExplainNoPorts(const std::vector<OpenDiagnosis>& failures, const QString& noneFound);

}  // namespace comlink
