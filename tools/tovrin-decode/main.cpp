// tovrin-decode: reads recorded NMEA logs and trace logs, passes every line
// through the tool's own sentence assembly and decoders, and writes one JSON
// object (or, with --csv, one CSV row) per complete message of types 1, 2, 3,
// 5, 18 and 24. It streams: the memory used does not grow with the size of the
// input.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "AIS_Codec.h"
#include "CsvField.h"

namespace {

// In three pieces so that the help can show it on lines a manual page can set.
#define CSV_HEADER_1 "Source,Channel,Msg ID,MMSI,Latitude (deg),Longitude (deg),SOG (kn),COG (deg),"
#define CSV_HEADER_2 "Heading (deg),Nav Status,Ship Name,Call Sign,IMO,Ship Type,Length (m),Beam (m),"
#define CSV_HEADER_3 "Draught (m),Destination,ETA,Vendor ID"
#define CSV_HEADER CSV_HEADER_1 CSV_HEADER_2 CSV_HEADER_3

constexpr const char* kHelp =
    "Usage: tovrin-decode [--csv] [FILE]...\n"
    "\n"
    "Decodes the AIS sentences of recorded NMEA logs and trace logs with the\n"
    "codec of Tovrin Config and prints one JSON object per line for every\n"
    "complete message of types 1, 2, 3, 5, 18 and 24:\n"
    "\n"
    "  {\"source\":\"VDM\", \"channel\":\"B\", \"msgid\":18, \"payload\":\"...\",\n"
    "  \"fields\":{...}}\n"
    "\n"
    "source and channel are those the sentence assembly reports (VDM/VDO, A/B;\n"
    "a message 5 takes them from its second fragment, and where that names\n"
    "another talker or channel they stay at VDM and A, as the assembly leaves\n"
    "them unchanged);\n"
    "msgid is the assembly's message identifier: 1, 2, 3, 5, 18, and 240 or 241\n"
    "for message 24 part A or part B (the decoder used); payload is the payload\n"
    "of the complete message (both fragments joined for message 5). fields holds\n"
    "the decoded record's fields under their record names, with their texts\n"
    "exactly as the tool displays them (\"n.a.\" where not available); Dimension\n"
    "is a nested object; Num_Stat and Num_Dyn of message 5, which the decoder\n"
    "never sets, and the speed and course at the resolution sent, which the CSV\n"
    "gives, are left out.\n"
    "\n"
    "The sentences are taken as the tool takes them: a line ends at CR LF, CR\n"
    "or LF; a NUL byte counts as a blank; the sentence runs from the first \"!\"\n"
    "of a line to its end; a sentence with a checksum (\"*\" and two hex digits)\n"
    "that does not match is dropped, one without a checksum is taken; only\n"
    "!AIVDM and !AIVDO one-fragment sentences and two-fragment messages 5 are\n"
    "accepted; a fragment count other than 1 or 2, a fragment number outside\n"
    "1..count, or a part of a longer message without a sequential message id\n"
    "is dropped; a payload shorter than its message needs is dropped. Each\n"
    "FILE starts with no fragment held. Without FILE, or for \"-\", standard\n"
    "input is read.\n"
    "\n"
    "With --csv the same messages come out as CSV instead (UTF-8, lines ending\n"
    "in CR LF): a header row, then one row per message with the same columns\n"
    "for every type, empty where a type has no such field; a number column is\n"
    "also empty where the value is not available, a text column keeps the\n"
    "tool's text (\"n.a.\" and the like):\n"
    "\n"
    "  " CSV_HEADER_1 "\n  " CSV_HEADER_2 "\n  " CSV_HEADER_3
    "\n"
    "\n"
    "Msg ID is that of the JSON output. Positions are in decimal degrees, SOG\n"
    "in knots, COG and heading in degrees, SOG and COG to the tenth the station\n"
    "sent (the JSON texts are whole numbers, as the tool shows them), IMO as its\n"
    "number, length, beam and draught in metres (length and beam of a message\n"
    "24 part B are the sums of its reference point's distances); the texts are\n"
    "those of the JSON output without their trailing blanks. A ship name, call\n"
    "sign, destination or vendor ID that begins with =, +, - or @ gets a leading\n"
    "apostrophe, so that a spreadsheet shows it instead of running it. A field\n"
    "holding a comma, a quote, a line break or edge blanks is quoted, its quotes\n"
    "doubled.\n"
    "\n"
    "Every other line is counted, not printed. At the end a summary goes to\n"
    "standard error: lines read, messages decoded, and lines dropped (lines that\n"
    "are part of no printed message), and of those how many had a wrong\n"
    "checksum and how many a broken fragment count or number.\n"
    "\n"
    "Exit status:\n"
    "  0  done: every input file was read (lines that decode to nothing are no error)\n"
    "  1  an input file could not be read (the other files are still decoded)\n"
    "  2  an unknown option\n"
    "  3  standard output could not be written (decoding stops there)\n"
    "\n"
    "Options:\n"
    "  --csv        write CSV rows instead of JSON lines\n"
    "  -h, --help   show this text\n"
    "  --           end of options\n";

// Lines longer than this are no sentence; they are counted and skipped
// without being held in memory.
constexpr std::size_t kMaxLine = 64 * 1024;

// Buffered standard output: one write per megabyte, never a flush per line.
class Output {
public:
    Output() { buf_.reserve(kSize + 4096); }

    void raw(std::string_view s) { buf_.append(s); }
    void ch(char c) { buf_.push_back(c); }
    void number(long long v) {
        char tmp[24];
        const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    // A JSON string. The codec's text is 8-bit (Latin-1, one byte per
    // character as received); bytes above 127 are written as their UTF-8 form.
    void str(std::string_view s) {
        static const char kHex[] = "0123456789abcdef";
        buf_.push_back('"');
        std::size_t plain = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
            buf_.append(s.data() + plain, i - plain);
            plain = i + 1;
            switch (c) {
                case '"':
                    buf_.append("\\\"");
                    break;
                case '\\':
                    buf_.append("\\\\");
                    break;
                case '\n':
                    buf_.append("\\n");
                    break;
                case '\r':
                    buf_.append("\\r");
                    break;
                case '\t':
                    buf_.append("\\t");
                    break;
                case '\b':
                    buf_.append("\\b");
                    break;
                case '\f':
                    buf_.append("\\f");
                    break;
                default:
                    if (c < 0x20) {
                        buf_.append("\\u00");
                        buf_.push_back(kHex[c >> 4]);
                        buf_.push_back(kHex[c & 15]);
                    } else {
                        buf_.push_back(static_cast<char>(0xC0 | (c >> 6)));
                        buf_.push_back(static_cast<char>(0x80 | (c & 0x3F)));
                    }
            }
        }
        buf_.append(s.data() + plain, s.size() - plain);
        buf_.push_back('"');
    }
    // "key":"text" with a separating comma unless it is the first member.
    void member(bool first, std::string_view key, std::string_view text) {
        if (!first) buf_.push_back(',');
        buf_.push_back('"');
        buf_.append(key);
        buf_.append("\":");
        str(text);
    }
    void endRecord() {
        buf_.push_back('\n');
        if (buf_.size() >= kSize) flush();
    }
    // A failed write is kept, with its reason, for the exit status; what
    // follows is dropped instead of being written into a broken output.
    void flush() {
        if (!failed_ && !buf_.empty() &&
            std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size())
            fail();
        buf_.clear();
        if (!failed_ && std::fflush(stdout) != 0) fail();
    }
    // Flushes and closes standard output, so that a late error (a full disk
    // on close) still counts.
    void close() {
        flush();
        if (std::fclose(stdout) != 0 && !failed_) fail();
    }
    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    void fail() {
        failed_ = true;
        error_ = errno;
    }

    bool failed_ = false;
    int error_ = 0;
    static constexpr std::size_t kSize = 1 << 20;
    std::string buf_;
};

void Fields(Output& o, const TMsg1& m) {
    o.member(true, "MMSI", m.MMSI);
    o.member(false, "NavStatus", m.NavStatus);
    o.member(false, "Speed", m.Speed);
    o.member(false, "Lon", m.Lon);
    o.member(false, "Lat", m.Lat);
    o.member(false, "COG", m.COG);
    o.member(false, "TH", m.TH);
}

// Num_Stat and Num_Dyn are left out: the decoder never gives them a value.
void Fields(Output& o, const TMsg5& m) {
    o.member(true, "MMSI", m.MMSI);
    o.member(false, "IMO", m.IMO);
    o.member(false, "CallSign", m.CallSign);
    o.member(false, "ShipName", m.ShipName);
    o.member(false, "ShipsType", m.ShipsType);
    o.raw(",\"Dimension\":{");
    o.member(true, "Laenge", m.Dimension.Laenge);
    o.member(false, "Breite", m.Dimension.Breite);
    o.ch('}');
    o.member(false, "GNSS", m.GNSS);
    o.member(false, "ETA", m.ETA);
    o.member(false, "Draught", m.Draught);
    o.member(false, "Destination", m.Destination);
}

void Fields(Output& o, const TMsg18& m) {
    o.member(true, "Rep", m.Rep);
    o.member(false, "MMSI", m.MMSI);
    o.member(false, "Sp1", m.Sp1);
    o.member(false, "SOG", m.SOG);
    o.member(false, "PA", m.PA);
    o.member(false, "Lon", m.Lon);
    o.member(false, "Lat", m.Lat);
    o.member(false, "COG", m.COG);
    o.member(false, "TH", m.TH);
    o.member(false, "TimeStamp", m.TimeStamp);
    o.member(false, "Sp2", m.Sp2);
    o.member(false, "CB_Unit", m.CB_Unit);
    o.member(false, "CB_Disp", m.CB_Disp);
    o.member(false, "CB_DSC", m.CB_DSC);
    o.member(false, "CB_Band", m.CB_Band);
    o.member(false, "CB_M22", m.CB_M22);
    o.member(false, "Mode", m.Mode);
    o.member(false, "RAIM", m.RAIM);
    o.member(false, "Comm_Flag", m.Comm_Flag);
    o.member(false, "Comm_State", m.Comm_State);
}

void Fields(Output& o, const TMsg24A& m) {
    o.member(true, "Rep", m.Rep);
    o.member(false, "MMSI", m.MMSI);
    o.member(false, "PN", m.PN);
    o.member(false, "Name", m.Name);
}

void Fields(Output& o, const TMsg24B& m) {
    o.member(true, "Rep", m.Rep);
    o.member(false, "MMSI", m.MMSI);
    o.member(false, "PN", m.PN);
    o.member(false, "ShipType", m.ShipType);
    o.member(false, "VendorID", m.VendorID);
    o.member(false, "CallSign", m.CallSign);
    o.raw(",\"Dimension\":{");
    o.member(true, "A", m.Dimension.A);
    o.member(false, "B", m.Dimension.B);
    o.member(false, "C", m.Dimension.C);
    o.member(false, "D", m.Dimension.D);
    o.ch('}');
    o.member(false, "Sp", m.Sp);
}

// One CSV row: the columns of CSV_HEADER, filled by the message's type.
struct CsvRow {
    std::string_view mmsi, lat, lon, sog, cog, heading, navStatus, name, callSign, imo, shipType,
        draught, destination, eta, vendor;
    std::string length, beam;
};

// The codec's texts are 8-bit (Latin-1); CSV is written in UTF-8.
std::string Utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A number column: the codec's decimal text as it stands, empty for "n.a."
// or anything else that is no number.
std::string_view Number(std::string_view text) {
    double v = 0;
    return TextToDouble(text, v) ? text : std::string_view{};
}

// The sum of two distance texts (length from bow and stern, beam from port
// and starboard), empty unless both are numbers.
std::string Sum(std::string_view a, std::string_view b) {
    double x = 0, y = 0;
    if (!TextToDouble(a, x) || !TextToDouble(b, y)) return {};
    char tmp[32];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, x + y);
    return std::string(tmp, r.ptr);
}

// The columns class A and class B position reports share.
CsvRow PositionRow(std::string_view mmsi, std::string_view lat, std::string_view lon,
                   std::string_view sog, std::string_view cog, std::string_view heading) {
    CsvRow r;
    r.mmsi = mmsi;
    r.lat = Number(lat);
    r.lon = Number(lon);
    r.sog = Number(sog);
    r.cog = Number(cog);
    r.heading = Number(heading);
    return r;
}

// Speed and course at the resolution sent: the display texts are whole numbers.
CsvRow Row(const TMsg1& m) {
    CsvRow r = PositionRow(m.MMSI, m.Lat, m.Lon, m.SpeedExact, m.COGExact, m.TH);
    r.navStatus = m.NavStatus;
    return r;
}

CsvRow Row(const TMsg5& m) {
    CsvRow r;
    r.mmsi = m.MMSI;
    r.name = TrimEnd(m.ShipName);
    r.callSign = TrimEnd(m.CallSign);
    r.imo = Number(m.IMO);
    r.shipType = m.ShipsType;
    r.length = std::string(Number(m.Dimension.Laenge));
    r.beam = std::string(Number(m.Dimension.Breite));
    r.draught = Number(m.Draught);
    r.destination = TrimEnd(m.Destination);
    r.eta = m.ETA;
    return r;
}

CsvRow Row(const TMsg18& m) {
    return PositionRow(m.MMSI, m.Lat, m.Lon, m.SOGExact, m.COGExact, m.TH);
}

CsvRow Row(const TMsg24A& m) {
    CsvRow r;
    r.mmsi = m.MMSI;
    r.name = TrimEnd(m.Name);
    return r;
}

CsvRow Row(const TMsg24B& m) {
    CsvRow r;
    r.mmsi = m.MMSI;
    r.shipType = m.ShipType;
    r.vendor = TrimEnd(m.VendorID);
    r.callSign = TrimEnd(m.CallSign);
    r.length = Sum(m.Dimension.A, m.Dimension.B);
    r.beam = Sum(m.Dimension.C, m.Dimension.D);
    return r;
}

// "n.a." stays in the text columns, as the tool shows it. The texts a station
// sent are written as the window's export writes them, kept from being run as
// formulas.
void WriteRow(Output& o, std::string_view source, std::string_view channel, int msgId,
              const CsvRow& r) {
    o.raw(source);
    o.ch(',');
    o.raw(channel);
    o.ch(',');
    o.number(msgId);
    const struct {
        std::string_view text;
        bool heard;
    } fields[] = {{r.mmsi, false},    {r.lat, false},     {r.lon, false},        {r.sog, false},
                  {r.cog, false},     {r.heading, false}, {r.navStatus, false},  {r.name, true},
                  {r.callSign, true}, {r.imo, false},     {r.shipType, false},   {r.length, false},
                  {r.beam, false},    {r.draught, false}, {r.destination, true}, {r.eta, false},
                  {r.vendor, true}};
    for (const auto& f : fields) {
        o.ch(',');
        o.raw(f.heard ? CsvHeardField(Utf8(f.text)) : CsvField(Utf8(f.text)));
    }
    o.raw("\r");
    o.endRecord();
}

class Decoder {
public:
    Decoder(Output& out, bool csv) : out_(out), csv_(csv) {}

    // A new input: no fragment is carried over from the previous one.
    void startInput() { setup_ = TMsg5_setup{}; }

    void line(std::string_view text) {
        ++linesRead_;
        // A fresh record per line, so that nothing of an earlier sentence
        // shows; its text buffer is kept.
        vd_.Source = T_AI_VD::VDM;
        vd_.Channel = T_AI_Chan::A;
        vd_.MsgID = 0;
        TVdFault fault = TVdFault::None;
        if (!ParseVdSentence(text, vd_, setup_, &fault)) {
            if (fault == TVdFault::Checksum) ++badChecksum_;
            if (fault == TVdFault::Fragment) ++badFragment_;
            return;
        }
        switch (vd_.MsgID) {
            case 1:
            case 2:
            case 3:
                emit(DecodeMsg1(vd_.MsgStr));
                break;
            case 5:
                emit(DecodeMsg5(vd_.MsgStr));
                break;
            case 18:
                emit(DecodeMsg18(vd_.MsgStr));
                break;
            case 240:
                emit(DecodeMsg24A(vd_.MsgStr));
                break;
            case 241:
                emit(DecodeMsg24B(vd_.MsgStr));
                break;
            default:
                return;  // assembled but not one of the decoded types
        }
        ++messages_;
        // A message 5 completes with its second fragment; the first is the
        // one line the assembly held.
        linesUsed_ += vd_.MsgID == 5 ? 2 : 1;
    }

    void overlongLine() { ++linesRead_; }

    unsigned long long linesRead() const { return linesRead_; }
    unsigned long long messages() const { return messages_; }
    unsigned long long linesDropped() const { return linesRead_ - linesUsed_; }
    unsigned long long badChecksums() const { return badChecksum_; }
    unsigned long long badFragments() const { return badFragment_; }

private:
    template <class Msg>
    void emit(const Msg& m) {
        if (csv_) {
            WriteRow(out_, SourceText(vd_.Source), ChannelText(vd_.Channel), vd_.MsgID, Row(m));
            return;
        }
        out_.raw("{\"source\":\"");
        out_.raw(SourceText(vd_.Source));
        out_.raw("\",\"channel\":\"");
        out_.raw(ChannelText(vd_.Channel));
        out_.raw("\",\"msgid\":");
        out_.number(vd_.MsgID);
        out_.raw(",\"payload\":");
        out_.str(vd_.MsgStr);
        out_.raw(",\"fields\":{");
        Fields(out_, m);
        out_.raw("}}");
        out_.endRecord();
    }

    Output& out_;
    const bool csv_;
    T_NMEA_VD vd_;
    TMsg5_setup setup_;
    unsigned long long linesRead_ = 0;
    unsigned long long messages_ = 0;
    unsigned long long linesUsed_ = 0;
    unsigned long long badChecksum_ = 0;
    unsigned long long badFragment_ = 0;
};

// Cuts a byte stream into lines at CR LF, CR or LF, as recorders write them
// on either system; a NUL byte becomes a blank, as in the tool's own receiver.
// A line longer than kMaxLine is counted and skipped without being held.
class LineCutter {
public:
    explicit LineCutter(Decoder& dec) : dec_(dec) {}

    void feed(std::string_view chunk) {
        while (!chunk.empty()) {
            if (afterCr_ && chunk.front() == '\n') chunk.remove_prefix(1);  // the LF of CR LF
            afterCr_ = false;
            std::size_t end = 0;
            while (end < chunk.size() && chunk[end] != '\r' && chunk[end] != '\n') ++end;
            const std::string_view piece = chunk.substr(0, end);
            if (end == chunk.size()) {
                take(piece);
                return;
            }
            if (pending_.empty() && !overlong_ && piece.size() <= kMaxLine)
                deliver(piece);  // the usual case: no copy
            else {
                take(piece);
                endLine();
            }
            afterCr_ = chunk[end] == '\r';
            chunk.remove_prefix(end + 1);
        }
    }

    // The end of the input: a last line without a line end still counts.
    void finish() {
        if (overlong_ || !pending_.empty()) endLine();
        afterCr_ = false;
    }

private:
    void take(std::string_view piece) {
        if (overlong_) return;
        if (pending_.size() + piece.size() > kMaxLine) {
            overlong_ = true;
            pending_.clear();
            pending_.shrink_to_fit();
            return;
        }
        pending_.append(piece);
    }
    void endLine() {
        if (overlong_)
            dec_.overlongLine();
        else
            deliver(pending_);
        overlong_ = false;
        pending_.clear();
    }
    void deliver(std::string_view line) {
        if (std::memchr(line.data(), '\0', line.size()) == nullptr) {
            dec_.line(line);
            return;
        }
        clean_.assign(line);
        for (char& c : clean_)
            if (c == '\0') c = ' ';
        dec_.line(clean_);
    }

    Decoder& dec_;
    std::string pending_;  // the start of a line that runs over a block
    std::string clean_;
    bool overlong_ = false;  // the current line passed kMaxLine; skip to its end
    bool afterCr_ = false;   // the last byte seen ended a line with CR
};

// Reads one input in blocks and hands it on line by line. False if it could
// not be opened or read.
bool DecodeInput(const char* name, Decoder& dec, const Output& out) {
    const bool isStdin = std::strcmp(name, "-") == 0;
    const int fd = isStdin ? 0 : ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "tovrin-decode: cannot open %s: %s\n", name, std::strerror(errno));
        return false;
    }
    dec.startInput();
    static std::vector<char> block(1 << 18);
    LineCutter cutter(dec);
    bool ok = true;
    while (!out.failed()) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "tovrin-decode: cannot read %s: %s\n",
                         isStdin ? "standard input" : name, std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        cutter.feed(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    cutter.finish();
    if (!isStdin) ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> inputs;
    bool options = true;
    bool csv = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (options && std::strcmp(a, "--csv") == 0) {
            csv = true;
            continue;
        }
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
            continue;
        }
        if (options && a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "tovrin-decode: unknown option %s (see --help)\n", a);
            return 2;
        }
        inputs.push_back(a);
    }
    if (inputs.empty()) inputs.push_back("-");

    // With standard output closed, the first file opened would take its place.
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        std::fprintf(stderr, "tovrin-decode: cannot write standard output: it is closed\n");
        return 3;
    }
    Output out;
    if (csv) {
        out.raw(CSV_HEADER "\r");
        out.endRecord();
    }
    Decoder dec(out, csv);
    bool ok = true;
    for (const char* name : inputs) {
        ok = DecodeInput(name, dec, out) && ok;
        if (out.failed()) break;
    }
    out.close();
    if (out.failed())
        std::fprintf(stderr, "tovrin-decode: cannot write standard output: %s\n",
                     std::strerror(out.error()));
    std::fprintf(stderr,
                 "tovrin-decode: %llu lines read, %llu messages decoded, %llu lines dropped "
                 "(wrong checksum: %llu, broken fragment: %llu)\n",
                 dec.linesRead(), dec.messages(), dec.linesDropped(), dec.badChecksums(),
                 dec.badFragments());
    if (out.failed()) return 3;
    return ok ? 0 : 1;
}
