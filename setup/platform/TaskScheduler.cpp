/*
 * Emulates the COM task-scheduling calls this program uses, storing each registered task as a
 * key=value file in the tasks directory. A thread calls CoInitializeEx, gets a TaskService from
 * CoCreateInstance and connects, then takes the root folder and a new definition whose trigger and
 * action collections all append to one shared DefinitionData. RegisterTaskDefinition checks and
 * writes the record; when a registration trigger was created, it starts the first action's program
 * at once for the desktop user and adds the pid and result. RegisteredTask objects keep only a
 * name and reread the file on every query, and configured task faults can make named steps fail.
 */
#include "TaskScheduler.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "PlatformInternal.h"
#include "PlatformRoot.h"
#include "Processes.h"

// Read by TaskEnvironment to choose which of this process's variables a task inherits.
extern char** environ;

namespace fs = std::filesystem;

namespace win {

namespace {

// Per-thread nesting count of CoInitializeEx; CoCreateInstance and CoInitializeSecurity need it
// above zero.
thread_local int t_comInit = 0;

// Looks up a step name in the configured task faults. Each caller returns the configured HRESULT
// before doing any work, so a test can make any named step fail.
std::optional<HRESULT> Fault(const char* step) {
    const auto& faults = Settings().taskFaults;
    auto it = faults.find(step);
    if (it == faults.end()) return std::nullopt;
    return it->second;
}

// Reference counting shared by the objects below.
template <class Interface>
class Com : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // The base answers only IID_IUnknown; classes that expose more override this and fall back to
    // it.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

protected:
    // Starts at 1: the object a factory method returns already carries the caller's reference, and
    // the last Release deletes it.
    std::atomic<ULONG> refs_{1};
};

// Held through shared_ptr by the definition and by every collection it hands out, so triggers and
// actions made through any collection object land in the same definition, whichever is released
// first.
struct DefinitionData {
    std::vector<TASK_TRIGGER_TYPE2> triggers;
    struct Action {
        std::wstring path;
        std::wstring arguments;
    };
    // Actions are shared as well, so values set through an ExecAction still reach the definition
    // after the ExecAction is released.
    std::vector<std::shared_ptr<Action>> actions;
};

class Trigger : public Com<ITrigger> {
public:
    explicit Trigger(TASK_TRIGGER_TYPE2 t) : type_(t) {}
    HRESULT get_Type(TASK_TRIGGER_TYPE2* type) override {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }

private:
    TASK_TRIGGER_TYPE2 type_;
};

class TriggerCollection : public Com<ITriggerCollection> {
public:
    explicit TriggerCollection(std::shared_ptr<DefinitionData> d) : data_(std::move(d)) {}
    // Only registration triggers are accepted; the type is recorded, and the returned Trigger is a
    // separate object that only reports it.
    HRESULT Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
        if (auto f = Fault("Triggers.Create")) return *f;
        if (!trigger) return E_POINTER;
        if (type != TASK_TRIGGER_REGISTRATION) return E_INVALIDARG;
        data_->triggers.push_back(type);
        *trigger = new Trigger(type);
        return S_OK;
    }

private:
    std::shared_ptr<DefinitionData> data_;
};

class ExecAction : public Com<IExecAction> {
public:
    explicit ExecAction(std::shared_ptr<DefinitionData::Action> a) : action_(std::move(a)) {}
    // The injected fault applies only to the IExecAction query; other interfaces go to the base.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IExecAction) {
            if (auto f = Fault("QueryInterface")) return *f;
            if (!object) return E_POINTER;
            *object = static_cast<IExecAction*>(this);
            AddRef();
            return S_OK;
        }
        return Com<IExecAction>::QueryInterface(iid, object);
    }
    HRESULT get_Type(TASK_ACTION_TYPE* type) override {
        if (!type) return E_POINTER;
        *type = TASK_ACTION_EXEC;
        return S_OK;
    }
    HRESULT put_Path(BSTR path) override {
        if (auto f = Fault("put_Path")) return *f;
        action_->path = path ? path : L"";
        return S_OK;
    }
    HRESULT put_Arguments(BSTR arguments) override {
        if (auto f = Fault("put_Arguments")) return *f;
        action_->arguments = arguments ? arguments : L"";
        return S_OK;
    }
    HRESULT get_Path(std::wstring* path) override {
        if (!path) return E_POINTER;
        *path = action_->path;
        return S_OK;
    }

private:
    std::shared_ptr<DefinitionData::Action> action_;
};

class ActionCollection : public Com<IActionCollection> {
public:
    explicit ActionCollection(std::shared_ptr<DefinitionData> d) : data_(std::move(d)) {}
    HRESULT Create(TASK_ACTION_TYPE type, IAction** action) override {
        if (auto f = Fault("Actions.Create")) return *f;
        if (!action) return E_POINTER;
        if (type != TASK_ACTION_EXEC) return E_INVALIDARG;
        auto a = std::make_shared<DefinitionData::Action>();
        data_->actions.push_back(a);
        *action = new ExecAction(a);
        return S_OK;
    }

private:
    std::shared_ptr<DefinitionData> data_;
};

class TaskDefinition : public Com<ITaskDefinition> {
public:
    HRESULT get_Triggers(ITriggerCollection** triggers) override {
        if (auto f = Fault("get_Triggers")) return *f;
        if (!triggers) return E_POINTER;
        *triggers = new TriggerCollection(data);
        return S_OK;
    }
    HRESULT get_Actions(IActionCollection** actions) override {
        if (auto f = Fault("get_Actions")) return *f;
        if (!actions) return E_POINTER;
        *actions = new ActionCollection(data);
        return S_OK;
    }
    std::shared_ptr<DefinitionData> data = std::make_shared<DefinitionData>();
};

// ---- The store -----------------------------------------------------------------

std::string TaskFileName(const std::wstring& name) {
    // Letters, digits, blank, '-', '_', '.' and bytes of multibyte UTF-8 stay; anything else
    // becomes %XX. So "My/Task" gives "My%2FTask.task", and no file name holds a path separator.
    std::string out;
    for (unsigned char c : ToUtf8(name)) {
        if (std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c >= 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out + ".task";
}

std::wstring TaskName(BSTR path) {
    std::wstring name = path ? path : L"";
    while (!name.empty() && name.front() == L'\\') name.erase(name.begin());
    return name;
}

fs::path TaskFile(const std::wstring& name) {
    auto dir = RootDir("tasks");
    return dir.empty() ? fs::path() : dir / TaskFileName(name);
}

using TaskRecord = std::map<std::string, std::string>;

std::optional<TaskRecord> ReadTask(const std::wstring& name) {
    auto text = detail::ReadFile(TaskFile(name));
    if (!text) return std::nullopt;
    TaskRecord record;
    std::istringstream in(*text);
    std::string line;
    // Each line splits at its first '=', so values may contain '='. Lines without one are skipped,
    // and a repeated key keeps its last value.
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) record[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return record;
}

bool WriteTask(const std::wstring& name, const TaskRecord& record) {
    std::string text;
    // std::map writes the keys in sorted order, one line each, and the file is replaced as a whole
    // with owner-only permissions.
    for (const auto& [k, v] : record) text += k + "=" + v + "\n";
    return detail::WriteFileAtomic(TaskFile(name), text, 0600);
}

std::string Hex(HRESULT hr) {
    char buf[16];
    // Eight hex digits with a 0x prefix, which get_LastTaskResult parses back with base 0.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

class RegisteredTask : public Com<IRegisteredTask> {
public:
    explicit RegisteredTask(std::wstring n) : name_(std::move(n)) {}
    HRESULT get_Name(std::wstring* name) override {
        if (!name) return E_POINTER;
        *name = name_;
        return S_OK;
    }
    // Reports running only when both Pid and StartTime are recorded and ProcessAlive accepts the
    // pid together with that start time. Otherwise it reports ready, also for a task never
    // started. A deleted task file gives ERROR_FILE_NOT_FOUND.
    HRESULT get_State(TASK_STATE* state) override {
        if (auto f = Fault("get_State")) return *f;
        if (!state) return E_POINTER;
        auto record = ReadTask(name_);
        if (!record) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        *state = TASK_STATE_READY;
        auto pid = record->find("Pid");
        auto start = record->find("StartTime");
        if (pid != record->end() && start != record->end() &&
            detail::ProcessAlive(static_cast<pid_t>(std::atoi(pid->second.c_str())),
                                 std::strtoull(start->second.c_str(), nullptr, 10)))
            *state = TASK_STATE_RUNNING;
        return S_OK;
    }
    HRESULT get_ProcessId(DWORD* pid) override {
        if (!pid) return E_POINTER;
        auto record = ReadTask(name_);
        if (!record) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        *pid = static_cast<DWORD>(std::strtoul((*record)["Pid"].c_str(), nullptr, 10));
        return *pid ? S_OK : S_FALSE;
    }
    HRESULT get_LastTaskResult(LONG* result) override {
        if (!result) return E_POINTER;
        auto record = ReadTask(name_);
        if (!record) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        *result = static_cast<LONG>(std::strtoul((*record)["LastResult"].c_str(), nullptr, 0));
        return S_OK;
    }

private:
    std::wstring name_;
};

// ---- Running a task ------------------------------------------------------------

std::optional<DesktopUser> UserFromUid(uid_t uid, const std::string& source) {
    // Uses one fixed 16 KiB buffer. A lookup error or unknown uid gives no user, and a null shell
    // falls back to /bin/sh. The source names the step that found the user.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return DesktopUser{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir,
                       found->pw_shell ? found->pw_shell : "/bin/sh", source};
}

std::optional<uid_t> ParseUid(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    // The whole text must be a number; anything after the digits, as in "1000x", is refused.
    if (*end != '\0') return std::nullopt;
    return static_cast<uid_t>(v);
}

std::vector<std::string> TaskEnvironment(const DesktopUser& user) {
    // The task gets a fresh environment: identity variables from the user entry and a fixed PATH,
    // not this process's own.
    std::vector<std::string> env = {
        "HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name,
        "SHELL=" + user.shell, "PATH=/usr/local/bin:/usr/bin:/bin"};
    std::string runtime = "/run/user/" + std::to_string(user.uid);
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) env.push_back("XDG_RUNTIME_DIR=" + runtime);
    static const char* passed[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                   "DBUS_SESSION_BUS_ADDRESS", "LANG", "TZ", "QT_QPA_PLATFORM"};
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        // Passes LC_* variables, the listed display and session variables, and the variables with
        // the program's own prefix except the two names excluded here.
        bool pass = name.rfind("LC_", 0) == 0 ||
                    (name.rfind("TOVRIN_", 0) == 0 && name != "TOVRIN_SETUP_ROOT" &&
                     name != "TOVRIN_EXIT_CODE_FILE");
        for (const char* p : passed) pass = pass || name == p;
        if (pass) env.push_back(entry);
    }
    // Outside the Linux layout the task is pointed at this process's root, so it uses the same
    // store.
    if (!Settings().linuxLayout) env.push_back("TOVRIN_SETUP_ROOT=" + Settings().root.string());
    return env;
}

// Starts the task's program; fills the record with the outcome.
void RunTask(const DefinitionData& data, TaskRecord& record) {
    // Starts as has-not-run, so an injected Run fault or a definition without actions leaves that
    // result.
    record["LastResult"] = Hex(SCHED_S_TASK_HAS_NOT_RUN);
    if (Fault("Run") || data.actions.empty()) return;
    // Only the first action runs; its Windows path must map to an existing regular file on the
    // host.
    const auto& action = *data.actions.front();
    auto program = HostPath(action.path);
    std::error_code ec;
    if (!program || !fs::is_regular_file(*program, ec)) {
        record["LastResult"] = Hex(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        return;
    }
    detail::SpawnRequest request;
    request.program = program->string();
    request.args.push_back(request.program);
    for (const auto& a : SplitCommandLine(action.arguments)) request.args.push_back(ToUtf8(a));
    auto user = FindDesktopUser();
    if (!user) {
        record["LastResult"] = Hex(HRESULT_FROM_WIN32(1245));  // ERROR_NOT_LOGGED_ON
        OutputDebugStringW(L"Task: no desktop user known; the program is not started");
        return;
    }
    // Root switches to the desktop user with its supplementary groups. Another user cannot switch,
    // so the program then runs as the current user.
    if (user->uid != ::geteuid()) {
        if (::geteuid() == 0) {
            int count = 64;
            std::vector<gid_t> groups(static_cast<std::size_t>(count));
            // Tries 64 groups first; on failure getgrouplist sets count to the number needed, and
            // the second call fills the larger buffer.
            if (::getgrouplist(user->name.c_str(), user->gid, groups.data(), &count) < 0) {
                groups.resize(static_cast<std::size_t>(count));
                ::getgrouplist(user->name.c_str(), user->gid, groups.data(), &count);
            }
            groups.resize(static_cast<std::size_t>(std::max(count, 0)));
            request.user = detail::Credentials{user->uid, user->gid, groups, user->home};
        } else {
            std::wstring note = L"Task: cannot switch to user " + FromUtf8(user->name) +
                                L"; the program runs as this process's user";
            OutputDebugStringW(note.c_str());
        }
    }
    request.env = TaskEnvironment(*user);
    request.cwd = user->home;
    request.fallbackCwd = "/";
    auto started = detail::SpawnHosted(request);
    if (!started.started) {
        record["LastResult"] = Hex(HRESULT_FROM_WIN32(detail::ErrorFromErrno(started.error)));
        return;
    }
    // Pid and StartTime let get_State tell later whether this very process still runs; RunAs keeps
    // the uid it was started as.
    record["Pid"] = std::to_string(started.pid);
    record["StartTime"] = std::to_string(started.startTime);
    record["RunAs"] = request.user ? std::to_string(request.user->uid) : std::to_string(::geteuid());
    record["LastResult"] = Hex(0x00041301);  // SCHED_S_TASK_RUNNING
}

class TaskFolder : public Com<ITaskFolder> {
public:
    // The task must exist in the store; the RegisteredTask remembers only the name and reads the
    // file on each query.
    HRESULT GetTask(BSTR path, IRegisteredTask** task) override {
        if (!task) return E_POINTER;
        std::wstring name = TaskName(path);
        if (!ReadTask(name)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        *task = new RegisteredTask(name);
        return S_OK;
    }
    HRESULT DeleteTask(BSTR path, LONG) override {
        if (auto f = Fault("DeleteTask")) return *f;
        std::wstring name = TaskName(path);
        std::error_code ec;
        // An empty name, a missing file or a failed removal all report ERROR_FILE_NOT_FOUND; the
        // flags argument is ignored.
        if (name.empty() || !fs::remove(TaskFile(name), ec))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return S_OK;
    }
    HRESULT RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags,
                                   VARIANT userId, VARIANT, TASK_LOGON_TYPE logonType, VARIANT,
                                   IRegisteredTask** task) override {
        if (auto f = Fault("RegisterTaskDefinition")) return *f;
        // Only definitions made by NewTask are accepted, since their data is read from the
        // concrete class. A name with an inner backslash would be a subfolder and is refused.
        auto* def = dynamic_cast<TaskDefinition*>(definition);
        std::wstring name = TaskName(path);
        if (!def || name.empty() || name.find(L'\\') != std::wstring::npos) return E_INVALIDARG;
        // Two principals are accepted: the Users group, given by SID (exact match) or by name
        // (either case) with TASK_LOGON_GROUP, or no user string with
        // TASK_LOGON_INTERACTIVE_TOKEN. "users" with TASK_LOGON_GROUP passes; "Users" with
        // TASK_LOGON_INTERACTIVE_TOKEN does not.
        bool users = userId.isString &&
                     (userId.bstr == L"S-1-5-32-545" || EqualsNoCase(userId.bstr, L"Users") ||
                      EqualsNoCase(userId.bstr, L"BUILTIN\\Users"));
        if (!((users && logonType == TASK_LOGON_GROUP) ||
              (!userId.isString && logonType == TASK_LOGON_INTERACTIVE_TOKEN)))
            return E_INVALIDARG;
        if (def->data->actions.empty() || def->data->actions.front()->path.empty())
            return E_INVALIDARG;
        // TASK_UPDATE is needed to replace an existing task and TASK_CREATE to add a new one.
        bool exists = ReadTask(name).has_value();
        if (exists && !(flags & TASK_UPDATE)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        if (!exists && !(flags & TASK_CREATE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        const auto& action = *def->data->actions.front();
        TaskRecord record;
        record["Name"] = ToUtf8(name);
        record["Path"] = ToUtf8(action.path);
        record["Arguments"] = ToUtf8(action.arguments);
        record["UserId"] = userId.isString ? ToUtf8(userId.bstr) : "";
        record["LogonType"] = std::to_string(logonType);
        record["Trigger"] = def->data->triggers.empty() ? "" : "Registration";
        // The record is stored before anything runs, so a store that cannot be written starts
        // nothing.
        if (!WriteTask(name, record)) return E_ACCESSDENIED;
        if (!def->data->triggers.empty()) {
            RunTask(*def->data, record);
            // The outcome is written back only while the file still exists, so a task deleted in
            // the meantime is not recreated.
            if (ReadTask(name)) WriteTask(name, record);
        }
        if (task) *task = new RegisteredTask(name);
        return S_OK;
    }
};

class TaskService : public Com<ITaskService> {
public:
    HRESULT Connect(VARIANT, VARIANT, VARIANT, VARIANT) override {
        if (auto f = Fault("Connect")) return *f;
        connected_ = true;
        return S_OK;
    }
    HRESULT GetFolder(BSTR path, ITaskFolder** folder) override {
        if (auto f = Fault("GetFolder")) return *f;
        if (!folder) return E_POINTER;
        if (!connected_) return HRESULT_FROM_WIN32(2250);  // ERROR_NOT_CONNECTED
        // Only the root folder "\" exists; a missing tasks directory gives E_ACCESSDENIED.
        if (!path || std::wstring(path) != L"\\") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        if (RootDir("tasks").empty()) return E_ACCESSDENIED;
        *folder = new TaskFolder;
        return S_OK;
    }
    HRESULT NewTask(DWORD, ITaskDefinition** definition) override {
        if (auto f = Fault("NewTask")) return *f;
        if (!definition) return E_POINTER;
        if (!connected_) return HRESULT_FROM_WIN32(2250);
        *definition = new TaskDefinition;
        return S_OK;
    }

private:
    bool connected_ = false;
};

}  // namespace

HRESULT CoInitializeEx(void*, DWORD) {
    if (auto f = Fault("CoInitializeEx")) return *f;
    // The first call on a thread returns S_OK and later ones S_FALSE; an injected fault leaves the
    // count unchanged.
    return t_comInit++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_comInit > 0) --t_comInit;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
    if (auto f = Fault("CoInitializeSecurity")) return *f;
    return t_comInit > 0 ? S_OK : CO_E_NOTINITIALIZED;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD, const IID& iid,
                         void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // *object was cleared before any check, so every failure leaves it null. The checks run in
    // order: fault, initialisation, aggregation, class, interface.
    if (auto f = Fault("CoCreateInstance")) return *f;
    if (t_comInit == 0) return CO_E_NOTINITIALIZED;
    if (outer) return static_cast<HRESULT>(0x80040110);  // CLASS_E_NOAGGREGATION
    if (!(clsid == CLSID_TaskScheduler)) return REGDB_E_CLASSNOTREG;
    if (!(iid == IID_ITaskService)) return E_NOINTERFACE;
    *object = static_cast<ITaskService*>(new TaskService);
    return S_OK;
}

namespace {

// Tries the sources in this order. First the configured user, as a uid or a name; if it is set but
// does not resolve, there is no user and no further search. Then a non-zero PKEXEC_UID or
// SUDO_UID, then the login uid unless unset (-1) or root. Then the non-root owner of the X socket
// for a local DISPLAY, and last the current user when not root.
std::optional<DesktopUser> DesktopUserCandidate() {
    if (const auto& configured = Settings().desktopUser) {
        if (auto uid = ParseUid(configured->c_str())) return UserFromUid(*uid, "setting");
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwnam_r(configured->c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found)
            return UserFromUid(found->pw_uid, "setting");
        return std::nullopt;
    }
    for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
        if (auto uid = ParseUid(std::getenv(var)); uid && *uid != 0) return UserFromUid(*uid, var);
    }
    if (auto text = detail::ReadFile("/proc/self/loginuid")) {
        if (auto uid = ParseUid(text->c_str()); uid && *uid != static_cast<uid_t>(-1) && *uid != 0)
            return UserFromUid(*uid, "loginuid");
    }
    if (const char* display = std::getenv("DISPLAY"); display && display[0] == ':') {
        std::string number(display + 1);
        // The screen number is dropped: DISPLAY ":1.0" checks /tmp/.X11-unix/X1.
        number = number.substr(0, number.find('.'));
        struct stat st {};
        if (::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0 && st.st_uid != 0)
            return UserFromUid(st.st_uid, "display");
    }
    // Unelevated, the user running Setup is the desktop user; elevated, with no
    // one else known, nobody is (a program must never get Setup's rights).
    if (::geteuid() != 0) return UserFromUid(::geteuid(), "self");
    return std::nullopt;
}

}  // namespace

std::optional<DesktopUser> FindDesktopUser() {
    auto user = DesktopUserCandidate();
    // Root is never the desktop user, whatever the setting says: a program
    // started for the user must not get administrator rights.
    if (user && user->uid == 0) {
        OutputDebugStringW(L"Task: root is never taken for the desktop user");
        return std::nullopt;
    }
    return user;
}

}  // namespace win
