// Any byte stream, in any split: messages never exceed the cap, never hold the
// marker, and the cutter never crashes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "Capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::size_t chunk = 1 + data[0] % 17;
    comlink::Capture cap;
    cap.onMessage = [](const std::string& m) {
        if (m.size() > comlink::Capture::kDefaultMaxLength) std::abort();
        if (m.find('\0') != std::string::npos) std::abort();
        if (m.size() > 1 && m.find("\r\n") != std::string::npos) std::abort();
    };
    const char* p = reinterpret_cast<const char*>(data + 1);
    std::size_t n = size - 1;
    for (std::size_t i = 0; i < n; i += chunk) cap.feed(std::string_view(p + i, std::min(chunk, n - i)));
    return 0;
}
