#pragma once
// Update files (".wdc") as the boot loader sees them.
//
// Layout: header lines of 8-bit text ended by CR LF ("SWver: 2.31" names the
// firmware version), then an empty line, so the header ends at the first run
// of four bytes that are each CR or LF; every byte after that is payload.
//
// Our own test update files start their payload with a 16-byte length header
//   "TVFWLEN:" + 8 upper-case hex digits = payload length in bytes, header included
// followed by pseudo-random bytes (CR, LF and NUL among them). The simulated
// boot loader checks it against the bytes it receives, as a unit's loader
// checks its firmware: a payload without it, or with more or fewer bytes than
// it announces, is answered "Data Corrupted".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::string_view kLengthMagic = "TVFWLEN:";
inline constexpr std::size_t kLengthHeaderSize = 16;

struct UpdateFile {
    std::string header;   // bytes up to and including the four CR/LF bytes
    std::string version;  // from "SWver: ", empty without that line
    std::string payload;
};

// Splits a file's bytes into header and payload. A header without an empty
// line runs to the end of the file (the payload is then empty).
UpdateFile ParseUpdateFile(std::string_view bytes);
// The whole file; nullopt when it cannot be read (a directory included), with
// the reason in *error.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error = nullptr);
// Reads and splits a file, as ReadWholeFile.
std::optional<UpdateFile> ReadUpdateFile(const std::string& path, std::string* error = nullptr);

// Payload length announced by a length header at the start of the payload.
std::optional<std::size_t> PayloadLengthHeader(std::string_view payload);

// A test update file: the header lines (each gets CR LF), "SWver: " + version,
// an empty line, then a payload of payloadSize bytes (at least the length
// header) that starts with the length header.
std::string MakeUpdateFile(std::string_view version, std::size_t payloadSize,
                           std::uint32_t seed = 1,
                           const std::vector<std::string>& headerLines = {"Model: Tovrin"});

}  // namespace sim
