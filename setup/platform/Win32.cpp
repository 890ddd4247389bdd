#include "Win32.h"

#include "PlatformInternal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "PlatformRoot.h"
#include "Scheduler.h"

namespace win {

namespace {

// thread_local, so each thread reads back only the error it set itself, as GetLastError does on
// Windows.
thread_local DWORD t_lastError = 0;

std::mutex g_handleMutex;
// A function-local static, so the set exists before its first use even from other static
// initialisers; every access holds g_handleMutex.
std::unordered_set<HandleObject*>& Handles() {
    static std::unordered_set<HandleObject*> handles;
    return handles;
}

std::function<void(const std::wstring&)>& DebugHook() {
    static std::function<void(const std::wstring&)> hook;
    return hook;
}
std::function<void(UINT)>& BeepHook() {
    static std::function<void(UINT)> hook;
    return hook;
}

// The runtime scheduler, when the program or the test installed one.
rt::Scheduler* InstalledScheduler() {
    // A std::logic_error from rt::CurrentScheduler counts as "no scheduler installed", and callers
    // then fall back to real time.
    try {
        return &rt::CurrentScheduler();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HANDLE RegisterHandle(HandleObject* object) {
    std::lock_guard lock(g_handleMutex);
    Handles().insert(object);
    return object;
}

HandleObject* LookupHandleObject(HANDLE handle) {
    std::lock_guard lock(g_handleMutex);
    auto* object = static_cast<HandleObject*>(handle);
    // The pointer is only returned if it is still in the set, so a closed or never-registered
    // pointer yields null instead of being handed to dynamic_cast.
    return Handles().count(object) ? object : nullptr;
}

BOOL CloseHandle(HANDLE handle) {
    HandleObject* object = nullptr;
    {
        std::lock_guard lock(g_handleMutex);
        auto it = Handles().find(static_cast<HandleObject*>(handle));
        if (it == Handles().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = *it;
        // The entry is erased under the lock but deleted after the lock is released, so a
        // destructor that itself registers or closes handles does not block on the non-recursive
        // mutex.
        Handles().erase(it);
    }
    delete object;
    return TRUE;
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    std::wstring line(text);
    std::string utf8 = ToUtf8(line);
    auto log = RootFile("debug.log");
    // RootFile gives an empty path when there is no root, and then only stderr and the hook
    // receive the line.
    if (!log.empty()) detail::AppendFile(log, utf8 + '\n', 0600);
    if (std::getenv("TOVRIN_SETUP_DEBUG_STDERR")) std::fprintf(stderr, "%s\n", utf8.c_str());
    if (DebugHook()) DebugHook()(line);
}

void SetDebugOutputHook(std::function<void(const std::wstring&)> hook) {
    DebugHook() = std::move(hook);
}

DWORD GetTickCount() {
    // Both clocks are cut to 32 bits, so the count wraps like the real tick count.
    if (auto* s = InstalledScheduler()) return static_cast<DWORD>(s->now());
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(DWORD ms) {
    if (auto* s = InstalledScheduler()) {
        s->sleep(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

BOOL MessageBeep(UINT type) {
    if (BeepHook()) BeepHook()(type);
    return TRUE;
}

void SetBeepHook(std::function<void(UINT)> hook) { BeepHook() = std::move(hook); }

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        // Surrogates and values above U+10FFFF cannot be encoded and become U+FFFD; for example
        // L'é' (0xE9) is below 0x800 and becomes the bytes C3 A9.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c;
        int extra;
        std::uint32_t min;
        if (b < 0x80) {
            c = b, extra = 0, min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3, min = 0x10000;
        } else {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        }
        // Overlong forms (c < min), out-of-range values and surrogates are rejected. A complete
        // bad sequence skips all its bytes, for example C0 AF decodes to 0x2F < 0x80, giving one
        // U+FFFD and i += 2. A truncated one skips only its lead byte, so the next byte is read
        // again.
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += L'\uFFFD';
            i = ok ? j : i + 1;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i = j;
    }
    return out;
}

std::wstring ToUpper(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    // Compares one character at a time with towupper, so multi-character case mappings such as "ß"
    // against "SS" never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

}  // namespace win
