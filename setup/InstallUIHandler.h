#pragma once
// The external user-interface handler Setup registers with the Windows
// Installer: message boxes, the progress bar and percentage line, the action
// line and the answer to a cancel request.
#include <QString>
#include <cstdint>
#include <functional>
#include <string_view>

namespace setup {

// Message kinds (top byte of the message type).
inline constexpr unsigned kMsgFatalExit = 0x00000000;
inline constexpr unsigned kMsgError = 0x01000000;
inline constexpr unsigned kMsgWarning = 0x02000000;
inline constexpr unsigned kMsgUser = 0x03000000;
inline constexpr unsigned kMsgInfo = 0x04000000;
inline constexpr unsigned kMsgFilesInUse = 0x05000000;
inline constexpr unsigned kMsgResolveSource = 0x06000000;
inline constexpr unsigned kMsgOutOfDiskSpace = 0x07000000;
inline constexpr unsigned kMsgActionStart = 0x08000000;
inline constexpr unsigned kMsgActionData = 0x09000000;
inline constexpr unsigned kMsgProgress = 0x0A000000;
inline constexpr unsigned kMsgCommonData = 0x0B000000;
inline constexpr unsigned kMsgInitialize = 0x0C000000;
inline constexpr unsigned kMsgTerminate = 0x0D000000;
inline constexpr unsigned kMsgShowDialog = 0x0E000000;
// Kinds the handler asks for (everything but files-in-use and show-dialog).
inline constexpr unsigned kInstallMessageFilter = 0x3FDF;

// The progress page's controls as the handler drives them.
class InstallProgressView {
public:
    virtual ~InstallProgressView() = default;
    virtual void setProgressRange(int maximum) = 0;  // range 0 .. maximum
    virtual void setProgressPosition(int position) = 0;
    virtual void setPercentText(const QString& text) = 0;
    virtual void setActionText(const QString& text) = 0;
    // Progress bar and Cancel link together.
    virtual void setProgressAndCancelVisible(bool visible) = 0;
};

// Process-wide handler state: one installation at a time.
struct InstallUIState {
    int ProgressTotal = 0;
    int ProgressPosition = 0;
    bool ProgressForward = true;
    std::uint16_t MessageLanguage = 0;
    bool CancelRequested = false;
    InstallProgressView* view = nullptr;
    std::function<void(unsigned)> beep;  // MessageBeep with the icon bits
};
InstallUIState& InstallUI();

// Parsed numbered fields ("1: 2 2: 25 3: 0 4: 0"). Unset fields stay 0,
// field 1 stays -1 when absent.
struct MessageFields {
    int f1 = -1;
    int f2 = 0;
    int f3 = 0;
    int f4 = 0;
};
bool ParseProgressFields(std::wstring_view text, MessageFields& out);
bool ParseCommonDataFields(std::wstring_view text, MessageFields& out);

// Texts for the action line.
QString ActionStartText(const QString& text, bool* changed);
QString ActionDataText(const QString& text, bool forward);

int InstallUIHandler(void* context, unsigned int messageType, const wchar_t* message);

}  // namespace setup
