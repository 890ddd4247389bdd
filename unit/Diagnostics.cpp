/*
 * Turns the unit's sentences into the verdict rows of TDiagnostics. HandleRES picks HandleLED or
 * HandleADC by four characters at a fixed place, and those read hexadecimal fields at fixed
 * positions. Every row change goes through Set (text and colour) and, for reported rows, Heard
 * (scheduler time and report count), which Stale later compares with a maximum age. ALR and TXT
 * sentences keep keyed lists whose entries start at 60 and are counted down by each AgeErrWarn
 * call; HandleGPS fills the satellite and fix rows and the own position and motion from GGA, GSV
 * and RMC.
 */
#include "Diagnostics.h"

#include <cmath>
#include <string>
#include <vector>

#include "AIS_Codec.h"
#include "RangeBearing.h"
#include "SplitFields.h"

namespace {

// Reads characters [first, last] as a hexadecimal number; false when the text is
// too short or a character is not a hexadecimal digit.
bool HexField(const QString& msg, int first, int last, int& value) {
    if (last >= msg.size()) return false;
    int v = 0;
    for (int i = first; i <= last; ++i) {
        const char16_t c = msg[i].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        if (d < 0) return false;
        // Digits accumulate most significant first: "00A3" gives 0, 0, 10, then 10 * 16 + 3 = 163.
        v = v * 16 + d;
    }
    // Written only on success, so on failure the caller's variable keeps what it held.
    value = v;
    return true;
}

// Each count is 0.16 V: a count of 75 gives 12.0 V, which VoltText shows with no decimals as "12
// V".
double Volts(int count) { return count * 0.16; }
QString VoltText(int count) { return QString::number(Volts(count), 'f', 0) + QStringLiteral(" V"); }

bool ToDouble(const QString& s, double& v) {
    const QByteArray b = s.toLatin1();
    return TextToDouble(std::string_view(b.constData(), std::size_t(b.size())), v);
}

// Fixed-point text with `digits` decimals, first rounded to `precision` significant digits.
QString FixedText(double v, int precision, int digits) {
    int decimals = digits;
    if (v != 0.0) {
        // The number of digits before the point: 52.5 gives floor(1.72) + 1 = 2, 0.5 gives 0 and
        // so keeps all `digits` decimals.
        const int intDigits = int(std::floor(std::log10(std::fabs(v)))) + 1;
        // With precision 7 and digits 5, 123456.789 has 6 integer digits and keeps 1 decimal.
        if (intDigits > 0) decimals = std::max(0, std::min(digits, precision - intDigits));
    }
    double r = std::round(v * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    // -0.0 compares equal to 0.0, so this turns a negative zero into a positive one.
    if (r == 0.0) r = 0.0;  // no "-0.00000"
    QString s = QString::number(r, 'f', decimals);
    // The dropped decimals come back as zeros, so the width stays `digits`: 123456.8 becomes
    // "123456.80000".
    if (decimals < digits) {
        if (decimals == 0) s += '.';
        s += QString(digits - decimals, '0');
    }
    return s;
}

QString NmeaToDeg(const QString& value, const QString& hemisphere, int degChars,
                  const QString& negative, int precision) {
    double deg = 0, min = 0;
    // The first degChars characters are whole degrees, the rest minutes: "5230.5000", "N" gives 52
    // + 30.5 / 60 = 52.50833.
    if (!ToDouble(value.left(degChars), deg)) return QStringLiteral("n.a.");
    if (!ToDouble(value.mid(degChars), min)) return QStringLiteral("n.a.");
    double angle = deg + min / 60.0;
    // Only an exact match with `negative` flips the sign; any other hemisphere text leaves the
    // angle positive.
    if (hemisphere == negative) angle = -angle;
    return FixedText(angle, precision, 5);
}

// Unlike SplitFieldsByPosition, this drops empty fields, so an index here counts only non-empty
// fields and shifts when an earlier field is empty.
QStringList Fields(const QString& msg) {
    const QByteArray b = msg.toLatin1();
    std::vector<std::string> fields;
    SplitFields(std::string_view(b.constData(), std::size_t(b.size())), ",*", fields);
    QStringList out;
    out.reserve(int(fields.size()));
    for (const auto& f : fields) out << QString::fromLatin1(f.data(), qsizetype(f.size()));
    return out;
}

// The lit colour of each lamp, in the order of the bits of the LED byte.
constexpr TLampColour kLampLit[8] = {TLampColour::Yellow, TLampColour::Green, TLampColour::Red,
                                     TLampColour::Yellow, TLampColour::Yellow, TLampColour::Green,
                                     TLampColour::Green,  TLampColour::Red};

}  // namespace

// Two degree characters and 7 significant digits: with at most two integer digits this always
// leaves five decimals.
QString NmeaLatToDeg(const QString& value, const QString& hemisphere) {
    return NmeaToDeg(value, hemisphere, 2, QStringLiteral("S"), 7);
}

// Three degree characters and 8 significant digits, again leaving five decimals up to 999 degrees.
QString NmeaLonToDeg(const QString& value, const QString& hemisphere) {
    return NmeaToDeg(value, hemisphere, 3, QStringLiteral("W"), 8);
}

// "a,,b*hh" gives "a", "", "b", "hh"; a trailing separator adds one empty field, and empty text
// gives one empty field.
QStringList SplitFieldsByPosition(const QString& text) {
    QStringList fields;
    const int n = int(text.size());
    int i = 0;
    for (;;) {
        while (i < n && text[i] == ' ') ++i;  // blanks at the start of a field
        QString field;
        QChar quote;
        bool end = false;
        for (; i < n; ++i) {
            const QChar c = text[i];
            if (c == '\r' || c == '\n') {
                end = true;
                break;
            }
            // Inside a quote a comma or asterisk is kept as text; the quote characters themselves
            // stay in the field, and an unclosed quote runs to the end.
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ',' || c == '*') {
                break;
            }
            field += c;
        }
        fields << field;
        // A CR or LF ends the whole split, so anything after the line end is ignored.
        if (end || i >= n) break;
        ++i;  // past the separator
    }
    return fields;
}

// ---------------------------------------------------------------- TDiagnostics

TDiagnostics::TDiagnostics() {
    const QString none = QStringLiteral("-");
    for (TDiagRow r : {TDiagRow::SupplyIdle, TDiagRow::SupplyTx, TDiagRow::ForPwr, TDiagRow::RevPwr,
                       TDiagRow::RSSI1, TDiagRow::RSSI2})
        Set(r, none);
    Set(TDiagRow::MMSI, QStringLiteral("Not Programmed"));
    Set(TDiagRow::Tx, QStringLiteral("Standby"));
    Set(TDiagRow::Rx, QStringLiteral("Standby"));
    Set(TDiagRow::GpsFix, QStringLiteral("No Fix"));
    Set(TDiagRow::Satellites, QStringLiteral("0/0"));
    // The lamp rows follow LedWarning in bit order, so row LedWarning + bit is the lamp of that
    // bit.
    for (int bit = 0; bit < 8; ++bit) Set(TDiagRow(int(TDiagRow::LedWarning) + bit), {}, TLampColour::Unset);
}

// Leaves heardAt and the report count alone; only Heard changes those.
void TDiagnostics::Set(TDiagRow r, const QString& text, TLampColour colour) {
    TVerdict& v = rows_[std::size_t(r)];
    v.text = text;
    v.colour = colour;
}

void TDiagnostics::Heard(TDiagRow r) {
    TVerdict& v = rows_[std::size_t(r)];
    // The report count grows even when the time is unchanged, so a view can tell two reports in
    // the same millisecond apart.
    v.heardAt = rt::CurrentScheduler().now();
    ++v.reports;
}

bool TDiagnostics::Stale(TDiagRow r, rt::Millis now, rt::Millis maxAgeMs) const {
    const auto& at = Row(r).heardAt;
    // A row never heard has no time and is never stale; exactly maxAgeMs old is not yet stale.
    return at && now - *at > maxAgeMs;
}

void TDiagnostics::HandleRES(const QString& msg) {
    // Characters 10 to 13 of "$PKVX,RES,ADC,..." are "ADC,"; a shorter message yields a shorter
    // view that matches neither.
    const QStringView type = QStringView(msg).mid(10, 4);
    if (type == u"LED,")
        HandleLED(msg);
    else if (type == u"ADC,")
        HandleADC(msg);
}

void TDiagnostics::HandleADC(const QString& msg) {
    int f = 0, r = 0, v = 0;
    // Forward power is read from characters 14 to 17 and reverse from 19 to 22; if either is
    // unreadable nothing in the row set changes.
    if (!HexField(msg, 14, 17, f) || !HexField(msg, 19, 22, r)) return;
    // A zero reverse reading would divide by zero, so the power rows then keep their earlier
    // verdict. Example: f = 512, r = 100 gives a ratio of 5.12 with r below 150, so "OK".
    if (r != 0) {
        // Forward power at least twice the reverse, and the reverse low.
        const QString verdict = (double(f) / double(r) >= 2.0 && r < 150) ? QStringLiteral("OK")
                                                                          : QStringLiteral("ERROR");
        Set(TDiagRow::ForPwr, verdict);
        Heard(TDiagRow::ForPwr);
        Set(TDiagRow::RevPwr, verdict);
        Heard(TDiagRow::RevPwr);
    }
    // Each later field is read only when the earlier ones were, so a short report updates the rows
    // up to the first missing field.
    if (!HexField(msg, 24, 25, v)) return;
    Set(TDiagRow::SupplyIdle, VoltText(v));
    idleVolts_ = Volts(v);
    Heard(TDiagRow::SupplyIdle);
    // The supply at transmission is read only while the transmitter row is not "Standby"; when
    // that field is unreadable the RSSI fields are skipped too.
    if (Text(TDiagRow::Tx) != QLatin1String("Standby")) {
        if (!HexField(msg, 27, 28, v)) return;
        Set(TDiagRow::SupplyTx, VoltText(v));
        txVolts_ = Volts(v);
        Heard(TDiagRow::SupplyTx);
    }
    const auto rssi = [](int raw) {
        // Dividing by -10 turns the count into a level: 900 gives -90 and "OK", 700 gives -70 and
        // "ERROR"; any count up to 770 is an error.
        return raw / -10.0 >= -77.0 ? QStringLiteral("ERROR") : QStringLiteral("OK");
    };
    if (!HexField(msg, 30, 33, v)) return;
    Set(TDiagRow::RSSI1, rssi(v));
    Heard(TDiagRow::RSSI1);
    if (!HexField(msg, 35, 38, v)) return;
    Set(TDiagRow::RSSI2, rssi(v));
    Heard(TDiagRow::RSSI2);
}

void TDiagnostics::HandleLED(const QString& msg) {
    int led = 0;
    if (!HexField(msg, 14, 15, led)) return;
    status_.LED = led;
    for (int bit = 0; bit < 8; ++bit) {
        const TDiagRow row = TDiagRow(int(TDiagRow::LedWarning) + bit);
        // Example: LED byte 0x05 lights bit 0 (LedWarning, yellow) and bit 2 (LedError, red); the
        // other six lamps show Off.
        Set(row, {}, (led >> bit) & 1 ? kLampLit[bit] : TLampColour::Off);
        Heard(row);
    }
}

void TDiagnostics::HandleListSentence(const QString& msg, std::vector<TListEntry>& list,
                                      QStringList& memo, int minFields, int keyField,
                                      int textField) {
    const QStringList fields = SplitFieldsByPosition(msg);
    // The memo takes the fields even when the sentence is then rejected as too short or keyless.
    memo = fields;
    if (fields.size() < minFields) return;
    const QString& key = fields[keyField];
    if (key.isEmpty()) return;
    // A match is case-insensitive; the entry keeps its place, takes the new key spelling and text,
    // and restarts at 60.
    for (TListEntry& e : list)
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) {
            e = {key, fields[textField], 60};
            return;
        }
    list.push_back({key, fields[textField], 60});
}

void TDiagnostics::HandleALR(const QString& msg) {
    // Only an active alarm (condition "A") is an error; the unit also repeats
    // the alarms that are not active ("V"), and such a report clears its row.
    const QStringList fields = SplitFieldsByPosition(msg);
    const QString condition = fields.size() > 3 ? fields[3].trimmed() : QString();
    if (condition.compare(QLatin1String("A"), Qt::CaseInsensitive) == 0) {
        // Active alarms use field 2 as key and field 5 as text, and need at least six fields.
        HandleListSentence(msg, errors_, MemoALR, 6, 2, 5);
        return;
    }
    MemoALR = fields;
    if (fields.size() < 6 || condition.compare(QLatin1String("V"), Qt::CaseInsensitive) != 0) return;
    if (fields[2].isEmpty()) return;
    // HandleListSentence matches keys case-insensitively and never adds a second entry for a key,
    // so removing the first match removes the alarm.
    for (auto it = errors_.begin(); it != errors_.end(); ++it)
        if (it->key.compare(fields[2], Qt::CaseInsensitive) == 0) {
            errors_.erase(it);
            break;
        }
}

void TDiagnostics::HandleTXT(const QString& msg) {
    // Text lines use field 3 as key and field 4 as text, and need at least five fields.
    HandleListSentence(msg, warnings_, MemoTXT, 5, 3, 4);
}

void TDiagnostics::AgeList(std::vector<TListEntry>& list) {
    for (auto it = list.begin(); it != list.end();) {
        // An entry at 0 survives one more call: one that starts at 60 is removed on the 61st call.
        if (it->secondsLeft > 0) {
            --it->secondsLeft;
            ++it;
        } else {
            it = list.erase(it);  // the next row moves up and is counted down in this same pass
        }
    }
}

void TDiagnostics::AgeErrWarn() {
    AgeList(errors_);
    AgeList(warnings_);
}

bool TDiagnostics::HandleGPS(const QString& msg) {
    const QStringList f = Fields(msg);
    if (f.isEmpty()) return false;
    bool rmc = false;
    if (f[0] == QLatin1String("$GPGGA")) {
        MemoGGA = f;
        // The early returns here and below skip the row updates at the end, so the Satellites and
        // GpsFix rows are not stamped.
        if (f.size() <= 2) return false;
        // Indexes count non-empty fields only; when index 2 reads "0" the satellites in use are
        // set to 0 without reading index 7.
        if (f[2] == QLatin1String("0")) {
            status_.SatUsed = QStringLiteral("0");
            status_.ValidFix = QStringLiteral("No Fix.");
        } else {
            if (f.size() <= 7) return false;
            status_.SatUsed = f[7];
        }
    } else if (f[0] == QLatin1String("$GPGSV")) {
        MemoGSV = f;
        if (f.size() <= 3) return false;
        status_.SatView = f[3];
    } else if (f[0] == QLatin1String("$GPRMC")) {
        // Cleared first so that an RMC rejected below leaves no stale memo.
        MemoRMC.clear();
        if (f.size() <= 2) return false;
        if (f[2] == QLatin1String("A")) {
            status_.ValidFix = QStringLiteral("OK");
            if (f.size() <= 4) return false;
            OwnPos.Lat = NmeaLatToDeg(f[3], f[4]).toStdString();
            // A sentence that ends after the latitude has already written OwnPos.Lat but not
            // OwnPos.Lon.
            if (f.size() <= 6) return false;
            OwnPos.Lon = NmeaLonToDeg(f[5], f[6]).toStdString();
            // Speed and course by their place in the sentence: empty fields are
            // not dropped here, an empty course must not read the date.
            const QStringList raw = msg.left(msg.indexOf(QLatin1Char('*'))).split(QLatin1Char(','));
            const auto number = [&raw](int i) {
                const QString v = i < raw.size() ? raw[i].trimmed() : QString();
                bool ok = false;
                v.toDouble(&ok);
                // An empty or non-numeric field gives "n.a." rather than an empty value.
                return ok ? v.toStdString() : std::string("n.a.");
            };
            OwnMotion.SOG = number(7);
            OwnMotion.COG = number(8);
            MemoRMC = f;
        } else {
            status_.ValidFix = QStringLiteral("No Fix.");
            // Without a valid fix only the first five fields are kept for the trace view.
            MemoRMC = f.mid(0, 5);
        }
        rmc = true;
    }
    // Also reached for any other sentence name, which then stamps both rows without changing their
    // status values.
    Set(TDiagRow::Satellites, status_.SatView + '/' + status_.SatUsed);
    Set(TDiagRow::GpsFix, status_.ValidFix);
    Heard(TDiagRow::Satellites);
    Heard(TDiagRow::GpsFix);
    return rmc;
}

void TDiagnostics::StationHeard() { Set(TDiagRow::Rx, QStringLiteral("OK")); }
void TDiagnostics::OwnTransmissionSent() { Set(TDiagRow::Tx, QStringLiteral("OK")); }
void TDiagnostics::SetValidMMSI(const QString& text) { Set(TDiagRow::MMSI, text); }
void TDiagnostics::SetTransmitter(const QString& text) { Set(TDiagRow::Tx, text); }
void TDiagnostics::SetReceiver(const QString& text) { Set(TDiagRow::Rx, text); }

void TDiagnostics::ResetTxStatus() {
    Set(TDiagRow::SupplyTx, QStringLiteral("-"));
    TVerdict& tx = rows_[std::size_t(TDiagRow::SupplyTx)];
    tx.heardAt.reset();  // no verdict, nothing to age
    // The count still grows, so a view notices the reset even though there is no time to compare.
    ++tx.reports;
    txVolts_.reset();
    Set(TDiagRow::Tx, QStringLiteral("Standby"));
}
