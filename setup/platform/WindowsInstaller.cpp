/*
 * Emulates the Windows Installer entry points MsiSetInternalUI, MsiSetExternalUIW and
 * MsiInstallProductW on a Linux host. The two setters store a UI level and an external message
 * handler in file-scope globals, and MsiInstallProductW runs one Installation. Run parses the
 * command-line properties, takes the _MSIExecute mutex, reads the package and fixes TARGETDIR and
 * INSTALLDIR. It then checks free space and installs files, registry values, shortcuts and
 * uninstall values in that order, reporting each step to the handler as action, action-data and
 * progress messages. Every change is journaled as an Op, so a cancel or abort lets Rollback undo
 * the journal in reverse, while success lets Commit drop backups and append the journal to the
 * install manifest.
 */
#include "WindowsInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <vector>

#include "Drives.h"
#include "InstallManifest.h"
#include "MessagePump.h"
#include "NamedMutex.h"
#include "Package.h"
#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "Registry.h"
#include "Restart.h"

namespace fs = std::filesystem;

namespace win {

namespace {

// Set only by MsiSetInternalUI, which is also the only code here that reads it.
INSTALLUILEVEL g_uiLevel = INSTALLUILEVEL_DEFAULT;
// Handler, filter and context are replaced together by MsiSetExternalUIW. Send calls the handler
// only when the filter has the bit for the message's type.
INSTALLUI_HANDLERW g_handler = nullptr;
DWORD g_filter = 0;
void* g_context = nullptr;

// Progress weight of one registry value, one shortcut and the feature step, counted in the same
// units as file bytes so that both add up into one total.
constexpr int kTick = 4096;
// Size of each read from the package and each write to disk. Progress for a file is reported after
// every chunk of this size (65536 bytes).
constexpr std::size_t kChunk = 64 * 1024;

// Name of a message type for the log. The type sits in the top byte of the message kind, so
// INSTALLMESSAGE_ERROR gives index 1 and INSTALLMESSAGE_PROGRESS gives index 10.
const wchar_t* KindName(UINT kind) {
    static const wchar_t* names[] = {L"FATALEXIT",      L"ERROR",       L"WARNING",    L"USER",
                                     L"INFO",           L"FILESINUSE",  L"RESOLVESOURCE",
                                     L"OUTOFDISKSPACE", L"ACTIONSTART", L"ACTIONDATA", L"PROGRESS",
                                     L"COMMONDATA",     L"INITIALIZE",  L"TERMINATE",  L"SHOWDIALOG"};
    UINT i = kind >> 24;
    // The table has 15 names, so any higher type is logged as "?".
    return i < 15 ? names[i] : L"?";
}

// Local wall-clock time as HH:MM:SS, used in the text of action-start messages.
std::wstring Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Wide decimal text of a number, used in log lines and in message fields.
std::wstring Num(long long v) { return std::to_wstring(v); }

// Public properties from the command line; nothing when the syntax is wrong.
std::optional<std::map<std::wstring, std::wstring>> ParseProperties(const std::wstring& line) {
    // Scans NAME=value pairs separated by spaces or tabs. A name uses letters, digits, '_' and
    // '.', and must not start with a digit. A quoted value may hold blanks, and a doubled quote
    // stands for one quote, so A=1 B="x ""y""" gives A → 1 and B → x "y". A later duplicate name
    // overwrites the earlier one, and a blank line gives an empty map.
    std::map<std::wstring, std::wstring> props;
    std::size_t i = 0, n = line.size();
    while (true) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i >= n) break;
        std::size_t start = i;
        while (i < n && (std::iswalnum(static_cast<wint_t>(line[i])) || line[i] == L'_' || line[i] == L'.')) ++i;
        std::wstring name = line.substr(start, i - start);
        // Any token that is not NAME= fails the whole line. For example "/qn" gives an empty name,
        // and "1A=2" starts with a digit.
        if (name.empty() || std::iswdigit(static_cast<wint_t>(name[0])) || i >= n || line[i] != L'=')
            return std::nullopt;
        ++i;
        std::wstring value;
        if (i < n && line[i] == L'"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (line[i] == L'"') {
                    if (i + 1 < n && line[i + 1] == L'"') {
                        value += L'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += line[i++];
            }
            // A quote that is never closed makes the whole line invalid, not just that value.
            if (!closed) return std::nullopt;
        } else {
            while (i < n && line[i] != L' ' && line[i] != L'\t') value += line[i++];
        }
        // An unquoted value may be empty, so "A= B=1" stores A as an empty string.
        props[name] = value;
    }
    return props;
}

// Ensures a trailing separator so that "[TARGETDIR]App" formats to a proper path. An empty
// directory becomes a lone backslash.
std::wstring WithSlash(std::wstring dir) {
    if (dir.empty() || (dir.back() != L'\\' && dir.back() != L'/')) dir += L'\\';
    return dir;
}

// Replaces each [Name] with that property's value. A name with no property is dropped, and a '['
// with no later ']' is copied as is. With TARGETDIR=D:\, the text "[TARGETDIR]App" becomes
// "D:\App".
std::wstring Format(const std::string& text, const std::map<std::wstring, std::wstring>& props) {
    std::wstring in = FromUtf8(text), out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == L'[') {
            auto close = in.find(L']', i);
            if (close != std::wstring::npos) {
                auto it = props.find(in.substr(i + 1, close - i - 1));
                if (it != props.end()) out += it->second;
                i = close;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// Drops the first component but keeps the backslash, so HKEY_LOCAL_MACHINE\SOFTWARE\X becomes
// \SOFTWARE\X. A key with no backslash gives "\".
std::wstring KeyWithoutHive(const std::wstring& key) {
    auto slash = key.find(L'\\');
    return slash == std::wstring::npos ? L"\\" : key.substr(slash);
}

// The installation directory lies below the chosen drive's own directory (in
// the Linux layout /opt), never at its top, on another drive or elsewhere on
// the host: the installer runs as root.
bool InsideTargetDrive(const std::wstring& targetDir, const std::wstring& installDir) {
    // Both paths must start with the same drive letter, ignoring case. After that, the canonical
    // host path of the install directory must lie strictly below the canonical drive directory.
    // With a drive directory /srv/c, the path /srv/c/opt/App passes, /srv/c itself gives "." and
    // fails, and /srv/d/x gives ../d/x and fails.
    if (targetDir.size() < 2 || targetDir[1] != L':' || installDir.size() < 2 || installDir[1] != L':' ||
        std::towupper(static_cast<wint_t>(targetDir[0])) != std::towupper(static_cast<wint_t>(installDir[0])))
        return false;
    auto drive = DriveDirectory(targetDir[0]);
    auto host = HostPath(installDir);
    if (!drive || !host) return false;
    std::error_code ec;
    // weakly_canonical resolves symbolic links in the part that exists, so a link inside the drive
    // that leads elsewhere is judged by where it leads. A drive directory that resolves to the
    // filesystem root is refused outright.
    const fs::path top = fs::weakly_canonical(*drive, ec);
    if (ec || top == top.root_path()) return false;
    const fs::path dir = fs::weakly_canonical(*host, ec);
    if (ec) return false;
    const fs::path rel = dir.lexically_relative(top);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// Shown both for a package that reads as invalid and for an install directory outside the target
// drive. It is also a key of the German table.
constexpr wchar_t kInvalidPackage[] =
    L"This installation package could not be opened. Contact the application vendor to verify "
    L"that this is a valid Windows Installer package.";

// The engine speaks the package language (LANG, a language identifier): German
// for German, English otherwise. %1, %2, %3 stand for the values.
const std::map<std::wstring, std::wstring>& GermanTexts() {
    // Keyed by the exact English text. Tr falls back to English for any text missing here, so an
    // English string passed to Tr must match its key character for character to be translated.
    static const std::map<std::wstring, std::wstring> texts = {
        {L"Another installation is already in progress. Complete that installation before proceeding "
         L"with this install.",
         L"Eine andere Installation wird bereits ausgeführt. Schließen Sie diese Installation ab, bevor "
         L"Sie mit dieser fortfahren."},
        {L"Invalid command line argument. Consult the Windows Installer SDK for detailed command line help.",
         L"Ungültiges Befehlszeilenargument. Ausführliche Hilfe zur Befehlszeile finden Sie im Windows "
         L"Installer SDK."},
        {kInvalidPackage,
         L"Dieses Installationspaket konnte nicht geöffnet werden. Wenden Sie sich an den Hersteller der "
         L"Anwendung, um sicherzustellen, dass es sich um ein gültiges Windows Installer-Paket handelt."},
        {L"This installation package could not be opened. Verify that the package exists and that you "
         L"can access it, or contact the application vendor to verify that this is a valid Windows "
         L"Installer package.",
         L"Dieses Installationspaket konnte nicht geöffnet werden. Stellen Sie sicher, dass das Paket "
         L"existiert und dass Sie darauf zugreifen können, oder wenden Sie sich an den Hersteller der "
         L"Anwendung, um sicherzustellen, dass es sich um ein gültiges Windows Installer-Paket handelt."},
        {L"Error 1327. Invalid Drive: %1", L"Fehler 1327. Ungültiges Laufwerk: %1"},
        {L"Out of disk space -- Volume: '%1'; required space: %2 KB; available space: %3 KB. Free some "
         L"disk space and retry.",
         L"Nicht genügend Speicherplatz -- Volume: '%1'; benötigter Speicherplatz: %2 KB; verfügbarer "
         L"Speicherplatz: %3 KB. Geben Sie Speicherplatz frei, und wiederholen Sie den Vorgang."},
        {L"Error 1310. Error writing to file: %1. Verify that you have access to that directory.",
         L"Fehler 1310. Fehler beim Schreiben in Datei: %1. Stellen Sie sicher, dass Sie auf dieses "
         L"Verzeichnis zugreifen können."},
        {L"Error 1335. The cabinet file required for this installation is corrupt and cannot be used.",
         L"Fehler 1335. Die für diese Installation erforderliche CAB-Datei ist beschädigt und kann nicht "
         L"verwendet werden."},
        {L"Error 1406. Could not write value %1 to key %2. Verify that you have sufficient access to that "
         L"key, or contact your support personnel.",
         L"Fehler 1406. Der Wert %1 konnte nicht in den Schlüssel %2 geschrieben werden. Stellen Sie "
         L"sicher, dass Sie ausreichende Zugriffsrechte für diesen Schlüssel haben, oder wenden Sie sich "
         L"an Ihren Supportmitarbeiter."},
        {L"Installation ended prematurely because of an error.",
         L"Die Installation wurde aufgrund eines Fehlers vorzeitig beendet."},
        {L"Computing space requirements", L"Speicherplatzbedarf wird berechnet"},
        {L"Validating install", L"Installation wird überprüft"},
        {L"Updating component registration", L"Komponentenregistrierung wird aktualisiert"},
        {L"Copying new files", L"Neue Dateien werden kopiert"},
        {L"Writing system registry values", L"Systemregistrierungswerte werden geschrieben"},
        {L"Creating shortcuts", L"Verknüpfungen werden erstellt"},
        {L"Registering product", L"Produkt wird registriert"},
        {L"Publishing Product Features", L"Produktfeatures werden veröffentlicht"},
        {L"Publishing product information", L"Produktinformationen werden veröffentlicht"},
        {L"Rolling back action:", L"Aktion wird rückgängig gemacht:"},
    };
    return texts;
}

// The system's reason for a failed write, in the engine's language.
std::wstring Reason(int error, bool german) {
    // Common write errors have fixed texts in both languages. Any other code falls back to
    // strerror's text whatever the engine's language.
    static const std::map<int, std::pair<const wchar_t*, const wchar_t*>> reasons = {
        {ENOSPC, {L"No space left on device", L"Kein Speicherplatz auf dem Gerät"}},
        {EDQUOT, {L"Disk quota exceeded", L"Der zugewiesene Plattenplatz ist erschöpft"}},
        {EACCES, {L"Permission denied", L"Keine Berechtigung"}},
        {EPERM, {L"Operation not permitted", L"Die Operation ist nicht erlaubt"}},
        {EROFS, {L"Read-only file system", L"Das Dateisystem ist nur lesbar"}},
        {EISDIR, {L"Is a directory", L"Ist ein Verzeichnis"}},
        {ENOTDIR, {L"Not a directory", L"Ist kein Verzeichnis"}},
        {EIO, {L"Input/output error", L"Eingabe-/Ausgabefehler"}},
        {ENAMETOOLONG, {L"File name too long", L"Der Dateiname ist zu lang"}},
        {EFBIG, {L"File too large", L"Die Datei ist zu groß"}},
    };
    if (auto it = reasons.find(error); it != reasons.end()) return german ? it->second.second : it->second.first;
    return FromUtf8(std::strerror(error));
}

// One run of MsiInstallProductW. It holds the properties, the chosen directories, the journal of
// changes and the progress done so far.
class Installation {
public:
    // The log path is first given to detail::AppendFile with no data and mode 0600. The stream is
    // opened for appending only when that call succeeds; otherwise Log writes nothing.
    Installation(std::wstring package, std::wstring commandLine)
        : package_(std::move(package)), commandLine_(std::move(commandLine)) {
        auto logPath = RootFile("msi.log");
        if (!logPath.empty() && detail::AppendFile(logPath, "", 0600)) log_.open(logPath, std::ios::app);
        Log(L"=== MsiInstallProductW(\"" + package_ + L"\", \"" + commandLine_ + L"\")");
    }

    UINT Run();

private:
    // One journaled change. An Op with an empty host records only progress, for a skipped or
    // failed file or a shortcut that produced nothing; Rollback then undoes nothing for it and
    // Commit records nothing.
    struct Op {
        enum Kind { File, Dir, Value, Key, Shortcut } kind;
        fs::path host;
        // Where an existing file was moved aside. Commit deletes it, or Rollback renames it back.
        fs::path backup;
        std::wstring text;
        std::wstring key, name;
        // Empty when the value did not exist before, in which case Rollback deletes it instead of
        // restoring it.
        std::optional<registry::Value> previous;
        // Progress reported for this change. Rollback sends it again so the backward bar returns
        // to zero.
        long long ticks = 0;
        std::string sha256;  // File, Shortcut: what was written
        fs::path target;     // Shortcut that is a link: where it leads
    };

    // Flushed after each line so the log holds every message even if the process ends abruptly.
    void Log(const std::wstring& line) {
        if (log_) log_ << ToUtf8(line) << '\n' << std::flush;
    }
    // The engine's text in the package language, %1.. replaced by the values.
    std::wstring Tr(const std::wstring& english, std::initializer_list<std::wstring> values = {}) const {
        // Picks the German text when the engine speaks German, then puts each value in place of
        // the first %1, %2 and so on. In German, Tr("Error 1327. Invalid Drive: %1", {"E:\"})
        // gives "Fehler 1327. Ungültiges Laufwerk: E:\".
        std::wstring text = english;
        if (german_)
            if (auto it = GermanTexts().find(english); it != GermanTexts().end()) text = it->second;
        int n = 1;
        for (const auto& value : values) {
            const std::wstring mark = L"%" + std::to_wstring(n++);
            if (auto at = text.find(mark); at != std::wstring::npos) text.replace(at, mark.size(), value);
        }
        return text;
    }

    // A filtered message or a missing handler answers 0. Every message is logged either way, with
    // the answer or "(filtered)".
    int Send(UINT kind, UINT flags, const std::wstring& text) {
        int answer = 0;
        // For a progress message the type is 10, so bit 1<<10 must be set in the filter.
        bool sent = g_handler && (g_filter & (1u << (kind >> 24)));
        if (sent) answer = g_handler(g_context, kind | flags, text.c_str());
        wchar_t f[16];
        std::swprintf(f, 16, L"0x%x", flags);
        Log(std::wstring(KindName(kind)) + L" " + f + L" \"" + text + L"\" -> " +
            (sent ? Num(answer) : L"(filtered)"));
        return answer;
    }
    // A message the user may cancel with.
    bool Cancellable(UINT kind, const std::wstring& text) {
        // cancelled_ stays set once any answer is IDCANCEL, so every later Cancellable returns
        // false whatever the handler answers.
        if (Send(kind, 0, text) == IDCANCEL) cancelled_ = true;
        return !cancelled_;
    }
    bool ActionStart(const std::wstring& name, const std::wstring& description) {
        // The text reads "Action HH:MM:SS: Name. Description". An empty description passes through
        // Tr unchanged.
        return Cancellable(INSTALLMESSAGE_ACTIONSTART, L"Action " + Now() + L": " + name + L". " + Tr(description));
    }
    bool Report(long long ticks) {
        // done_ sums every tick reported. Rollback sends it as the length of the backward bar.
        done_ += ticks;
        bool go = Cancellable(INSTALLMESSAGE_PROGRESS, L"1: 2 2: " + Num(ticks) + L" 3: 0 4: 0");
        return go;
    }
    // IDRETRY, IDIGNORE or IDABORT (anything else counts as abort).
    int Error(UINT buttons, const std::wstring& text) {
        // A filtered message (answer 0) or IDCANCEL becomes IDABORT, so without a handler every
        // error aborts.
        int answer = Send(INSTALLMESSAGE_ERROR, buttons | MB_ICONERROR, text);
        return answer == IDRETRY || answer == IDIGNORE ? answer : IDABORT;
    }
    // Each way out of Run ends here, so the handler always gets TERMINATE and the log always gets
    // the result.
    UINT Finish(UINT result) {
        Send(INSTALLMESSAGE_TERMINATE, 0, L"");
        Log(L"=== result " + Num(result));
        return result;
    }
    // For failures before anything was changed: one error box, then terminate, with no rollback
    // and no "Installation failed" line.
    UINT EarlyFailure(UINT result, const std::wstring& text) {
        Send(INSTALLMESSAGE_ERROR, MB_OK | MB_ICONERROR, Tr(text));
        return Finish(result);
    }
    // For failures after the package was read: the handler receives the product's "Installation
    // failed" info line before terminate.
    UINT Failed(UINT result) {
        Send(INSTALLMESSAGE_INFO, 0, L"Product: " + productName_ + L" -- Installation failed.");
        return Finish(result);
    }

    bool InstallFile(const package::FileEntry& file, const package::Reader& read);
    void DesktopIntegration(const fs::path& program, const std::string& icon, const std::string& entry);
    void WriteShortcutFile(const fs::path& path, const std::string& content);
    bool MayWrite(const fs::path& path);
    bool WriteValue(const std::wstring& key, const std::wstring& name, const std::wstring& value,
                    const std::wstring& text);
    bool MakeDirectories(const fs::path& dir);
    UINT Rollback(UINT result);
    void Commit();

    std::wstring package_, commandLine_;
    std::ofstream log_;
    std::wstring productName_;
    std::map<std::wstring, std::wstring> props_;
    std::wstring installDir_;
    std::vector<Op> ops_;
    long long done_ = 0;
    bool cancelled_ = false;
    bool aborted_ = false;
    bool german_ = false;
    std::vector<fs::path> kept_;  // the administrator's files left in place
};

// Walks up from dir, collecting ancestors that do not exist, then creates them top-down. For dir
// /a/b/c with /a present, it creates /a/b and then /a/b/c, journaling each one. A directory that
// already exists adds no Op and returns true.
bool Installation::MakeDirectories(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // Stops at the root, whose parent is itself, so the walk cannot loop.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Created as 0700 so the new directory is private until chmod widens it. Its Op is
        // journaled before chmod, so Rollback removes it even when chmod fails.
        if (::mkdir(it->c_str(), 0700) != 0) return false;
        ops_.push_back(Op{Op::Dir, *it, {}, L"", L"", L"", std::nullopt, 0, {}, {}});
        // 0755 whatever the umask: the driver installer runs from here as root.
        if (::chmod(it->c_str(), 0755) != 0) return false;
    }
    return true;
}

// Buffers the whole file, writes it to a temporary name beside the target, moves any existing file
// aside and renames the temporary file into place. A failed step offers retry, ignore or abort,
// and every outcome journals an Op so Rollback can reverse the progress.
bool Installation::InstallFile(const package::FileEntry& file, const package::Reader& read) {
    std::wstring rel = FromUtf8(file.path);
    for (auto& c : rel)
        if (c == L'/') c = L'\\';
    std::wstring target = installDir_ + rel;
    std::wstring dir = target.substr(0, target.rfind(L'\\') + 1);
    std::wstring name = target.substr(target.rfind(L'\\') + 1);
    std::wstring text = L"File: " + name + L",  Directory: " + dir + L",  Size: " + Num(static_cast<long long>(file.size));
    if (!Cancellable(INSTALLMESSAGE_ACTIONDATA, text)) return false;
    // A positive msiFileDelayMs setting is passed to IdleWithMessages before each file; otherwise
    // PumpMessages runs once.
    if (Settings().msiFileDelayMs > 0)
        IdleWithMessages(static_cast<DWORD>(Settings().msiFileDelayMs));
    else
        PumpMessages();

    // The data can be read once only; keep it for retries.
    std::string data;
    // A size of zero or a wrong size only affects this reservation; the read loop below appends
    // whatever the reader yields until it returns 0.
    data.reserve(static_cast<std::size_t>(file.size));
    std::vector<char> buf(kChunk);
    long n;
    while ((n = read(buf.data(), buf.size())) > 0) data.append(buf.data(), static_cast<std::size_t>(n));
    // A negative read means the package data is damaged. The run aborts with error 1335, and
    // nothing for this file is journaled.
    if (n < 0) {
        Error(MB_OK, Tr(L"Error 1335. The cabinet file required for this installation is corrupt and cannot be used."));
        aborted_ = true;
        return false;
    }

    // Ticks reported for this file so far, over all attempts.
    long long reported = 0;
    // Reports only the rise above what earlier attempts already reported, so a retry never counts
    // bytes twice. If the first attempt reported up to 131072 and failed, the retry reports
    // nothing at 65536 and 131072, and then 65536 at 196608.
    auto reportUpTo = [&](long long upTo) {
        if (upTo <= reported) return true;
        long long step = upTo - reported;
        reported = upTo;
        return Report(step);
    };
    while (true) {
        auto host = HostPath(target);
        std::error_code ec;
        int failure = 0;  // errno of the step that failed
        // Keeps the errno of the first step that failed. A failure that left errno at 0 is
        // reported as EIO.
        auto check = [&](bool good) {
            if (!good && failure == 0) failure = errno ? errno : EIO;
            return good;
        };
        // Cleared so that an errno left over from earlier calls is not blamed on this attempt.
        errno = 0;
        // When HostPath cannot map the target, check is never called and failure stays 0, so the
        // error text gives no reason.
        bool ok = host && check(MakeDirectories(host->parent_path()));
        fs::path tmp, backup;
        if (ok) {
            // For a target "tool" the temporary file is ".~tool.tmp" in the same directory, so the
            // final rename stays within one filesystem.
            tmp = host->parent_path() / (".~" + host->filename().string() + ".tmp");
            // Made private before anything is written; its final mode comes below.
            ::unlink(tmp.c_str());
            // When this open succeeds, the temporary name exists as a fresh file with mode 0600
            // before the stream below opens and truncates it. O_NOFOLLOW and O_EXCL make the open
            // fail instead of reusing a link or an existing entry.
            const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
            // Cleared so that a failed open above is not taken for the stream's error.
            errno = 0;
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            ok = check(static_cast<bool>(out));
            std::size_t written = 0;
            // Writes in kChunk parts, reporting progress and pumping messages after each part, so
            // a large file keeps the bar moving and can be cancelled midway.
            while (ok && written < data.size()) {
                std::size_t part = std::min(kChunk, data.size() - written);
                out.write(data.data() + written, static_cast<std::streamsize>(part));
                ok = check(static_cast<bool>(out));
                written += part;
                // On cancel the temporary file is removed and the target is untouched. The Op
                // keeps the ticks reported so far so Rollback can take them back.
                if (ok && !reportUpTo(static_cast<long long>(written))) {
                    out.close();
                    fs::remove(tmp, ec);
                    // Keep what was reported so that the rollback runs back to zero.
                    ops_.push_back(Op{Op::File, fs::path(), {}, text, L"", L"", std::nullopt, reported, {}, {}});
                    return false;
                }
                PumpMessages();
            }
            if (ok) {
                errno = 0;
                // Checked after close so that a failed final flush counts as a write error.
                out.close();
                // Programs 0755, data 0644: never set-id, never writable by others.
                const mode_t mode = (file.mode & 0111) ? 0755 : 0644;
                ok = check(static_cast<bool>(out)) && check(::chmod(tmp.c_str(), mode) == 0);
            }
            // A directory in the target's place cannot be replaced; this fails with EISDIR and
            // offers retry.
            if (ok && fs::is_directory(*host, ec)) {
                ok = false;
                failure = EISDIR;
            }
            // An existing regular file is renamed to ".~tool.rbk" and kept until Commit deletes it
            // or Rollback restores it.
            if (ok && fs::is_regular_file(*host, ec)) {
                backup = host->parent_path() / (".~" + host->filename().string() + ".rbk");
                ok = check(::rename(host->c_str(), backup.c_str()) == 0);
                if (!ok) backup.clear();
            }
            if (ok) ok = check(::rename(tmp.c_str(), host->c_str()) == 0);
            // After any failure the temporary file goes, and the old file returns to its name
            // before the user chooses.
            if (!ok) {
                fs::remove(tmp, ec);
                if (!backup.empty()) ::rename(backup.c_str(), host->c_str());
            }
        }
        if (ok) {
            // Journals the written file with its backup and the SHA-256 of its content, which
            // Commit records in the manifest.
            ops_.push_back(Op{Op::File, *host, backup, text, L"", L"", std::nullopt, reported, manifest::Sha256(data), {}});
            // An empty file never reached reportUpTo, so Report(0) still sends one progress
            // message and gives the user a chance to cancel.
            return data.empty() ? Report(0) : true;
        }
        // The standard text blames access rights; the system's reason says what it was.
        int answer = Error(MB_ABORTRETRYIGNORE,
                           Tr(L"Error 1310. Error writing to file: %1. Verify that you have access to that directory.",
                              {target}) +
                               (failure ? L" (" + Reason(failure, german_) + L")" : L""));
        // A retry writes the same buffered data again, since the package stream cannot be read a
        // second time.
        if (answer == IDRETRY) continue;
        if (answer == IDIGNORE) {
            // The skipped file's ticks still count, so the bar ends at 100 %.
            bool go = reportUpTo(static_cast<long long>(data.size()));
            ops_.push_back(Op{Op::File, fs::path(), {}, text, L"", L"", std::nullopt, reported, {}, {}});
            return go;
        }
        // Abort: the Op keeps this file's reported ticks for Rollback, and aborted_ makes the
        // result a failure rather than a user exit.
        ops_.push_back(Op{Op::File, fs::path(), {}, text, L"", L"", std::nullopt, reported, {}, {}});
        aborted_ = true;
        return false;
    }
}

// Before each attempt it checks whether the key exists and saves the previous value. A new key is
// journaled before its value, so the reverse walk first restores or deletes the value and then
// deletes the new key's whole tree.
bool Installation::WriteValue(const std::wstring& key, const std::wstring& name,
                              const std::wstring& value, const std::wstring& text) {
    if (!Cancellable(INSTALLMESSAGE_ACTIONDATA, text)) return false;
    while (true) {
        bool keyExisted = registry::KeyExists(key);
        auto previous = registry::GetValue(key, name);
        if (registry::SetString(key, name, value)) {
            // Only a key this run created is journaled as Key, so Rollback never deletes a key
            // that was there before.
            if (!keyExisted) ops_.push_back(Op{Op::Key, {}, {}, text, key, L"", std::nullopt, 0, {}, {}});
            ops_.push_back(Op{Op::Value, {}, {}, text, key, name, previous, kTick, {}, {}});
            return Report(kTick);
        }
        int answer = Error(MB_ABORTRETRYIGNORE,
                           Tr(L"Error 1406. Could not write value %1 to key %2. Verify that you have sufficient "
                              L"access to that key, or contact your support personnel.",
                              {name, KeyWithoutHive(key)}));
        if (answer == IDRETRY) continue;
        // Ignore journals nothing but still reports the tick, so the bar ends at the total.
        if (answer == IDIGNORE) return Report(kTick);
        aborted_ = true;
        return false;
    }
}

// Starts a backward bar of done_ ticks, then undoes the journal newest first. It resends each
// entry's action text and takes back its ticks.
UINT Installation::Rollback(UINT result) {
    Send(INSTALLMESSAGE_COMMONDATA, 0, L"1: 2 2: 0");
    Send(INSTALLMESSAGE_ACTIONSTART, 0, L"Action " + Now() + L": Rollback. " + Tr(L"Rolling back action:"));
    Send(INSTALLMESSAGE_PROGRESS, 0, L"1: 0 2: " + Num(done_) + L" 3: 1 4: 0");
    std::error_code ec;
    for (auto it = ops_.rbegin(); it != ops_.rend(); ++it) {
        // Directory and key entries are undone silently; only file, value and shortcut entries
        // with text are shown.
        if (!it->text.empty() && it->kind != Op::Dir && it->kind != Op::Key)
            Send(INSTALLMESSAGE_ACTIONDATA, 0, it->text);
        switch (it->kind) {
            case Op::File:
                if (!it->host.empty()) {
                    // The file is removed and any backup renamed back. A host-less entry changes
                    // nothing but still takes back its ticks.
                    fs::remove(it->host, ec);
                    if (!it->backup.empty()) ::rename(it->backup.c_str(), it->host.c_str());
                }
                break;
            case Op::Dir:
                // Removal fails and leaves the directory whenever it holds anything. Our own files
                // inside it were removed earlier in the reverse walk.
                fs::remove(it->host, ec);  // only when empty
                break;
            case Op::Value:
                if (it->previous)
                    registry::SetValue(it->key, *it->previous);
                else
                    registry::DeleteValue(it->key, it->name);
                break;
            case Op::Key:
                registry::DeleteTree(it->key);
                break;
            case Op::Shortcut:
                fs::remove(it->host, ec);
                break;
        }
        if (it->ticks) Send(INSTALLMESSAGE_PROGRESS, 0, L"1: 2 2: " + Num(it->ticks) + L" 3: 0 4: 0");
    }
    // The fatal-exit box appears only for an abort after an error. A cancel by the user ends with
    // ERROR_INSTALL_USEREXIT without it.
    if (result == ERROR_INSTALL_FAILURE)
        Send(INSTALLMESSAGE_FATALEXIT, MB_OK | MB_ICONERROR,
             Tr(L"Installation ended prematurely because of an error."));
    return Failed(result);
}

// Runs only after every action succeeded. It deletes the backups and appends one manifest entry
// per journaled change, skipping host-less entries. A failed append is only logged, and the
// installation still counts as successful.
void Installation::Commit() {
    std::error_code ec;
    std::vector<manifest::Entry> written;
    for (const auto& op : ops_) {
        if (op.kind == Op::File && !op.backup.empty()) fs::remove(op.backup, ec);
        switch (op.kind) {
            case Op::File:
            case Op::Shortcut:
                if (op.host.empty()) break;
                // Only the command link on the PATH carries a target. It is recorded as a link
                // with its destination instead of a content hash.
                if (!op.target.empty())
                    written.push_back({manifest::Kind::Link, op.host, L"", L"", "", op.target});
                else
                    written.push_back({manifest::Kind::File, op.host, L"", L"", op.sha256, {}});
                break;
            case Op::Dir:
                written.push_back({manifest::Kind::Dir, op.host, L"", L"", "", {}});
                break;
            case Op::Value:
                written.push_back({manifest::Kind::Value, {}, op.key, op.name, "", {}});
                break;
            case Op::Key:
                written.push_back({manifest::Kind::Key, {}, op.key, L"", "", {}});
                break;
        }
    }
    if (!manifest::Append(written)) Log(L"cannot record the installation in " + manifest::ManifestPath().wstring());
    // For the finish page: the administrator's files this installation left in place.
    std::string kept;
    for (const auto& p : kept_)
        if (p.string().find('\n') == std::string::npos) kept += p.string() + '\n';
    // Written only when something was kept. Run deletes the old list at its start, so the file
    // always describes the latest run.
    if (auto path = RootFile("install.kept"); !path.empty() && !kept.empty()) detail::WriteFileAtomic(path, kept, 0600);
}

namespace {

// A name that may become one file name below /usr/local: no separators, no
// dots alone, nothing a shell or a desktop would read differently.
bool PlainName(const std::string& name) {
    // "my-tool" and "app.desktop" pass. "", "..", "a b", "x/y" and names over 200 bytes fail.
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '+')) return false;
    return true;
}

// The value of "Key=" in a desktop entry's main group.
std::string EntryValue(const std::string& entry, const std::string& key) {
    // Returns the first "Key=" line found before any group other than [Desktop Entry]; lines
    // before the first header are searched too. A key that is absent gives an empty string.
    std::istringstream in(entry);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        if (!line.empty() && line[0] == '[' && line != "[Desktop Entry]") break;
    }
    return {};
}

// The entry with its main group's Exec command replaced by the program's full
// path (quoted as desktop entries quote), the arguments kept.
std::string WithExec(const std::string& entry, const fs::path& program, const std::string& arguments) {
    // Wraps the path in quotes, escaping quotes, backquotes, dollars and backslashes and doubling
    // '%'. So /opt/a%b becomes "/opt/a%%b".
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        quoted += c == '%' ? "%%" : std::string(1, c);
    }
    quoted += "\"";
    std::istringstream in(entry);
    std::string out, line;
    bool main = true, done = false;
    while (std::getline(in, line)) {
        // Lines before any group header count as the main group, since main starts true.
        if (!line.empty() && line[0] == '[') main = line == "[Desktop Entry]";
        // Only the first Exec= line of the main group is replaced; Exec lines of other groups such
        // as desktop actions stay as they are.
        if (main && !done && line.rfind("Exec=", 0) == 0) {
            line = "Exec=" + quoted + arguments;
            done = true;
        }
        // getline drops the newline, so each line gets one back and the result always ends with a
        // newline.
        out += line + "\n";
    }
    return out;
}

}  // namespace

// Creates the parent directories, then writes the file atomically with mode 0644. A failure is
// only logged and journals nothing, so the shortcut step still goes on.
void Installation::WriteShortcutFile(const fs::path& path, const std::string& content) {
    if (!MakeDirectories(path.parent_path()) || !detail::WriteFileAtomic(path, content)) {
        Log(L"cannot write " + path.wstring());
        return;
    }
    ::chmod(path.c_str(), 0644);
    ops_.push_back(Op{Op::Shortcut, path, {}, L"", L"", L"", std::nullopt, 0, manifest::Sha256(content), {}});
}

// A file of the system's that Setup may write: nothing there yet, or what an
// earlier installation wrote. Anything else is the administrator's and stays.
bool Installation::MayWrite(const fs::path& path) {
    // symlink_status does not follow links, so even a dangling link counts as something already
    // there. Each refusal is logged and added to kept_ for the finish page.
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || manifest::IsOurs(path)) return true;
    Log(L"another " + path.wstring() + L" is already there: left as it is");
    kept_.push_back(path);
    return false;
}

// The Linux layout's shortcut: the package's desktop entry where the desktop
// looks for it, its icon in the hicolor theme, and its command on the PATH.
void Installation::DesktopIntegration(const fs::path& program, const std::string& icon,
                                      const std::string& entryFile) {
    // Reads the package's desktop entry from the installed files and takes its command name from
    // the first word of Exec. It links /usr/local/bin/<command> to the program unless that name
    // clashes, then writes the entry and copies an SVG icon. Each system file passes MayWrite
    // first.
    std::optional<std::string> entry;
    if (!entryFile.empty())
        if (auto host = HostPath(installDir_ + FromUtf8(entryFile))) entry = detail::ReadFile(*host);
    if (!entry) {
        Log(L"shortcut without a desktop entry in the package: nothing for the desktop");
        return;
    }
    std::string exec = EntryValue(*entry, "Exec");
    // For Exec "mytool --open %F", the command is "mytool" and the arguments kept below are "
    // --open %F", with the leading space. An empty Exec gives an empty command, which PlainName
    // rejects.
    const std::string command = exec.substr(0, exec.find(' '));
    const std::string iconName = EntryValue(*entry, "Icon");
    const std::string entryName = fs::path(entryFile).filename().string();
    if (!PlainName(command) || !PlainName(entryName)) {
        Log(L"the package's desktop entry names no plain command: nothing for the desktop");
        return;
    }
    const fs::path bin = SystemPath("/usr/local/bin");
    const fs::path link = bin / command;
    std::error_code ec;
    // A name that a program on the default PATH already has would shadow it,
    // or be shadowed: root's next "ls" must not start the tool.
    bool linked = fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == program;
    bool mayLink = true;
    // The loop does not stop at the first clash, so every clashing program is logged.
    // /usr/local/bin itself is skipped because that is the link's own place.
    for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const fs::path other = SystemPath(dir) / command;
        if (other == link || fs::symlink_status(other, ec).type() == fs::file_type::not_found) continue;
        Log(L"a program " + other.wstring() + L" exists: no command " + FromUtf8(command) + L" made");
        mayLink = false;
    }
    // /usr/local belongs to the administrator: a command of that name that is
    // not ours (a program, or a link to one elsewhere) stays as it is.
    if (mayLink && !linked) mayLink = MayWrite(link);
    // The link is made under a temporary name and renamed over, so the command name switches in
    // one step. A failure removes the temporary link and leaves linked false.
    if (mayLink && !linked && MakeDirectories(bin)) {
        const fs::path tmp = bin / (".~" + command + ".tmp");
        ::unlink(tmp.c_str());
        if (::symlink(program.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), link.c_str()) == 0) {
            ops_.push_back(Op{Op::Shortcut, link, {}, L"", L"", L"", std::nullopt, 0, "", program});
            linked = true;
        } else {
            ::unlink(tmp.c_str());
            linked = false;
        }
    }
    // Without our command on the PATH the entry starts the program by its full path.
    if (!linked) *entry = WithExec(*entry, program, exec.substr(command.size()));
    const fs::path entryPath = SystemPath("/usr/local/share/applications") / entryName;
    if (MayWrite(entryPath)) WriteShortcutFile(entryPath, *entry);
    // The icon is copied only when the package's icon is an .svg and the entry's Icon value is a
    // plain name. It is stored as <Icon>.svg in the hicolor scalable apps directory so the entry's
    // Icon name finds it.
    if (!icon.empty() && PlainName(iconName) && fs::path(icon).extension() == ".svg") {
        if (auto host = HostPath(installDir_ + FromUtf8(icon)))
            if (auto data = detail::ReadFile(*host)) {
                const fs::path iconPath =
                    SystemPath("/usr/local/share/icons/hicolor/scalable/apps") / (iconName + ".svg");
                if (MayWrite(iconPath)) WriteShortcutFile(iconPath, *data);
            }
    }
}

UINT Installation::Run() {
    // The language first: LANG names it (1031 German; anything else English).
    auto parsed = ParseProperties(commandLine_);
    if (parsed && parsed->count(L"LANG")) {
        const long lang = std::wcstol((*parsed)[L"LANG"].c_str(), nullptr, 0);
        // LANG=1031 is 0x407, and masking with 0x3FF leaves 0x07, so it counts as German, as does
        // 0x0C07. Base 0 also accepts "0x407", and "DEU" matches without regard to case. Text that
        // is not a number gives 0, so English.
        german_ = (lang & 0x3FF) == 0x07 || EqualsNoCase((*parsed)[L"LANG"], L"DEU");
    }
    // The old kept-list is deleted first, so the finish page never shows files from an earlier
    // run.
    if (auto path = RootFile("install.kept"); !path.empty()) ::unlink(path.c_str());
    Send(INSTALLMESSAGE_INITIALIZE, 0, L"");
    // The language is settled before the mutex and before validation, so even the earliest error
    // box is in the package language.
    Send(INSTALLMESSAGE_COMMONDATA, 0, german_ ? L"1: 0 2: 1031 3: 1252" : L"1: 0 2: 1033 3: 1252");

    HANDLE busy = CreateMutexW(nullptr, FALSE, L"_MSIExecute");
    // GetLastError is read right after CreateMutexW. ERROR_ALREADY_EXISTS means another
    // installation holds the name; Release closes the handle on every return.
    bool running = GetLastError() == ERROR_ALREADY_EXISTS;
    struct Release {
        HANDLE h;
        ~Release() {
            if (h) CloseHandle(h);
        }
    } release{busy};
    if (running)
        return EarlyFailure(ERROR_INSTALL_ALREADY_RUNNING,
                            L"Another installation is already in progress. Complete that "
                            L"installation before proceeding with this install.");

    // The command line is judged only after the mutex, so a second installer with a bad command
    // line reports "already in progress" instead.
    if (!parsed)
        return EarlyFailure(ERROR_INVALID_COMMAND_LINE,
                            L"Invalid command line argument. Consult the Windows Installer SDK "
                            L"for detailed command line help.");
    props_ = *parsed;

    auto host = HostPath(package_);
    package::ReadError readError = package::ReadError::CannotOpen;
    std::string why;
    std::optional<package::Contents> contents;
    if (host) contents = package::ReadContents(*host, &readError, &why);
    if (!contents) {
        Log(L"package: " + FromUtf8(why));
        if (readError == package::ReadError::Invalid)
            return EarlyFailure(ERROR_INSTALL_PACKAGE_INVALID, kInvalidPackage);
        return EarlyFailure(ERROR_INSTALL_PACKAGE_OPEN_FAILED,
                            L"This installation package could not be opened. Verify that the "
                            L"package exists and that you can access it, or contact the "
                            L"application vendor to verify that this is a valid Windows "
                            L"Installer package.");
    }
    const auto& m = contents->manifest;
    productName_ = FromUtf8(m.productName);
    // Values from the package replace same-named properties given on the command line.
    props_[L"ProductName"] = productName_;
    props_[L"ProductVersion"] = FromUtf8(m.productVersion);
    props_[L"Manufacturer"] = FromUtf8(m.manufacturer);
    props_[L"ProductCode"] = FromUtf8(m.productCode);

    Send(INSTALLMESSAGE_COMMONDATA, 0, L"1: 1 2: " + productName_);
    Send(INSTALLMESSAGE_COMMONDATA, 0, L"1: 2 2: 1");
    if (!ActionStart(L"INSTALL", L"")) return Failed(ERROR_INSTALL_USEREXIT);
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        if (!ActionStart(action, L"Computing space requirements")) return Failed(ERROR_INSTALL_USEREXIT);

    // Directories.
    if (!props_.count(L"TARGETDIR") || props_[L"TARGETDIR"].empty()) {
        std::wstring best = L"C:\\";
        ULONGLONG most = 0;
        for (const auto& d : Drives()) {
            if (d.type != DRIVE_FIXED) continue;
            std::wstring root = std::wstring(1, d.letter) + L":\\";
            ULARGE_INTEGER freeBytes{};
            if (GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &freeBytes) && freeBytes.QuadPart >= most) {
                if (freeBytes.QuadPart > most || best == L"C:\\") best = root;
                most = freeBytes.QuadPart;
            }
        }
        props_[L"TARGETDIR"] = best;
    }
    // The trailing separator lets package templates such as "[TARGETDIR]App" join without one.
    props_[L"TARGETDIR"] = WithSlash(props_[L"TARGETDIR"]);
    if (!props_.count(L"INSTALLDIR") || props_[L"INSTALLDIR"].empty())
        props_[L"INSTALLDIR"] = Format(m.installDir, props_);
    installDir_ = props_[L"INSTALLDIR"] = WithSlash(props_[L"INSTALLDIR"]);
    // Repeats while the directory cannot be mapped to the host. Its drive, such as "Q:\", is named
    // in the message, and anything but Retry fails the run.
    while (!HostPath(installDir_)) {
        std::wstring drive = installDir_.substr(0, std::min<std::size_t>(2, installDir_.size())) + L"\\";
        if (Error(MB_RETRYCANCEL, Tr(L"Error 1327. Invalid Drive: %1", {drive})) != IDRETRY)
            return Failed(ERROR_INSTALL_FAILURE);
    }
    // Applied also to an INSTALLDIR given on the command line. The refusal reuses the
    // invalid-package text, with the actual reason only in the log.
    if (!InsideTargetDrive(props_[L"TARGETDIR"], installDir_)) {
        Log(L"installation directory " + installDir_ + L" is not below " + props_[L"TARGETDIR"]);
        Send(INSTALLMESSAGE_ERROR, MB_OK | MB_ICONERROR, Tr(kInvalidPackage));
        return Failed(ERROR_INSTALL_PACKAGE_INVALID);
    }

    if (!ActionStart(L"InstallValidate", L"Validating install")) return Failed(ERROR_INSTALL_USEREXIT);
    unsigned long long required = 0;
    // Each file is rounded up to whole 4096-byte blocks: 0 bytes need 0, 1 byte needs 4096 and
    // 4097 bytes need 8192.
    for (const auto& f : contents->files) required += (f.size + 4095) / 4096 * 4096;
    // Checked only for a drive-letter path. If the free space cannot be read, the check is
    // skipped. Required space is rounded up to KB and free space rounded down.
    if (installDir_.size() >= 2 && installDir_[1] == L':') {
        std::wstring root = installDir_.substr(0, 2) + L"\\";
        while (true) {
            ULARGE_INTEGER freeBytes{};
            if (!GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &freeBytes) ||
                freeBytes.QuadPart >= required)
                break;
            std::wstring text = Tr(L"Out of disk space -- Volume: '%1'; required space: %2 KB; available space: "
                                   L"%3 KB. Free some disk space and retry.",
                                   {installDir_.substr(0, 2), Num(static_cast<long long>((required + 1023) / 1024)),
                                    Num(static_cast<long long>(freeBytes.QuadPart / 1024))});
            // Sent directly, not through Error, so only IDRETRY measures again; a filtered message
            // answers 0 and fails the run.
            if (Send(INSTALLMESSAGE_OUTOFDISKSPACE, MB_RETRYCANCEL | MB_ICONERROR, text) != IDRETRY)
                return Failed(ERROR_INSTALL_FAILURE);
        }
    }

    // The plan, to know the total.
    struct Value {
        std::wstring key, name, value;
    };
    // Values are formatted now, so [INSTALLDIR] and the product properties are resolved before
    // anything is written.
    std::vector<Value> values;
    for (const auto& v : m.registry)
        values.push_back({FromUtf8(v.key), FromUtf8(v.name), Format(v.value, props_)});
    std::vector<Value> uninstall;
    if (!m.productCode.empty()) {
        // Uninstall values are written only when the package has a product code; they go under
        // that code's own key.
        std::wstring key = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + props_[L"ProductCode"];
        uninstall = {{key, L"DisplayName", productName_},
                     {key, L"DisplayVersion", props_[L"ProductVersion"]},
                     {key, L"Publisher", props_[L"Manufacturer"]},
                     {key, L"InstallLocation", installDir_}};
    }
    // Two files of 1000 and 3000 bytes, one registry value, no shortcuts and a product code give
    // 4000 + 4096 × (1 + 0 + 4 + 1) = 28576. The extra tick is for the feature step.
    long long total = 0;
    for (const auto& f : contents->files) total += static_cast<long long>(f.size);
    total += kTick * static_cast<long long>(values.size() + m.shortcuts.size() + uninstall.size() + 1);

    if (!ActionStart(L"InstallInitialize", L"")) return Failed(ERROR_INSTALL_USEREXIT);
    // The bar is reset to the total before any file is written, so each later Report moves it
    // forward by that many ticks.
    Send(INSTALLMESSAGE_PROGRESS, 0, L"1: 0 2: " + Num(total) + L" 3: 0 4: 0");
    bool go = ActionStart(L"ProcessComponents", L"Updating component registration") &&
              ActionStart(L"InstallFiles", L"Copying new files") &&
              Cancellable(INSTALLMESSAGE_PROGRESS, L"1: 1 2: 0 3: 0 4: 0");
    if (go) {
        // InstallFile's result stops the iteration when it is false. A false read while go is
        // still true means the package data ended badly, which is the corrupt-cabinet error.
        bool read = package::ForEachFile(*host, [&](const package::FileEntry& f, const package::Reader& r) {
            go = InstallFile(f, r);
            return go;
        });
        if (!read && go) {
            Error(MB_OK, Tr(L"Error 1335. The cabinet file required for this installation is corrupt and cannot be used."));
            aborted_ = true;
            go = false;
        }
    }
    if (go) {
        go = ActionStart(L"WriteRegistryValues", L"Writing system registry values");
        for (std::size_t i = 0; go && i < values.size(); ++i) {
            const auto& v = values[i];
            go = WriteValue(v.key, v.name, v.value,
                            L"Key: " + KeyWithoutHive(v.key) + L", Name: " + v.name + L", Value: " + v.value);
        }
    }
    if (go) {
        go = ActionStart(L"CreateShortcuts", L"Creating shortcuts");
        for (std::size_t i = 0; go && i < m.shortcuts.size(); ++i) {
            // The shortcut's file value is program|icon|entry. resize(3) fills missing parts with
            // empty strings, so "bin/app" alone has no icon and no entry.
            const auto& [name, file] = m.shortcuts[i];
            std::wstring text = L"Shortcut: " + FromUtf8(name);
            go = Cancellable(INSTALLMESSAGE_ACTIONDATA, text);
            if (!go) break;
            std::vector<std::string> parts;
            for (std::size_t from = 0;;) {
                const auto bar = file.find('|', from);
                // For the last part bar is npos, and substr with npos takes the rest of the
                // string.
                parts.push_back(file.substr(from, bar == std::string::npos ? bar : bar - from));
                if (bar == std::string::npos) break;
                from = bar + 1;
            }
            parts.resize(3);
            const std::string& program = parts[0];
            const std::string& icon = parts[1];
            auto target = HostPath(installDir_ + FromUtf8(program));
            if (Settings().linuxLayout) {
                // The newest Op gets the shortcut's text and ticks, so Rollback shows each
                // shortcut once and takes back exactly one tick. When DesktopIntegration journaled
                // nothing, a host-less Op stands in.
                const std::size_t before = ops_.size();
                if (target) DesktopIntegration(*target, icon, parts[2]);
                // One rollback message and one report per shortcut, as for a menu entry.
                if (ops_.size() == before)
                    ops_.push_back(Op{Op::Shortcut, fs::path(), {}, text, L"", L"", std::nullopt, kTick, {}, {}});
                ops_.back().text = text;
                ops_.back().ticks = kTick;
                go = Report(kTick);
                continue;
            }
            // Without the Linux layout, a .desktop file goes into a folder named after the
            // manufacturer, or "Programs" when there is none, below the startmenu root. Its Exec
            // and Path point at the program's host path.
            auto dir = RootDir("startmenu");
            fs::path folder = dir / (m.manufacturer.empty() ? "Programs" : m.manufacturer);
            if (!dir.empty() && target && MakeDirectories(folder)) {
                fs::path link = folder / (name + ".desktop");
                std::string entry = "[Desktop Entry]\nType=Application\nName=" + name +
                                    "\nExec=\"" + target->string() + "\"\nPath=" +
                                    target->parent_path().string() + "\nCategories=Utility;\n";
                if (auto iconPath = HostPath(installDir_ + FromUtf8(icon)); !icon.empty() && iconPath)
                    entry += "Icon=" + iconPath->string() + "\n";
                if (detail::WriteFileAtomic(link, entry)) ::chmod(link.c_str(), 0644);
                ops_.push_back(Op{Op::Shortcut, link, {}, text, L"", L"", std::nullopt, kTick, manifest::Sha256(entry), {}});
            }
            // Every shortcut reports one tick whether or not a file was written, so the bar still
            // reaches the total.
            go = Report(kTick);
        }
    }
    if (go) {
        go = ActionStart(L"RegisterProduct", L"Registering product");
        for (std::size_t i = 0; go && i < uninstall.size(); ++i)
            go = WriteValue(uninstall[i].key, uninstall[i].name, uninstall[i].value, props_[L"ProductCode"]);
    }
    if (go) {
        // This Report is the extra tick counted in the total.
        go = ActionStart(L"PublishFeatures", L"Publishing Product Features") &&
             Cancellable(INSTALLMESSAGE_ACTIONDATA, L"Feature: " + FromUtf8(m.feature)) && Report(kTick);
    }
    if (go) go = ActionStart(L"PublishProduct", L"Publishing product information");
    // aborted_ is set only after an error answer, so a cancel ends as a user exit; either way the
    // journal is undone.
    if (!go) return Rollback(aborted_ ? ERROR_INSTALL_FAILURE : ERROR_INSTALL_USEREXIT);

    Send(INSTALLMESSAGE_ACTIONSTART, 0, L"Action " + Now() + L": InstallFinalize. ");
    // After Commit the backups are gone, so nothing past this point can be rolled back.
    Commit();
    Send(INSTALLMESSAGE_INFO, 0, L"Product: " + productName_ + L" -- Installation completed successfully.");
    UINT result = ERROR_SUCCESS;
    // Only the manifest values "Required" and "Initiated" change the success code.
    if (m.reboot == "Required") result = ERROR_SUCCESS_REBOOT_REQUIRED;
    if (m.reboot == "Initiated") {
        // The installer service holds the shutdown privilege itself.
        auto log = RootFile("restart.log");
        // The restart request is recorded in restart.log under the platform root.
        if (!log.empty()) detail::AppendFile(log, "flags=0x2 reason=0x0 (Windows Installer)\n", 0600);
        result = ERROR_SUCCESS_REBOOT_INITIATED;
    }
    return Finish(result);
}

}  // namespace

// Returns the previous level. INSTALLUILEVEL_NOCHANGE only queries it, and the window pointer is
// ignored.
INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND*) {
    INSTALLUILEVEL previous = g_uiLevel;
    if (level != INSTALLUILEVEL_NOCHANGE) g_uiLevel = level;
    return previous;
}

// Handler, filter and context are replaced together, and the previous handler is returned. A null
// handler stops all messages, so every error answer becomes abort.
INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter, void* context) {
    INSTALLUI_HANDLERW previous = g_handler;
    g_handler = handler;
    g_filter = messageFilter;
    g_context = context;
    return previous;
}

UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine) {
    // A null or empty package path fails at once, with no message to the handler and no log. A
    // null command line counts as empty.
    if (!packagePath || !*packagePath) return ERROR_INVALID_PARAMETER;
    Installation installation(packagePath, commandLine ? commandLine : L"");
    return installation.Run();
}

}  // namespace win
