/*
 * Splits update files into header and payload, reads whole files with plain POSIX calls, reads the
 * length header at the start of a payload, and builds test update files. MakeUpdateFile writes the
 * same layout that ParseUpdateFile and PayloadLengthHeader read back.
 */
#include "UpdateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace sim {

// run counts CR or LF bytes in a row, and the loop stops right after the fourth, so i ends on the
// first payload byte. For "SWver: 2.31\r\n\r\nXY", run reaches 4 at index 14, i becomes 15, and
// the payload is "XY".
UpdateFile ParseUpdateFile(std::string_view bytes) {
    UpdateFile f;
    std::size_t i = 0;
    int run = 0;
    std::string line;
    for (; i < bytes.size() && run < 4; ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            ++run;
            // The version is taken only when its line ends in CR or LF, so a "SWver: " line at the
            // very end of the file sets nothing.
            if (line.rfind("SWver: ", 0) == 0) f.version = line.substr(7);
            line.clear();
        } else {
            run = 0;
            line += c;
        }
    }
    // Without four CR/LF bytes in a row, i is the file size, so the header is the whole file and
    // the payload is empty.
    f.header.assign(bytes.substr(0, i));
    f.payload.assign(bytes.substr(i));
    return f;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
    // Plain reads: a stream would throw on a directory or a read error.
    auto fail = [&](const char* why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail("it is a directory");
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read cut short by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::optional<UpdateFile> ReadUpdateFile(const std::string& path, std::string* error) {
    const auto bytes = ReadWholeFile(path, error);
    if (!bytes) return std::nullopt;
    return ParseUpdateFile(*bytes);
}

// Needs at least 16 bytes that begin with the magic, followed by exactly 8 upper-case hex digits.
// Lower-case or any other character gives nullopt. "TVFWLEN:00000400" gives 1024.
std::optional<std::size_t> PayloadLengthHeader(std::string_view payload) {
    if (payload.size() < kLengthHeaderSize ||
        payload.substr(0, kLengthMagic.size()) != kLengthMagic)
        return std::nullopt;
    std::size_t value = 0;
    for (char c : payload.substr(kLengthMagic.size(), 8)) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<std::size_t>(d);
    }
    return value;
}

std::string MakeUpdateFile(std::string_view version, std::size_t payloadSize, std::uint32_t seed,
                           const std::vector<std::string>& headerLines) {
    std::string out;
    for (const auto& l : headerLines) out += l + "\r\n";
    out += "SWver: ";
    out += version;
    out += "\r\n\r\n";
    // The size is kept between 16 and 0xFFFFFFFF so that the header fits and its 8 hex digits can
    // state the size. A request for 5 bytes yields a payload that is only the 16-byte header.
    if (payloadSize < kLengthHeaderSize) payloadSize = kLengthHeaderSize;
    if (payloadSize > 0xFFFFFFFFu) payloadSize = 0xFFFFFFFFu;
    char len[16];
    std::snprintf(len, sizeof len, "%08X", static_cast<unsigned>(payloadSize));
    out += kLengthMagic;
    out += len;
    // std::mt19937 is deterministic, so one seed always produces the same payload bytes, and each
    // draw gives its low 8 bits.
    std::mt19937 rng(seed);
    for (std::size_t i = kLengthHeaderSize; i < payloadSize; ++i)
        out += static_cast<char>(rng() & 0xFF);
    return out;
}

}  // namespace sim
