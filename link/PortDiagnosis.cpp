/*
 * Explains why a serial port could not be opened and what the user can do about it.
 * DiagnoseOpenFailure checks in turn whether the path exists, whether this process may read and
 * write it, and, when the caller saw a denial or a lock, who holds it; each case fills an
 * OpenDiagnosis with a kind, a reason and a fix line. PortHolders finds holders from uucp-style
 * lock files and by scanning every process's open descriptors under /proc. ExplainOpenFailure and
 * ExplainNoPorts turn diagnoses into text, the latter merging ports that share a reason and fix.
 */
#include "PortDiagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace comlink {

namespace {

QString SystemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString CommandOf(long long pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

// Signal 0 sends nothing and only tests the process; EPERM means it exists under another user, so
// it counts as alive. A pid of 0 from an unreadable or non-numeric lock file never is.
bool Alive(long long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The directories and the naming that serial programs (Qt's serial port,
// minicom, the uucp tools) use for their lock files.
const QStringList& LockDirs() {
    static const QStringList dirs = {"/var/lock",          "/etc/locks", "/var/spool/locks",
                                     "/var/spool/uucp",    "/tmp",       "/var/tmp",
                                     "/var/lock/lockdev",  "/run/lock"};
    return dirs;
}

QString LockName(QString path) {
    // Example: /dev/ttyUSB0 gives LCK..ttyUSB0, and /dev/serial/by-id/x gives LCK..serial_by-id_x.
    if (path.startsWith(QLatin1String("/dev/"))) path = path.mid(5);
    return QStringLiteral("LCK..") + path.replace(QLatin1Char('/'), QLatin1Char('_'));
}

// The first number in a lock file: its owner's process id (text or 4-byte binary
// in very old tools; only the text form is read).
long long LockOwner(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // Only the first 64 bytes are read, then trimmed; the leading digits are the pid, so "
    // 1234\n" gives 1234 and text with no leading digit gives 0.
    const QByteArray head = f.read(64).trimmed();
    qsizetype end = 0;
    while (end < head.size() && head[end] >= '0' && head[end] <= '9') ++end;
    return head.left(end).toLongLong();
}

struct GroupInfo {
    QString name;
    bool memberOnRecord = false;  // listed in the group database for this user
};

GroupInfo GroupOf(gid_t gid) {
    GroupInfo g;
    if (const group* gr = ::getgrgid(gid)) g.name = QString::fromLocal8Bit(gr->gr_name);
    else g.name = QString::number(gid);
    // Membership is checked in the group database for the effective user, not in the process's
    // current groups; PermissionFix uses the difference to tell a stale session from a user
    // outside the group.
    if (const passwd* pw = ::getpwuid(::geteuid())) {
        // getgrouplist fails when 64 slots are too few and writes the needed count into n; the
        // list is fetched again at that size, and the final resize trims to the count actually
        // returned.
        int n = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
            groups.resize(static_cast<std::size_t>(n));
            ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n);
        }
        groups.resize(static_cast<std::size_t>(std::max(n, 0)));
        g.memberOnRecord = std::find(groups.begin(), groups.end(), gid) != groups.end();
    }
    return g;
}

QString PermissionFix(const QString& device) {
    struct stat st{};
    if (::stat(device.toLocal8Bit().constData(), &st) != 0) return {};
    // The group only helps when it has both read and write and is not group 0; otherwise joining
    // it would not help, so the fix points to the udev rule instead.
    const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP) && st.st_gid != 0;
    const GroupInfo group = GroupOf(st.st_gid);
    if (!groupMayUse) {
        QString owner = QString::number(st.st_uid);
        if (const passwd* pw = ::getpwuid(st.st_uid)) owner = QString::fromLocal8Bit(pw->pw_name);
        return QStringLiteral(
                   "Only \"%1\" may open it (group \"%2\", mode %3). Install the Tovrin's udev "
                   "rule, then plug the adapter in again.")
            .arg(owner, group.name)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    // Listed in the group yet still denied: the running session's groups were set before the
    // change.
    if (group.memberOnRecord)
        return QStringLiteral(
                   "You were added to the group \"%1\" after this session began: log out and in "
                   "again.")
            .arg(group.name);
    // Lines within these messages are separated by CR LF, as ExplainOpenFailure does.
    return QStringLiteral(
               "The port belongs to the group \"%1\". Join it with\r\n    sudo usermod -aG %1 "
               "$USER\r\nthen log out and in again.")
        .arg(group.name);
}

QString BusyFix(const std::vector<PortHolder>& holders) {
    if (holders.empty()) return QStringLiteral("It is in use by another program. Close that program and try again.");
    QStringList who;
    for (const auto& h : holders)
        who << (h.command.isEmpty() ? QStringLiteral("PID %1").arg(h.pid)
                                    : QStringLiteral("%1 (PID %2)").arg(h.command).arg(h.pid));
    return QStringLiteral("It is in use by %1. Close that program and try again.")
        .arg(who.join(QStringLiteral(", ")));
}

}  // namespace

QString ResolvedDevice(const QString& path) {
    // canonicalFilePath follows every link and is empty when the target does not exist; the path
    // is then kept as given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString DescribePort(const PortInfo& info) {
    QString text = info.device;
    QString adapter = info.description.isEmpty() ? info.manufacturer : info.description;
    if (!info.serialNumber.isEmpty())
        adapter += (adapter.isEmpty() ? QString() : QStringLiteral(", ")) +
                   QStringLiteral("serial number ") + info.serialNumber;
    // Example: /dev/ttyUSB0 with description X and serial number 12 gives "/dev/ttyUSB0 – X,
    // serial number 12"; a description is preferred to the manufacturer.
    if (!adapter.isEmpty()) text += QStringLiteral(" \u2013 ") + adapter;
    if (info.isTovrin) text += QStringLiteral(" \u2013 the Tovrin's adapter");
    return text;
}

std::vector<PortHolder> PortHolders(const QString& path) {
    std::vector<PortHolder> out;
    // Each pid is kept once, in the order found: lock-file owners first, then the /proc matches.
    auto add = [&](long long pid) {
        for (const auto& h : out)
            if (h.pid == pid) return;
        out.push_back({pid, CommandOf(pid)});
    };
    const QString device = ResolvedDevice(path);
    // Both the name used and the resolved device are looked up, since another program may have
    // locked the port under either.
    QStringList names = {LockName(path)};
    if (device != path) names << LockName(device);
    for (const QString& dir : LockDirs())
        for (const QString& name : names) {
            const long long pid = LockOwner(dir + QLatin1Char('/') + name);
            if (Alive(pid)) add(pid);
        }

    // Open files are compared by what they are, not by the name they were
    // opened under: a link, a bind mount and the device itself are one port.
    struct stat dev{};
    if (::stat(device.toLocal8Bit().constData(), &dev) != 0) return out;
    // Majors 136 to 143 are pseudo-terminal slaves; their index is (major − 136) × 256 + minor,
    // e.g. major 137, minor 2 gives 258.
    const bool isPty = S_ISCHR(dev.st_mode) && major(dev.st_rdev) >= 136 && major(dev.st_rdev) <= 143;
    const long long ptyIndex =
        isPty ? (static_cast<long long>(major(dev.st_rdev)) - 136) * 256 + minor(dev.st_rdev) : -1;
    auto sameDevice = [&](const struct stat& st) {
        if (st.st_dev == dev.st_dev && st.st_ino == dev.st_ino) return true;
        // Another node for the same hardware; pseudo-terminals of separate
        // instances share numbers, so for them only the inode counts.
        return !isPty && S_ISCHR(st.st_mode) && S_ISCHR(dev.st_mode) && st.st_rdev == dev.st_rdev;
    };
    // The master side of a pseudo-terminal is the device's other end (a
    // simulator), not a program competing for the port.
    auto holdsMaster = [&](const QString& fdinfo) {
        QFile f(fdinfo);
        if (!f.open(QIODevice::ReadOnly)) return false;
        // The fdinfo of a /dev/ptmx descriptor has a tty-index line naming its slave; only an
        // index equal to this port's counts as its master.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("tty-index:")) return line.mid(10).trimmed().toLongLong() == ptyIndex;
        return false;
    };

    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // Only the numeric entries of /proc are processes.
        const long long pid = entry.toLongLong(&numeric);
        if (!numeric) continue;
        const QString fdDir = proc.filePath(entry + QStringLiteral("/fd"));
        // The fd entries are links to devices, sockets and pipes, which QDir lists only with
        // System; for another user's process the listing is empty and that process is passed over.
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        bool holds = false, master = false;
        for (const QString& fd : fds) {
            const QString link = fdDir + QLatin1Char('/') + fd;
            const QString target = QFileInfo(link).symLinkTarget();
            if (!target.startsWith(QLatin1Char('/'))) continue;  // sockets, pipes
            struct stat st{};
            // stat on the fd link follows it to the open file itself, so the port matches whatever
            // name it was opened under.
            if (::stat(link.toLocal8Bit().constData(), &st) != 0) continue;
            if (sameDevice(st)) holds = true;
            else if (isPty && S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2))
                master = master || holdsMaster(proc.filePath(entry + QStringLiteral("/fdinfo/") + fd));
        }
        // A process that holds the slave and also this pty's master is the port's other end, so it
        // is left out.
        if (holds && !master) add(pid);
    }
    return out;
}

OpenDiagnosis BusyDiagnosis(const QString& path, const std::vector<PortHolder>& holders) {
    OpenDiagnosis d;
    d.kind = OpenFailure::Busy;
    d.device = ResolvedDevice(path);
    // The reason is the system's EBUSY text, whatever error the caller actually saw.
    d.reason = SystemText(EBUSY);
    d.fix = BusyFix(holders);
    return d;
}

OpenDiagnosis DiagnoseOpenFailure(const QString& path, const QString& systemReason,
                                  bool deniedOrLocked) {
    OpenDiagnosis d;
    d.device = ResolvedDevice(path);
    const QByteArray local = path.toLocal8Bit();
    struct stat st{};
    // The checks run in order and the first that applies decides: missing, then no access, then
    // busy, else the caller's own reason with no fix.
    if (::stat(local.constData(), &st) != 0) {
        d.kind = OpenFailure::Missing;
        d.reason = SystemText(errno);
        d.fix = QStringLiteral("Plug the Tovrin in and turn it on.");
        return d;
    }
    // AT_EACCESS tests with the effective ids, as this process's own open would be checked.
    if (::faccessat(AT_FDCWD, local.constData(), R_OK | W_OK, AT_EACCESS) != 0) {
        d.kind = OpenFailure::Permission;
        d.reason = SystemText(errno);
        d.fix = PermissionFix(d.device);
        return d;
    }
    // Holders are searched only when the caller reported a denial or lock and access itself is
    // allowed.
    if (deniedOrLocked) {
        return BusyDiagnosis(path, PortHolders(path));
    }
    d.kind = OpenFailure::Other;
    d.reason = systemReason;
    return d;
}

QString ExplainOpenFailure(const OpenDiagnosis& d) {
    QString text = d.device + QStringLiteral(": ") + d.reason + QLatin1Char('.');
    // A diagnosis with no fix, such as the Other kind, stays on one line.
    if (!d.fix.isEmpty()) text += QStringLiteral("\r\n") + d.fix;
    return text;
}

QString ExplainNoPorts(const std::vector<OpenDiagnosis>& failures, const QString& noneFound) {
    // With no failures recorded, the caller's own text for an empty scan is returned unchanged.
    if (failures.empty()) return noneFound;
    struct Group {
        QStringList devices;
        // Points into failures, which stays alive and unchanged for the whole function.
        const OpenDiagnosis* first;
    };
    std::vector<Group> groups;
    for (const auto& f : failures) {
        // Failures group by equal reason and fix in first-seen order; e.g. two ports denied for
        // the same group become one line "/dev/ttyUSB0, /dev/ttyUSB1: Permission denied." followed
        // by one fix.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.first->reason == f.reason && g.first->fix == f.fix;
        });
        if (it == groups.end()) groups.push_back({{f.device}, &f});
        else it->devices << f.device;
    }
    QStringList parts;
    for (const auto& g : groups) {
        OpenDiagnosis shared = *g.first;
        shared.device = g.devices.join(QStringLiteral(", "));
        parts << ExplainOpenFailure(shared);
    }
    return parts.join(QStringLiteral("\r\n"));
}

}  // namespace comlink
