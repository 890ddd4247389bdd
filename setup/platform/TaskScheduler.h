#pragma once
// Task Scheduler 2.0 and the bits of COM it needs, shaped like the Windows
// interfaces so that Setup's code can walk the same steps and report the same
// failures. Only what a one-shot "run this program as the logged-on user" task
// needs is offered: the root folder "\", registration triggers, executable
// actions, the task state.
//
// Linux behaviour:
// - The store is <root>/tasks/<name>.task (key=value text: path, arguments,
//   user, logon type, and once started the program's pid and start time).
// - A registration trigger fires during RegisterTaskDefinition: the program is
//   started through the process host (see Processes.h), detached, as the desktop
//   user. The task is TASK_STATE_RUNNING while that program runs, then READY.
//   A program that cannot be started leaves the task READY with the error as its
//   last result (the caller's state poll then never sees RUNNING).
// - The desktop user is, in this order: PlatformSettings::desktopUser
//   (TOVRIN_SETUP_DESKTOP_USER, a name or uid), PKEXEC_UID, SUDO_UID (Setup was
//   elevated by that user), the audit login uid of this process
//   (/proc/self/loginuid, kept across sudo), the owner of the X display socket
//   of $DISPLAY; else, when Setup is not elevated, the user Setup runs as. Root is
//   never taken for the desktop user, not even when the setting names it: elevated with nobody else known, the task
//   does not start (last result ERROR_NOT_LOGGED_ON). The program gets that user's
//   uid, gid and groups (when this process may switch, i.e. runs as root), a fresh
//   environment (HOME, USER, LOGNAME, SHELL from the password database, a plain
//   PATH, XDG_RUNTIME_DIR=/run/user/<uid> when it exists, and DISPLAY,
//   WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, LANG, LC_*, TZ,
//   QT_QPA_PLATFORM and every TOVRIN_* variable passed on) and starts in the
//   user's home directory ("/" when it cannot enter it).
// - Only user "S-1-5-32-545" (the Users group) with TASK_LOGON_GROUP, or no user
//   with TASK_LOGON_INTERACTIVE_TOKEN, is accepted (E_INVALIDARG otherwise).
// - Fault injection: PlatformSettings::taskFaults maps a step name to the
//   HRESULT it fails with: CoInitializeEx, CoInitializeSecurity, CoCreateInstance,
//   Connect, GetFolder, DeleteTask, NewTask, get_Triggers, Triggers.Create,
//   get_Actions, Actions.Create, QueryInterface, put_Path, put_Arguments,
//   RegisterTaskDefinition, get_State. The step "Run" (any value) registers the
//   task but never starts it.

#include <optional>
#include <string>
#include <sys/types.h>

#include "Win32.h"

namespace win {

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT SCHED_S_TASK_HAS_NOT_RUN = 0x00041303;
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
    return e == 0 ? 0 : static_cast<HRESULT>((e & 0xFFFF) | 0x80070000u);
}
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
    bool operator==(const GUID&) const = default;
};
using CLSID = GUID;
using IID = GUID;
using BSTR = const wchar_t*;

inline constexpr GUID CLSID_TaskScheduler = {
    0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
inline constexpr GUID IID_ITaskService = {
    0x2FABA4C7, 0x4DA9, 0x4013, {0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85}};
inline constexpr GUID IID_IExecAction = {
    0x4C3D624D, 0xFD6B, 0x49A3, {0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47}};
inline constexpr GUID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;

// A VARIANT reduced to what the task calls pass: empty or a string.
struct VARIANT {
    bool isString = false;
    std::wstring bstr;
};
inline VARIANT VariantEmpty() { return {}; }
inline VARIANT VariantString(std::wstring s) { return {true, std::move(s)}; }

enum TASK_TRIGGER_TYPE2 { TASK_TRIGGER_EVENT = 0, TASK_TRIGGER_TIME = 1, TASK_TRIGGER_REGISTRATION = 7 };
enum TASK_ACTION_TYPE { TASK_ACTION_EXEC = 0 };
enum TASK_LOGON_TYPE {
    TASK_LOGON_NONE = 0,
    TASK_LOGON_PASSWORD = 1,
    TASK_LOGON_S4U = 2,
    TASK_LOGON_INTERACTIVE_TOKEN = 3,
    TASK_LOGON_GROUP = 4
};
enum TASK_STATE {
    TASK_STATE_UNKNOWN = 0,
    TASK_STATE_DISABLED = 1,
    TASK_STATE_QUEUED = 2,
    TASK_STATE_READY = 3,
    TASK_STATE_RUNNING = 4
};
inline constexpr LONG TASK_CREATE = 2;
inline constexpr LONG TASK_UPDATE = 4;
inline constexpr LONG TASK_CREATE_OR_UPDATE = 6;

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

struct ITrigger : IUnknown {
    virtual HRESULT get_Type(TASK_TRIGGER_TYPE2* type) = 0;
};
struct ITriggerCollection : IUnknown {
    virtual HRESULT Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) = 0;
};
struct IAction : IUnknown {
    virtual HRESULT get_Type(TASK_ACTION_TYPE* type) = 0;
};
struct IExecAction : IAction {
    virtual HRESULT put_Path(BSTR path) = 0;
    virtual HRESULT put_Arguments(BSTR arguments) = 0;
    virtual HRESULT get_Path(std::wstring* path) = 0;
};
struct IActionCollection : IUnknown {
    virtual HRESULT Create(TASK_ACTION_TYPE type, IAction** action) = 0;
};
struct ITaskDefinition : IUnknown {
    virtual HRESULT get_Triggers(ITriggerCollection** triggers) = 0;
    virtual HRESULT get_Actions(IActionCollection** actions) = 0;
};
struct IRegisteredTask : IUnknown {
    virtual HRESULT get_Name(std::wstring* name) = 0;
    virtual HRESULT get_State(TASK_STATE* state) = 0;
    virtual HRESULT get_LastTaskResult(LONG* result) = 0;
    // The process the last run started (0 and S_FALSE when none); stands for
    // GetInstances/IRunningTask::get_EnginePID.
    virtual HRESULT get_ProcessId(DWORD* pid) = 0;
};
struct ITaskFolder : IUnknown {
    virtual HRESULT GetTask(BSTR path, IRegisteredTask** task) = 0;
    virtual HRESULT DeleteTask(BSTR name, LONG flags) = 0;
    virtual HRESULT RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags,
                                           VARIANT userId, VARIANT password,
                                           TASK_LOGON_TYPE logonType, VARIANT sddl,
                                           IRegisteredTask** task) = 0;
};
struct ITaskService : IUnknown {
    virtual HRESULT Connect(VARIANT serverName, VARIANT user, VARIANT domain,
                            VARIANT password) = 0;
    virtual HRESULT GetFolder(BSTR path, ITaskFolder** folder) = 0;
    virtual HRESULT NewTask(DWORD flags, ITaskDefinition** definition) = 0;
};

// Per-thread COM initialisation count; CoCreateInstance needs it.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServices, void* authSvc,
                             void* reserved1, DWORD authnLevel, DWORD impLevel, void* authList,
                             DWORD capabilities, void* reserved3);
// Only CLSID_TaskScheduler / IID_ITaskService.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object);

// Whom a task runs as (see above); exposed for tests and diagnostics.
struct DesktopUser {
    uid_t uid;
    gid_t gid;
    std::string name;
    std::string home;
    std::string shell;
    std::string source;  // which rule found it
};
std::optional<DesktopUser> FindDesktopUser();

}  // namespace win
