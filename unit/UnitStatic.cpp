/*
 * Builds the configuration sentence bodies sent to the unit, reads its replies by fixed character
 * positions, and checks and formats what the user types. ReplyField returns empty past the end, so
 * a short reply gives empty fields instead of failing. The vessel type list links each shown item
 * to the two-digit code that saving and reading back compare.
 */
#include "UnitStatic.h"

namespace Cmd {

QString SetMMSI(int mmsi) { return QStringLiteral("PKVX,SET,MMSI,%1").arg(mmsi); }

QString StaticData(const TOwnShip& s) {
    // Call sign and name are put into %1 and %2 in a single arg call, so a "%3" typed in either is
    // not replaced by a dimension.
    return QStringLiteral("AISSD,%1,%2,%3,%4,%5,%6,0,AI")
        .arg(s.CallSign, s.ShipsName)
        .arg(s.A)
        .arg(s.B)
        .arg(s.C)
        .arg(s.D);
}

// Only the type field is filled; the other fields go out empty.
QString VoyageData(int shipTyp) { return QStringLiteral("AIVSD,%1,,,,,,,,").arg(shipTyp); }

}  // namespace Cmd

const QStringList& VesselTypeList() {
    // Built once. ReadVesselTypeIndex returns positions in this list, so the order matters.
    static const QStringList list = {
        "30 = Vessel - Fishing",
        "31 = Vessel - Towing",
        "32 = Vessel - Towing and length of the tow exceeds 200 m or breadth exceeds 25 m",
        "33 = Vessel - Engaged in dredging or underwater operations",
        "34 = Vessel - Engaged in diving operations",
        "35 = Vessel - Engaged in military operations",
        "36 = Vessel - Sailing",
        "37 = Vessel - Pleasure craft",
        "38 = Vessel - Reserved for future use",
        "39 = Vessel - Reserved for future use",
        "40 = High Speed Craft",
        "50 = Pilot vessel",
        "51 = Search and rescue vessels",
        "52 = Tugs",
        "53 = Port tenders",
        "54 = Vessels with anti-pollution facilities or equipment",
        "55 = Law enforcement vessels",
        "56 = Spare - for assignments to local vessels",
        "57 = Spare - for assignments to local vessels",
        "58 = Medical transports (as defined in the 1949 Geneva Conventions and Additional "
        "Protocols)",
        "59 = Ships according to RR Resolution No. 18 (Mob-83)",
        "60 = Passenger ship",
        "90 = Other type of vessel",
    };
    return list;
}

QString ReplyField(const QString& msg, int pos, int len) {
    if (pos >= msg.size()) return {};
    return msg.mid(pos, len);
}

bool ReplyHas(const QString& msg, int pos, const QString& what) {
    // The length check comes first, so a reply too short for the whole prefix fails instead of
    // comparing a part.
    return msg.size() >= pos + what.size() && QStringView(msg).mid(pos, what.size()) == what;
}

namespace {
// The field is cut at its first '@': "ABC@@@@" gives "ABC".
QString UpToAt(const QString& msg, int pos, int width) {
    QString field = ReplyField(msg, pos, width);
    int at = field.indexOf(QLatin1Char('@'));
    return at < 0 ? field : field.left(at);
}
}  // namespace

// Call sign is 7 characters from 7, name 20 from 15, A and B 3 each from 36 and 40, C and D 2 each
// from 44 and 47.
TStaticReply ReadStaticReply(const QString& msg) {
    TStaticReply r;
    r.CallSign = UpToAt(msg, 7, 7);
    r.ShipsName = UpToAt(msg, 15, 20);
    r.A = ReplyField(msg, 36, 3);
    r.B = ReplyField(msg, 40, 3);
    r.C = ReplyField(msg, 44, 2);
    r.D = ReplyField(msg, 47, 2);
    return r;
}

// The two-character code at 8 selects the last item that starts with it. A code that is short or
// not in the list gives 0, the first item.
int ReadVesselTypeIndex(const QString& msg) {
    const QString code = ReplyField(msg, 8, 2);
    int found = 0;
    const auto& list = VesselTypeList();
    for (int i = 0; i < list.size(); ++i)
        if (code.size() == 2 && list[i].left(2) == code) found = i;
    return found;
}

QString ReadMmsiReply(const QString& msg) { return ReplyField(msg, 15, 9); }

QString MmsiValidity(const QString& mmsiField) {
    return mmsiField == QLatin1String("000000000") ? QStringLiteral("none") : QStringLiteral("OK");
}

bool ReadVersion(const QString& msg, QString& swVer) {
    // The reply is taken from its first '$' up to CR and split at commas and '*'. Leading spaces
    // are trimmed and empty pieces dropped, so an empty field shifts the rest.
    // "$xxVER,a,b,c,d,e*hh" gives pieces[5] = "e".
    int dollar = msg.indexOf(QLatin1Char('$'));
    QString rest = dollar < 0 ? msg : msg.mid(dollar);
    int cr = rest.indexOf(QLatin1Char('\r'));
    if (cr >= 0) rest.truncate(cr);
    QStringList pieces;
    QString piece;
    auto flush = [&] {
        int i = 0;
        while (i < piece.size() && piece[i] == QLatin1Char(' ')) ++i;
        if (i < piece.size()) pieces << piece.mid(i);
        piece.clear();
    };
    for (QChar c : rest) {
        if (c == QLatin1Char(',') || c == QLatin1Char('*'))
            flush();
        else
            piece += c;
    }
    flush();
    if (pieces.size() <= 5) return false;
    swVer = pieces[5];
    return true;
}

bool TextToInt(const QString& text, int& value) {
    bool ok = false;
    int v = text.toInt(&ok, 10);
    // On failure, `value` keeps what it held.
    if (!ok) return false;
    value = v;
    return true;
}

// Digits are counted in the typed text, but the first digit is taken from the number padded to
// nine places. So 12345 becomes "000012345", and its first digit '0' is reported.
QStringList MmsiDoubts(const QString& typed, int mmsi) {
    QStringList doubts;
    int digits = 0;
    for (QChar c : typed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ++digits;
    if (digits != 9) doubts << QStringLiteral("it has %1 digits, not 9").arg(digits);
    const QChar first = QStringLiteral("%1").arg(mmsi, 9, 10, QLatin1Char('0')).at(0);
    if (first < QLatin1Char('2') || first > QLatin1Char('7'))
        doubts << QStringLiteral("its first digit is %1, not 2 to 7").arg(first);
    return doubts;
}

QString MmsiDoubtQuestion(int mmsi, const QStringList& doubts) {
    return QStringLiteral("The MMSI would be programmed as %1, which does not look like a ship's "
                          "MMSI:\r\n- %2\r\nA Tovrin may take its MMSI only once.\r\nProgram it anyway?")
        .arg(QStringLiteral("%1").arg(mmsi, 9, 10, QLatin1Char('0')),
             doubts.join(QStringLiteral("\r\n- ")));
}

int FirstUnsendableChar(const QString& text) {
    // "@" belongs to the six-bit alphabet but ends a text there: the unit
    // reads a name back only up to it, so it could never be confirmed.
    static const QString kPunctuation = QStringLiteral("[]_ \"#%&'()+-./:;<=>?");
    // Lower-case letters do not pass, so CheckStaticInput upper-cases the text first. The result
    // is the index of the first character that does not fit, or -1.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool fits = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                          kPunctuation.contains(c);
        if (!fits) return i;
    }
    return -1;
}

QString CharForBox(const QString& text, int at) {
    char32_t code = text[at].unicode();
    // A surrogate pair is combined, so a character outside the basic plane is named as one
    // character.
    if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        code = QChar::surrogateToUcs4(text[at], text[at + 1]);
    // A character that is printable and not whitespace is shown in quotes. Anything else is shown
    // as a code, so a tab gives "U+0009".
    if (QChar::isPrint(code) && !QChar::isSpace(code))
        return QStringLiteral("\"") + QString::fromUcs4(&code, 1) + QStringLiteral("\"");
    return QStringLiteral("U+") +
           QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
}

QString UpperAscii(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return out;
}
