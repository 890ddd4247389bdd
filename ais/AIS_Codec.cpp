/*
 * Decodes AIS !AIVDM/!AIVDO sentences into display texts. ParseVdSentence checks the checksum and
 * fragment fields and passes a whole one-fragment message through. It joins the two parts of a
 * message 5 through a TMsg5_setup, which must see part 1 before a part 2 with the same sequential
 * id. Its two-argument form uses the global Msg5Setup and counts faults in VdDropped. The
 * DecodeMsg functions read the payload it returns through BitsUnsigned, BitsSigned and BitsText,
 * and the number and table helpers turn those raw values into text. The ToDynamic and ToStatic
 * functions copy the texts into the shared records, while LatText and LonText format
 * decimal-degree texts on their own.
 */
#include "AIS_Codec.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "SplitFields.h"

namespace {

const std::string kNotAvailable = "n.a.";

std::string UIntText(std::uint64_t v) {
    // Twenty-four bytes hold the twenty digits of the largest uint64_t, so to_chars cannot run out
    // of room and r.ptr always ends the digits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Appends v left-padded with "0" to `width` digits (a longer text is not cut).
void AppendPadded(std::string& out, std::uint64_t v, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // i starts at the digit count, so only the shortfall is padded: v 7 with width 2 gives "07",
    // while v 123 with width 2 gives "123".
    for (int i = static_cast<int>(r.ptr - buf); i < width; ++i) out.push_back('0');
    out.append(buf, r.ptr);
}

std::string BitText(std::string_view payload, int bit) {
    // A bit past the payload end reads 0 and gives "0".
    return BitsUnsigned(payload, bit, 1) ? "1" : "0";
}

std::string SumOrNa(std::uint32_t a, std::uint32_t b) {
    // Widened to 64 bits before adding; only a total of 0 (both parts 0) becomes "n.a.", so 100
    // and 20 give "120".
    const std::uint64_t sum = std::uint64_t{a} + b;
    return sum == 0 ? kNotAvailable : UIntText(sum);
}

// 1/10000 minute units to degrees with six decimals, or "n.a." beyond `limit`
// (in the same units). value/600000 degrees is value*5/3 millionths; that
// quotient is never exactly a half, so rounding to the nearest is exact here.
std::string DegreesText(std::int64_t value, std::int64_t limit) {
    // Example: 31500000 (52.5 degrees) gives n 157500000 and (n+1)/3 = 52500000, printed
    // "52.500000"; value 1 gives n 5 and 6/3 = 2, printed "0.000002". For longitude the limit is
    // 108000000, so 108600000 gives "n.a.".
    if (value < -limit || value > limit) return kNotAvailable;
    const bool negative = value < 0;
    const std::uint64_t n = static_cast<std::uint64_t>(negative ? -value : value) * 5;
    const std::uint64_t millionths = (n + 1) / 3;
    std::string out;
    out.reserve(12);
    // For any nonzero value n is at least 5 and millionths at least 2, so the sign is left off
    // only for 0 and "-0.000000" cannot appear.
    if (negative && millionths != 0) out.push_back('-');
    out += UIntText(millionths / 1000000);
    out.push_back('.');
    AppendPadded(out, millionths % 1000000, 6);
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are trimmed, not CR, LF or other whitespace.
std::string_view TrimBlanks(std::string_view t) {
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return t;
}

// A plain decimal text ([sign] digits [. digits]) read exactly, so that the
// truncations of LatText/LonText are not spoiled by binary fractions
// ("12.35" has 21 minutes, not 20.9999...). False for other forms or sizes.
struct ExactDecimal {
    // Set for a written "-" even on a zero value; DegMinText gives the negative letter only when
    // integer or fraction is nonzero.
    bool negative = false;
    std::uint64_t integer = 0;
    std::uint64_t fraction = 0;  // fraction digits as an integer
    int fractionDigits = 0;      // 0..12
};

bool ReadExactDecimal(std::string_view t, ExactDecimal& d) {
    t = TrimBlanks(t);
    std::size_t i = 0;
    // At most one sign is read; "+" leaves negative false.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
    int intDigits = 0;
    int anyDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // Leading zeros are not counted, so only more than 15 significant digits are refused; 15
        // digits stay below 1e15, far inside uint64_t.
        if (d.integer != 0 || t[i] != '0') ++intDigits;
        if (intDigits > 15) return false;
        d.integer = d.integer * 10 + static_cast<unsigned>(t[i] - '0');
        ++i;
        ++anyDigits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // At most 12 fraction digits keep fraction below 1e12, so DegMinText's fraction *
            // 600000 stays below 6e17 and fits uint64_t.
            if (d.fractionDigits == 12) return false;
            d.fraction = d.fraction * 10 + static_cast<unsigned>(t[i] - '0');
            ++d.fractionDigits;
            ++i;
            ++anyDigits;
        }
    }
    // "5." and ".5" pass, "." fails, and the whole trimmed text must be used up; an exponent such
    // as "5e1" fails and sends DegMinText to its floating-point path.
    return anyDigits > 0 && i == t.size();
}

// The common body of LatText and LonText.
std::string DegMinText(std::string_view text, int degreeDigits, char positive, char negative) {
    double value = 0;
    // Checked first, so any text TextToDouble refuses, such as "n.a.", gives "n.a." before the
    // exact reading is tried.
    if (!TextToDouble(text, value)) return kNotAvailable;

    std::string degrees;
    std::uint64_t minutes = 0;   // whole minutes
    std::uint64_t fraction = 0;  // ten-thousandths of a minute
    bool below = false;

    ExactDecimal d;
    if (ReadExactDecimal(text, d)) {
        // A written "-0" or "-0.000" is not below and gets the positive letter.
        below = d.negative && (d.integer != 0 || d.fraction != 0);
        std::uint64_t scale = 1;
        for (int k = 0; k < d.fractionDigits; ++k) scale *= 10;
        // (number - degrees) * 60 * 10000, truncated
        const std::uint64_t ticks = d.fraction * 600000 / scale;
        // Example "12.35": fraction 35, scale 100, ticks 35 * 600000 / 100 = 210000, so 21 minutes
        // and 0000, giving "12° 21.0000' N".
        minutes = ticks / 10000;
        fraction = ticks % 10000;
        // Degrees are the written integer part padded to two (latitude) or three (longitude)
        // digits; "5.5" as a latitude gives "05".
        AppendPadded(degrees, d.integer, degreeDigits);
    } else {
        // Reached for texts TextToDouble takes but the exact reader refuses, such as exponents or
        // too many digits; "5.25e1" gives whole 52, m 30, wm 30 and fr 0.
        below = value < 0;
        if (below) value = -value;
        const double whole = std::trunc(value);
        const double m = (value - whole) * 60.0;
        const double wm = std::trunc(m);
        double fr = std::trunc((m - wm) * 10000.0);
        // The clamps keep rounding error of the double arithmetic inside 0..59 minutes and 0..9999
        // ten-thousandths.
        minutes = static_cast<std::uint64_t>(std::fmin(std::fmax(wm, 0.0), 59.0));
        fraction = static_cast<std::uint64_t>(std::fmin(std::fmax(fr, 0.0), 9999.0));
        // Below 1e18 the degrees fit uint64_t; a larger finite double is printed in full by
        // to_chars, and 400 bytes hold the roughly 309 digits of the largest double.
        if (whole < 1e18) {
            AppendPadded(degrees, static_cast<std::uint64_t>(whole), degreeDigits);
        } else {
            char buf[400];
            const auto r = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
            degrees.assign(buf, r.ptr);
        }
    }

    std::string out = std::move(degrees);
    out.push_back(kDegreeSign);
    out.push_back(' ');
    AppendPadded(out, minutes, 2);
    out.push_back('.');
    AppendPadded(out, fraction, 4);
    out.push_back('\'');
    out.push_back(' ');
    // The letter carries the sign; degrees and minutes are always written as magnitudes.
    out.push_back(below ? negative : positive);
    return out;
}

// MsgID of a one-fragment payload from its first character; 0 if the type is
// not one the assembly accepts.
int MsgIdOf(std::string_view payload) {
    // The first character carries bits 0..5, the type, and its six-bit value is the id: '>' gives
    // 62 - 48 = 14. '5' is not listed, so a one-fragment message 5 gives 0. front() is read
    // unchecked, so payload must not be empty.
    switch (payload.front()) {
        case '1':
            return 1;
        case '2':
            return 2;
        case '3':
            return 3;
        case '4':
            return 4;
        case '>':
            return 14;
        case '?':
            return 15;
        case 'B':
            return 18;
        case 'C':
            return 19;
        case 'D':
            return 20;
        case 'F':
            return 22;
        case 'G':
            return 23;
        case 'H':
            // The part is the low bit of the part number, message bit 39, in
            // the seventh character; without it the part is unknown.
            if (payload.size() < 7) return 0;
            // Character 6 holds bits 36..41 with weights 32, 16, 8, 4, 2, 1, so bit 39 has weight
            // 4; when it is set, part B gives 241.
            return (SixBitValue(payload[6]) & 4) ? 241 : 240;
        default:
            return 0;
    }
}

bool LongEnough(int msgId, std::string_view payload) {
    // Types without an entry in PayloadCharsNeeded need 0 characters and always pass.
    return payload.size() >= static_cast<std::size_t>(PayloadCharsNeeded(msgId));
}

}  // namespace

// ---------------------------------------------------------------- six-bit payload

int SixBitValue(int code) {
    // d < 40 means code < 96, so '0'..'W' (48..87) map to 0..39 and '`'..'w' (96..119) to 40..63;
    // the mask folds every other code into 0..63 as well.
    const int d = code - 56;
    const int v = d < 40 ? code - 48 : code - 56;
    return v & 63;
}

char SixBitChar(int v) {
    v &= 63;
    // 0..31 become '@'..'_' (64..95); 32..63 keep their own ASCII codes, ' ' to '?'.
    return static_cast<char>(v < 32 ? v + 64 : v);
}

std::uint32_t BitsUnsigned(std::string_view payload, int start, int width) {
    if (width < 1 || width > 32 || start < 0) return 0;
    // A start past the last payload bit returns 0 at once; a field that merely runs off the end
    // has its missing characters read as 0 below.
    if (static_cast<std::size_t>(start) >= payload.size() * 6) return 0;
    const int first = start / 6;
    const int last = (start + width - 1) / 6;
    std::uint64_t acc = 0;  // at most 7 characters, 42 bits
    for (int k = first; k <= last; ++k) {
        const int v = static_cast<std::size_t>(k) < payload.size() ? SixBitValue(payload[k]) : 0;
        acc = (acc << 6) | static_cast<std::uint64_t>(v);
    }
    // This drops the bits after the field in the last character. For the MMSI (start 8, width 30),
    // characters 1..6 give 36 bits and the last bit is 37, so the shift is (6*6+5) - 37 = 4; the
    // mask then keeps 30 bits.
    acc >>= (last * 6 + 5) - (start + width - 1);
    return static_cast<std::uint32_t>(acc & ((std::uint64_t{1} << width) - 1));
}

std::int64_t BitsSigned(std::string_view payload, int start, int width) {
    const std::uint32_t u = BitsUnsigned(payload, start, width);
    // Checked again because the shift by width - 1 below needs width in 1..32.
    if (width < 1 || width > 32) return 0;
    if (u & (std::uint64_t{1} << (width - 1))) {
        // Top bit set means negative: subtract 2^width, so width 27 with raw 0x4000000 gives
        // -67108864.
        return static_cast<std::int64_t>(u) - (std::int64_t{1} << width);
    }
    return u;
}

std::string BitsText(std::string_view payload, int start, int count, bool replaceAmpersand) {
    if (count <= 0) return {};
    std::string s(static_cast<std::size_t>(count), ' ');
    bool allAt = true;
    for (int j = 0; j < count; ++j) {
        // Each character is the next 6 bits from start, whatever its alignment; characters past
        // the payload read as value 0, which is '@'.
        char ch = SixBitChar(static_cast<int>(BitsUnsigned(payload, start + 6 * j, 6)));
        if (j == 0) {
            // A leading '@' is kept as '@' unless the whole text turns out to be padding.
            allAt = ch == '@';
        } else {
            if (ch == '@') {
                ch = ' ';
            } else if (replaceAmpersand && ch == '&') {
                ch = '_';
            }
            // allAt is cleared only by a character that is not a space after the replacements: an
            // '&' made '_' clears it, a sent space does not. "AB@@" gives "AB  " and "@@@@" gives
            // "n.a.".
            if (ch != ' ') allAt = false;
        }
        s[static_cast<std::size_t>(j)] = ch;
    }
    // "@" and nothing but spaces after it: the standard's "not available".
    return allAt ? kNotAvailable : s;
}

int PayloadCharsNeeded(int msgId) {
    // Each count is the bits read rounded up to six-bit characters. Messages 1..3 read up to bit
    // 136 (23 characters hold 138 bits), 5 up to bit 421 (71 hold 426), 18 and 24 B up to bit 167
    // (28), and 24 A up to bit 159 (27).
    switch (msgId) {
        case 1:
        case 2:
        case 3:
            return 23;
        case 5:
            return 71;
        case 18:
            return 28;
        case 240:
            return 27;
        case 241:
            return 28;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- message decoders

std::string SpeedText(std::uint32_t raw) {
    // raw/10 knots rounded half away from zero, in integers.
    return raw < 1023 ? UIntText((raw + 5) / 10) : kNotAvailable;
}

// 3600 and over give "n.a."; the half-up rounding turns raw 3595 (359.5) into "360".
std::string CourseText(std::uint32_t raw) {
    return raw < 3600 ? UIntText((raw + 5) / 10) : kNotAvailable;
}

namespace {

std::string TenthsText(std::uint32_t raw) {
    // Integer tenths are split into whole and one digit with no floating point: 95 gives "9.5" and
    // 5 gives "0.5".
    std::string out = UIntText(raw / 10);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + raw % 10));
    return out;
}

}  // namespace

std::string SpeedExactText(std::uint32_t raw) {
    return raw < 1023 ? TenthsText(raw) : kNotAvailable;
}

std::string CourseExactText(std::uint32_t raw) {
    return raw < 3600 ? TenthsText(raw) : kNotAvailable;
}

std::string HeadingText(std::uint32_t raw) {
    // Only 0..359 are headings; every larger 9-bit value, up to 511, gives "n.a.".
    return raw < 360 ? UIntText(raw) : kNotAvailable;
}

std::string LonDegreesText(std::int64_t value) {
    return DegreesText(value, 180LL * 600000);
}

std::string LatDegreesText(std::int64_t value) {
    return DegreesText(value, 90LL * 600000);
}

std::string DraughtText(std::uint32_t raw) {
    // 0 and any value over 255 give "n.a." and 255 the open-ended text; the rest are tenths of a
    // metre, so 73 gives "7.3".
    if (raw == 0) return kNotAvailable;
    if (raw == 255) return "> 25 m";
    if (raw > 255) return kNotAvailable;
    return TenthsText(raw);
}

std::string EtaText(int month, int day, int hour, int minute) {
    static const char* const kMonths[12] = {"Jan. ", "Feb. ", "Mar. ", "Apr. ", "May  ", "Jun. ",
                                            "Jul. ", "Aug. ", "Sep. ", "Oct. ", "Nov. ", "Dec. "};
    std::string out;
    out.reserve(20);
    // Each part is checked on its own and shown as "-" when out of range: (5, 3, 14, 7) gives "3.
    // May  14:07 UTC" and (0, 0, 24, 60) gives "-. - -:- UTC".
    if (day >= 1 && day <= 31) {
        out += UIntText(static_cast<unsigned>(day));
        out += ". ";
    } else {
        out += "-. ";
    }
    out += (month >= 1 && month <= 12) ? kMonths[month - 1] : "- ";
    if (hour >= 0 && hour <= 23) {
        out += UIntText(static_cast<unsigned>(hour));
        out += ":";
    } else {
        out += "-:";
    }
    if (minute >= 0 && minute <= 9) {
        out.push_back('0');
        out.push_back(static_cast<char>('0' + minute));
    } else if (minute >= 10 && minute <= 59) {
        out += UIntText(static_cast<unsigned>(minute));
    } else {
        out += "-";
    }
    out += " UTC";
    return out;
}

TMsg1 DecodeMsg1(std::string_view p) {
    TMsg1 m;
    // Messages 1, 2 and 3 share this layout: MMSI at bits 8..37, status 38..41, speed 50..59,
    // longitude 61..88, latitude 89..115, course 116..127 and heading 128..136. Speed and course
    // are each read twice, once rounded and once in tenths.
    m.MMSI = UIntText(BitsUnsigned(p, 8, 30));
    m.NavStatus = NavStatusText(static_cast<int>(BitsUnsigned(p, 38, 4)));
    m.Speed = SpeedText(BitsUnsigned(p, 50, 10));
    m.Lon = LonDegreesText(BitsSigned(p, 61, 28));
    m.Lat = LatDegreesText(BitsSigned(p, 89, 27));
    m.COG = CourseText(BitsUnsigned(p, 116, 12));
    m.TH = HeadingText(BitsUnsigned(p, 128, 9));
    m.SpeedExact = SpeedExactText(BitsUnsigned(p, 50, 10));
    m.COGExact = CourseExactText(BitsUnsigned(p, 116, 12));
    return m;
}

TMsg5 DecodeMsg5(std::string_view p) {
    TMsg5 m;
    const std::uint32_t mmsi = BitsUnsigned(p, 8, 30);
    // Unlike DecodeMsg1 and DecodeMsg18, an MMSI or IMO of 0 shows as "n.a.".
    m.MMSI = mmsi == 0 ? kNotAvailable : UIntText(mmsi);
    const std::uint32_t imo = BitsUnsigned(p, 40, 30);
    m.IMO = imo == 0 ? kNotAvailable : UIntText(imo);
    m.CallSign = BitsText(p, 70, 7, false);
    m.ShipName = BitsText(p, 112, 20, true);
    m.ShipsType = ShipTypeText(static_cast<int>(BitsUnsigned(p, 232, 8)));
    // Length is bow plus stern (9 bits each) and beam is port plus starboard (6 bits each).
    m.Dimension.Laenge = SumOrNa(BitsUnsigned(p, 240, 9), BitsUnsigned(p, 249, 9));
    m.Dimension.Breite = SumOrNa(BitsUnsigned(p, 258, 6), BitsUnsigned(p, 264, 6));
    m.GNSS = EpfdText(static_cast<int>(BitsUnsigned(p, 270, 4)));
    // The arguments go in month, day, hour, minute order, which is both EtaText's parameter order
    // and the order of the fields in the payload.
    m.ETA = EtaText(
        static_cast<int>(BitsUnsigned(p, 274, 4)), static_cast<int>(BitsUnsigned(p, 278, 5)),
        static_cast<int>(BitsUnsigned(p, 283, 5)), static_cast<int>(BitsUnsigned(p, 288, 6)));
    m.Draught = DraughtText(BitsUnsigned(p, 294, 8));
    m.Destination = BitsText(p, 302, 20, false);
    return m;
}

TMsg18 DecodeMsg18(std::string_view p) {
    TMsg18 m;
    // Message 18's layout differs from message 1's (speed at 46, longitude at 57); spare and flag
    // bits are also kept as text.
    m.Rep = UIntText(BitsUnsigned(p, 6, 2));
    m.MMSI = UIntText(BitsUnsigned(p, 8, 30));
    m.Sp1 = UIntText(BitsUnsigned(p, 38, 8));
    m.SOG = SpeedText(BitsUnsigned(p, 46, 10));
    m.PA = BitText(p, 56);
    m.Lon = LonDegreesText(BitsSigned(p, 57, 28));
    m.Lat = LatDegreesText(BitsSigned(p, 85, 27));
    m.COG = CourseText(BitsUnsigned(p, 112, 12));
    m.TH = HeadingText(BitsUnsigned(p, 124, 9));
    m.TimeStamp = UIntText(BitsUnsigned(p, 133, 6));
    m.Sp2 = UIntText(BitsUnsigned(p, 139, 2));
    m.CB_Unit = BitText(p, 141);
    m.CB_Disp = BitText(p, 142);
    m.CB_DSC = BitText(p, 143);
    m.CB_Band = BitText(p, 144);
    m.CB_M22 = BitText(p, 145);
    m.Mode = BitsUnsigned(p, 146, 1) ? "assigned" : "autonomous";
    m.RAIM = BitText(p, 147);
    m.Comm_Flag = BitText(p, 148);
    m.Comm_State = UIntText(BitsUnsigned(p, 149, 19));
    m.SOGExact = SpeedExactText(BitsUnsigned(p, 46, 10));
    m.COGExact = CourseExactText(BitsUnsigned(p, 112, 12));
    return m;
}

TMsg24A DecodeMsg24A(std::string_view p) {
    TMsg24A m;
    m.Rep = UIntText(BitsUnsigned(p, 6, 2));
    m.MMSI = UIntText(BitsUnsigned(p, 8, 30));
    // Any part number other than 0 shows as "B", including 2 and 3.
    m.PN = BitsUnsigned(p, 38, 2) == 0 ? "A" : "B";
    m.Name = BitsText(p, 40, 20, true);
    return m;
}

TMsg24B DecodeMsg24B(std::string_view p) {
    TMsg24B m;
    m.Rep = UIntText(BitsUnsigned(p, 6, 2));
    m.MMSI = UIntText(BitsUnsigned(p, 8, 30));
    m.PN = BitsUnsigned(p, 38, 2) == 0 ? "A" : "B";
    m.ShipType = ShipTypeText(static_cast<int>(BitsUnsigned(p, 40, 8)));
    m.VendorID = BitsText(p, 48, 7, true);
    m.CallSign = BitsText(p, 90, 7, true);
    // The four distances are kept separate here; Msg24BToStatic sums them.
    m.Dimension.A = UIntText(BitsUnsigned(p, 132, 9));
    m.Dimension.B = UIntText(BitsUnsigned(p, 141, 9));
    m.Dimension.C = UIntText(BitsUnsigned(p, 150, 6));
    m.Dimension.D = UIntText(BitsUnsigned(p, 156, 6));
    m.Sp = UIntText(BitsUnsigned(p, 162, 6));
    return m;
}

TDynamic Msg1ToDynamic(const TMsg1& m) {
    TDynamic d;
    // Class A carries NavStatus, and TimeStamp is left empty.
    d.AISclass = "A";
    d.MMSI = m.MMSI;
    d.NavStatus = m.NavStatus;
    d.Speed = m.Speed;
    d.Lon = m.Lon;
    d.Lat = m.Lat;
    d.COG = m.COG;
    d.TH = m.TH;
    d.SpeedExact = m.SpeedExact;
    d.COGExact = m.COGExact;
    return d;
}

TDynamic Msg18ToDynamic(const TMsg18& m) {
    TDynamic d;
    // Class B leaves NavStatus empty and copies TimeStamp from message 18.
    d.AISclass = "B";
    d.MMSI = m.MMSI;
    d.Speed = m.SOG;
    d.Lon = m.Lon;
    d.Lat = m.Lat;
    d.COG = m.COG;
    d.TH = m.TH;
    d.TimeStamp = m.TimeStamp;
    d.SpeedExact = m.SOGExact;
    d.COGExact = m.COGExact;
    return d;
}

TStatic Msg5ToStatic(const TMsg5& m) {
    TStatic s;
    s.MMSI = m.MMSI;
    s.IMO = m.IMO;
    s.CallSign = m.CallSign;
    s.ShipName = m.ShipName;
    s.ShipsType = m.ShipsType;
    s.Dimension = m.Dimension;
    s.GNSS = m.GNSS;
    s.ETA = m.ETA;
    s.Draught = m.Draught;
    s.Destination = m.Destination;
    return s;
}

TStatic Msg24AToStatic(const TMsg24A& m) {
    TStatic s;
    s.MMSI = m.MMSI;
    // Some stations put a suffix after a ":" in the 15th place; the table
    // shows the name without it.
    if (m.Name.size() >= 15 && m.Name[14] == ':') {
        s.ShipName = m.Name.substr(0, 14);
    } else {
        // A 20-character name without ':' at index 14, or the 4-character "n.a.", is copied
        // unchanged.
        s.ShipName = m.Name;
    }
    return s;
}

TStatic Msg24BToStatic(const TMsg24B& m) {
    TStatic s;
    // Only MMSI, call sign, vendor, type and dimensions are filled; all other fields stay empty.
    s.MMSI = m.MMSI;
    s.CallSign = m.CallSign;
    s.VendorID = m.VendorID;
    s.ShipsType = m.ShipType;
    // Unlike message 5, a sum of 0 stays "0".
    auto num = [](const std::string& t) -> std::uint64_t {
        std::uint64_t v = 0;
        // Parses the UIntText output of DecodeMsg24B; if the text does not parse, v stays 0.
        std::from_chars(t.data(), t.data() + t.size(), v);
        return v;
    };
    s.Dimension.Laenge = UIntText(num(m.Dimension.A) + num(m.Dimension.B));
    s.Dimension.Breite = UIntText(num(m.Dimension.C) + num(m.Dimension.D));
    return s;
}

// ---------------------------------------------------------------- text tables

std::string NavStatusText(int code) {
    static const char* const kTexts[16] = {"under way using engine",
                                           "at anchor",
                                           "not under command",
                                           "restricted manoeuvrability",
                                           "constrained by her draught",
                                           "moored",
                                           "aground",
                                           "engaged in fishing",
                                           "under way sailing",
                                           "not spicified",
                                           "not spicified",
                                           "not spicified",
                                           "not spicified",
                                           "not spicified",
                                           "AIS SART",
                                           "not spicified"};
    // A 4-bit status is always in 0..15; the check covers any other caller.
    if (code < 0 || code > 15) return kNotAvailable;
    return kTexts[code];
}

std::string EpfdText(int code) {
    static const char* const kTexts[9] = {"n.a.",
                                          "GPS",
                                          "GLONASS",
                                          "GPS/GLONASS",
                                          "Loran-C",
                                          "Chayka",
                                          "Integr. Nav. System",
                                          "Supervised",
                                          "Galileo"};
    // Code 0 and the 4-bit values 9..15 all come out as "n.a.".
    if (code < 0 || code > 8) return kNotAvailable;
    return kTexts[code];
}

std::string ShipTypeText(int code) {
    // Out-of-range codes give an empty text, not "n.a.".
    if (code < 0 || code > 255) return {};
    if (code <= 19) return "Vessel";
    if (code <= 29) return "Wing in Grand";
    // Listed codes are matched before the ranges below: 40 gives "High Speed Craft", 70 "Cargo
    // Ship", 71 "Cargo Ship with dangerous goods", and 90..255 the no-information text.
    switch (code) {
        case 30:
            return "Vessel Fishing";
        case 31:
            return "Vessel Towing";
        case 32:
            return "Vessel Towing > 200m";
        case 33:
            return "Vessel in Underwater Operations";
        case 34:
            return "Vessel in Diving Operations";
        case 35:
            return "Vessel in Military Operation";
        case 36:
            return "Sailing Vessel";
        case 37:
            return "Pleasure Craft";
        case 38:
        case 39:
            return "Vessel";
        case 50:
            return "Pilot Vessel";
        case 51:
            return "SAR Vessel";
        case 52:
            return "Tug";
        case 53:
            return "Port Tender";
        case 54:
            return "Vessel with anti-pollution fac.";
        case 55:
            return "Law enforcement Vessel";
        case 56:
        case 57:
            return "Local Vessel";
        case 58:
            return "Medical Transport";
        case 59:
            return "Ships according RR Resol. No. 18";
        case 70:
            return "Cargo Ship";
        case 80:
            return "Tanker";
        default:
            break;
    }
    if (code <= 49) return "High Speed Craft";
    if (code <= 69) return "Passenger Ship";
    if (code <= 74) return "Cargo Ship with dangerous goods";
    if (code <= 79) return "Cargo Ship";
    if (code <= 84) return "Tanker with dangerous goods";
    if (code <= 89) return "Tanker";
    return "Ship with no information";
}

bool TextToDouble(std::string_view text, double& value) {
    std::string_view t = TrimBlanks(text);
    // from_chars takes no leading "+", so it is stripped here, and the next character must be a
    // digit or "." so that "+-1" fails.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (t.empty() || !((t.front() >= '0' && t.front() <= '9') || t.front() == '.'))
            return false;
    }
    if (t.empty()) return false;
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // Rejects trailing text, out-of-range values and the "inf"/"nan" forms that from_chars
    // accepts; value is written only on success.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string LatText(std::string_view decimalDegrees) {
    return DegMinText(decimalDegrees, 2, 'N', 'S');
}

std::string LonText(std::string_view decimalDegrees) {
    return DegMinText(decimalDegrees, 3, 'E', 'W');
}

// ---------------------------------------------------------------- sentence assembly

TMsg5_setup Msg5Setup;
TVdDropped VdDropped;

bool ParseVdSentence(std::string_view sentence, T_NMEA_VD& vd) {
    TVdFault fault = TVdFault::None;
    // Uses the shared Msg5Setup and counts the two fault kinds in VdDropped; the four-argument
    // overload counts nothing itself.
    const bool complete = ParseVdSentence(sentence, vd, Msg5Setup, &fault);
    if (fault == TVdFault::Checksum) ++VdDropped.Checksum;
    if (fault == TVdFault::Fragment) ++VdDropped.Fragment;
    return complete;
}

TVdFault VdChecksumFault(std::string_view text) {
    const std::size_t star = text.find('*');
    if (star == std::string_view::npos) return TVdFault::None;
    unsigned sum = 0;
    // XOR of every character after the first one (the "!") up to the "*".
    for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(text[i]);
    const auto hex = [&text](std::size_t i) -> int {
        if (i >= text.size()) return -1;
        const char c = text[i];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // A missing or non-hex digit gives -1 and so a Checksum fault, just like a wrong value.
    const int high = hex(star + 1), low = hex(star + 2);
    return high >= 0 && low >= 0 && unsigned(high * 16 + low) == sum ? TVdFault::None
                                                                     : TVdFault::Checksum;
}

namespace {

// A fragment count or number as the sentence gives it: digits only, at most
// two of them, else -1.
int FragmentField(std::string_view t) {
    // Only unsigned digits pass: "1" and "01" give 1, while "", "+1" and "123" give -1.
    if (t.empty() || t.size() > 2) return -1;
    int v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

bool ParseVdSentence(std::string_view sentence, T_NMEA_VD& vd, TMsg5_setup& setup,
                     TVdFault* fault) {
    // A local target, so why can be written whether or not fault was given.
    TVdFault unused;
    TVdFault& why = fault ? *fault : unused;
    why = TVdFault::None;
    const std::size_t bang = sentence.find('!');
    if (bang == std::string_view::npos) return false;
    // Anything before the "!" is ignored, and the text ends at the first CR.
    std::string_view text = sentence.substr(bang);
    const std::size_t cr = text.find('\r');
    if (cr != std::string_view::npos) text = text.substr(0, cr);

    // A garbled sentence goes no further: it neither decodes nor disturbs a
    // held fragment. One without a checksum is taken as it stands.
    why = VdChecksumFault(text);
    // Returning here leaves setup untouched, so a held first part of a message 5 survives a
    // garbled sentence between its parts.
    if (why != TVdFault::None) return false;

    std::string_view items[8];
    const int count = SplitFields(text, ",", items, 8);

    // Count, number and sequential id as the sentence has them in their
    // places (empty fields still count here). A count other than 1 or 2, a
    // number outside 1..count, or a part of a longer message without the
    // sequential id that alone joins parts, cannot be taken; unlike a message
    // of a type not taken, such a sentence is counted as a fault.
    bool brokenFragment = false;
    {
        std::string_view raw[8];
        int fields = 0;
        // Splits on every comma into at most 8 raw fields, apart from SplitFields; the fragment
        // check runs only when there are exactly 7.
        for (std::size_t from = 0; fields < 8;) {
            const std::size_t comma = text.find(',', from);
            const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
            raw[fields++] = text.substr(from, end - from);
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        if (fields == 7) {
            const int total = FragmentField(TrimBlanks(raw[1]));
            const int number = FragmentField(TrimBlanks(raw[2]));
            // Example: "!AIVDM,2,1,,A,..." with an empty sequential id, a count of 3, or number 2
            // with count 1 each set brokenFragment.
            brokenFragment = total < 1 || total > 2 || number < 1 || number > total ||
                             (total == 2 && TrimBlanks(raw[3]).empty());
        }
    }

    if (count == 6) {
        // One fragment: address, count, number, channel, payload, fill*checksum.
        if (brokenFragment) {
            // Reported as a fault before any item is read.
            why = TVdFault::Fragment;
            return false;
        }
        // Whatever else is wrong with it, a part of a longer message is never
        // taken for a whole one.
        if (FragmentField(items[1]) != 1 || FragmentField(items[2]) != 1) return false;
        // An unknown talker, or below a channel other than "A" or "B", rejects the one-fragment
        // sentence without a fault.
        if (items[0] == "!AIVDM") {
            vd.Source = T_AI_VD::VDM;
        } else if (items[0] == "!AIVDO") {
            vd.Source = T_AI_VD::VDO;
        } else {
            return false;
        }
        if (items[3] == "A") {
            vd.Channel = T_AI_Chan::A;
        } else if (items[3] == "B") {
            vd.Channel = T_AI_Chan::B;
        } else {
            return false;
        }
        const std::string_view payload = items[4];
        const int id = MsgIdOf(payload);
        // An unknown type or a short payload is dropped without a fault, though vd already has the
        // new Source and Channel.
        if (id == 0 || !LongEnough(id, payload)) return false;
        vd.MsgStr.assign(payload);
        vd.MsgID = id;
        return true;
    }

    if (count == 7) {
        // Two fragments: address, count, number, sequential id, channel,
        // payload, fill*checksum. Only message 5 is assembled.
        if (items[1] != "2") {
            // A sentence of seven items whose count is not exactly "2" returns before the reset
            // below; it is a fault only when brokenFragment is set.
            if (brokenFragment) why = TVdFault::Fragment;
            return false;
        }
        // Unlike the one-fragment path, an unknown talker or channel does not reject the sentence:
        // Source or Channel keeps its previous value.
        if (items[0] == "!AIVDM") {
            vd.Source = T_AI_VD::VDM;
        } else if (items[0] == "!AIVDO") {
            vd.Source = T_AI_VD::VDO;
        }
        if (items[4] == "A") {
            vd.Channel = T_AI_Chan::A;
        } else if (items[4] == "B") {
            vd.Channel = T_AI_Chan::B;
        }
        const std::string_view payload = items[5];
        // MsgStr is overwritten even when the sentence is then held or dropped, so it means
        // something only when true is returned.
        vd.MsgStr.assign(payload);
        // A first part is held only while nothing is held; it returns false with no fault. A new
        // first part that arrives while one is held goes to the reset below, and both are lost.
        if (setup.Step == "0" && payload.front() == '5' && items[2] == "1") {
            vd.MsgID = 5;
            setup.Step = "1";
            setup.Nummer.assign(items[3]);
            setup.Inhalt.assign(payload);
            return false;
        }
        // The second part needs number "2" and the held sequential id, while the channel is not
        // compared; the joined payload must still reach 71 characters.
        if (setup.Step == "1" && items[2] == "2" && items[3] == setup.Nummer) {
            setup.Step = "0";
            vd.MsgStr.assign(setup.Inhalt);
            vd.MsgStr.append(payload);
            vd.MsgID = 5;
            return LongEnough(5, vd.MsgStr);
        }
        // Any other count-2 sentence, including parts of messages that are never assembled, clears
        // the held part.
        setup.Step = "0";
        if (brokenFragment) why = TVdFault::Fragment;
        return false;
    }

    // Item counts other than 6 and 7 give false with no fault.
    return false;
}

const char* SourceText(T_AI_VD source) {
    // Any value but VDO reads as "VDM", and any but B as "A".
    return source == T_AI_VD::VDO ? "VDO" : "VDM";
}

const char* ChannelText(T_AI_Chan channel) {
    return channel == T_AI_Chan::B ? "B" : "A";
}
