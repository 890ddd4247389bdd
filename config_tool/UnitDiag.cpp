#include "UnitDiag.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "AIS_Codec.h"
#include "RangeBearing.h"
#include "Scheduler.h"
#include "SplitFields.h"
#include "TraceLog.h"
#include "ui_UnitDiag.h"

TDUT_Status DUT_Status;

// ---------------------------------------------------------------- free functions

namespace {

const QColor kYellow(255, 255, 0);
const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);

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
        v = v * 16 + d;
    }
    value = v;
    return true;
}

QString VoltText(int count) { return QString::number(count * 0.16, 'f', 0) + QStringLiteral(" V"); }

bool ToDouble(const QString& s, double& v) {
    const QByteArray b = s.toLatin1();
    return TextToDouble(std::string_view(b.constData(), std::size_t(b.size())), v);
}

// Fixed-point text with `digits` decimals, first rounded to `precision` significant digits.
QString FixedText(double v, int precision, int digits) {
    int decimals = digits;
    if (v != 0.0) {
        const int intDigits = int(std::floor(std::log10(std::fabs(v)))) + 1;
        if (intDigits > 0) decimals = std::max(0, std::min(digits, precision - intDigits));
    }
    double r = std::round(v * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    if (r == 0.0) r = 0.0;  // no "-0.00000"
    QString s = QString::number(r, 'f', decimals);
    if (decimals < digits) {
        if (decimals == 0) s += '.';
        s += QString(digits - decimals, '0');
    }
    return s;
}

QString NmeaToDeg(const QString& value, const QString& hemisphere, int degChars,
                  const QString& negative, int precision) {
    double deg = 0, min = 0;
    if (!ToDouble(value.left(degChars), deg)) return QStringLiteral("n.a.");
    if (!ToDouble(value.mid(degChars), min)) return QStringLiteral("n.a.");
    double angle = deg + min / 60.0;
    if (hemisphere == negative) angle = -angle;
    return FixedText(angle, precision, 5);
}

void FillMemo(QPlainTextEdit* memo, const QStringList& lines) {
    memo->setPlainText(lines.join('\n'));
}

QStringList Fields(const QString& msg) {
    const QByteArray b = msg.toLatin1();
    std::vector<std::string> fields;
    SplitFields(std::string_view(b.constData(), std::size_t(b.size())), ",*", fields);
    QStringList out;
    out.reserve(int(fields.size()));
    for (const auto& f : fields) out << QString::fromLatin1(f.data(), qsizetype(f.size()));
    return out;
}

// When a verdict was last reported (scheduler time); none before the first.
const char* const kHeardAt = "heardAt";

// Grey of the same lightness: a lit lamp stays told apart from an unlit one.
QColor Greyed(const QColor& c) {
    const int l = c.lightness();
    return QColor(l, l, l);
}

void ShowStale(QWidget* w, bool stale) {
    if (w->property("stale").toBool() == stale) return;
    w->setProperty("stale", stale);
    if (auto* shape = qobject_cast<TShape*>(w)) {
        if (stale) shape->setBrushColor(Greyed(shape->brushColor()));
        return;  // the next report paints it in its colours again
    }
    if (!stale) {
        w->setPalette(QPalette());  // the page's colours again
        return;
    }
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    w->setPalette(p);
}

void Heard(QWidget* w) {
    w->setProperty(kHeardAt, QVariant::fromValue<qlonglong>(rt::CurrentScheduler().now()));
    ShowStale(w, false);
}

}  // namespace

QString NmeaLatToDeg(const QString& value, const QString& hemisphere) {
    return NmeaToDeg(value, hemisphere, 2, QStringLiteral("S"), 7);
}

QString NmeaLonToDeg(const QString& value, const QString& hemisphere) {
    return NmeaToDeg(value, hemisphere, 3, QStringLiteral("W"), 8);
}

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
        if (end || i >= n) break;
        ++i;  // past the separator
    }
    return fields;
}

// ---------------------------------------------------------------- TPageDiag

TPageDiag::TPageDiag(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TPageDiag>()) {
    ui_->setupUi(this);
    for (TStringGrid* g : {ui_->StringGrid_Error, ui_->StringGrid_Warn}) {
        g->SetColCount(3);
        g->SetRowCount(1);
        g->SetColWidth(0, 40);
        g->SetColWidth(1, 200);
        g->SetColWidth(2, 40);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui_->Memo_GGA, ui_->Memo_GSV, ui_->Memo_RMC, ui_->Memo_TXT, ui_->Memo_ALR, ui_->Label56,
             ui_->Label57, ui_->Label58, ui_->Label51, ui_->Label52})
        w->setVisible(false);
}

TPageDiag::~TPageDiag() = default;

void TPageDiag::HandleRES(const QString& msg) {
    const QStringView type = QStringView(msg).mid(10, 4);
    if (type == u"LED,")
        HandleLED(msg);
    else if (type == u"ADC,")
        HandleADC(msg);
}

void TPageDiag::HandleADC(const QString& msg) {
    int f = 0, r = 0, v = 0;
    if (!HexField(msg, 14, 17, f) || !HexField(msg, 19, 22, r)) return;
    if (r != 0) {
        const QString verdict = (double(f) / double(r) >= 2.0 && r < 150) ? QStringLiteral("OK")
                                                                          : QStringLiteral("ERROR");
        ui_->Label_ForPwr->setText(verdict);
        Heard(ui_->Label_ForPwr);
        ui_->Label_RevPwr->setText(verdict);
        Heard(ui_->Label_RevPwr);
    }
    if (!HexField(msg, 24, 25, v)) return;
    ui_->Label_V_Idle->setText(VoltText(v));
    Heard(ui_->Label_V_Idle);
    if (ui_->Label_Tx->text() != QLatin1String("Standby")) {
        if (!HexField(msg, 27, 28, v)) return;
        ui_->Label_V_TX->setText(VoltText(v));
        Heard(ui_->Label_V_TX);
    }
    const auto rssi = [](int raw) {
        return raw / -10.0 >= -77.0 ? QStringLiteral("ERROR") : QStringLiteral("OK");
    };
    if (!HexField(msg, 30, 33, v)) return;
    ui_->Label_RSSI1->setText(rssi(v));
    Heard(ui_->Label_RSSI1);
    if (!HexField(msg, 35, 38, v)) return;
    ui_->Label_RSSI2->setText(rssi(v));
    Heard(ui_->Label_RSSI2);
}

void TPageDiag::HandleLED(const QString& msg) {
    int led = 0;
    if (!HexField(msg, 14, 15, led)) return;
    DUT_Status.LED = led;
    const QColor off = QApplication::palette().color(QPalette::Button);
    // In the order of the bits of the LED byte.
    const std::array<std::pair<TShape*, QColor>, 8> lamps{{
        {ui_->Shape_LED_Warning, kYellow},
        {ui_->Shape_LED_OK, kGreen},
        {ui_->Shape_LED_Error, kRed},
        {ui_->Shape_LED_SRM, kYellow},
        {ui_->Shape_LED_Silent, kYellow},
        {ui_->Shape_LED_RX, kGreen},
        {ui_->Shape_LED_TX, kGreen},
        {ui_->Shape_LED_VHF_TX, kRed},
    }};
    for (int bit = 0; bit < 8; ++bit) {
        lamps[bit].first->setBrushColor((led >> bit) & 1 ? lamps[bit].second : off);
        Heard(lamps[bit].first);
    }
}

void TPageDiag::HandleListSentence(const QString& msg, TStringGrid* grid, QPlainTextEdit* memo,
                                   int minFields, int keyField, int textField) {
    const QStringList fields = SplitFieldsByPosition(msg);
    FillMemo(memo, fields);
    if (fields.size() < minFields) return;
    const QString& key = fields[keyField];
    // An empty identifier would land in the trailing empty row and use it up.
    if (key.isEmpty()) return;
    int row = -1;
    for (int r = 0; r < grid->RowCount(); ++r) {
        if (grid->Cell(0, r).compare(key, Qt::CaseInsensitive) == 0) {
            row = r;
            break;
        }
    }
    if (row < 0) {
        row = grid->RowCount() - 1;
        grid->SetRowCount(grid->RowCount() + 1);
    }
    grid->SetCell(0, row, key);
    grid->SetCell(1, row, fields[textField]);
    grid->SetCell(2, row, QStringLiteral("60"));
}

void TPageDiag::HandleALR(const QString& msg) {
    // Only an active alarm (condition "A") is an error; the unit also repeats
    // the alarms that are not active ("V"), and such a report clears its row.
    const QStringList fields = SplitFieldsByPosition(msg);
    const QString condition = fields.size() > 3 ? fields[3].trimmed() : QString();
    if (condition.compare(QLatin1String("A"), Qt::CaseInsensitive) == 0) {
        HandleListSentence(msg, ui_->StringGrid_Error, ui_->Memo_ALR, 6, 2, 5);
        return;
    }
    FillMemo(ui_->Memo_ALR, fields);
    if (fields.size() < 6 || condition.compare(QLatin1String("V"), Qt::CaseInsensitive) != 0) return;
    TStringGrid* grid = ui_->StringGrid_Error;
    for (int r = 0; r < grid->RowCount(); ++r)
        if (!fields[2].isEmpty() && grid->Cell(0, r).compare(fields[2], Qt::CaseInsensitive) == 0) {
            grid->DeleteRow(r);
            break;
        }
}

void TPageDiag::HandleTXT(const QString& msg) {
    HandleListSentence(msg, ui_->StringGrid_Warn, ui_->Memo_TXT, 5, 3, 4);
}

void TPageDiag::AgeGrid(TStringGrid* grid) {
    int r = 0;
    while (r < grid->RowCount()) {
        bool ok = false;
        const int v = grid->Cell(2, r).toInt(&ok, 10);
        if (!ok) {
            ++r;
        } else if (v > 0) {
            grid->SetCell(2, r, QString::number(v - 1));
            ++r;
        } else {
            grid->DeleteRow(r);  // the next row moves up and is handled in this same pass
        }
    }
}

void TPageDiag::AgeErrWarn() {
    AgeGrid(ui_->StringGrid_Error);
    AgeGrid(ui_->StringGrid_Warn);
}

void TPageDiag::HandleGPS(const QString& msg) {
    const QStringList f = Fields(msg);
    if (f.isEmpty()) return;
    if (f[0] == QLatin1String("$GPGGA")) {
        FillMemo(ui_->Memo_GGA, f);
        if (f.size() <= 2) return;
        if (f[2] == QLatin1String("0")) {
            DUT_Status.SatUsed = QStringLiteral("0");
            DUT_Status.ValidFix = QStringLiteral("No Fix.");
        } else {
            if (f.size() <= 7) return;
            DUT_Status.SatUsed = f[7];
        }
    } else if (f[0] == QLatin1String("$GPGSV")) {
        FillMemo(ui_->Memo_GSV, f);
        if (f.size() <= 3) return;
        DUT_Status.SatView = f[3];
    } else if (f[0] == QLatin1String("$GPRMC")) {
        ui_->Memo_RMC->clear();
        if (f.size() <= 2) return;
        if (f[2] == QLatin1String("A")) {
            DUT_Status.ValidFix = QStringLiteral("OK");
            if (f.size() <= 4) return;
            OwnPos.Lat = NmeaLatToDeg(f[3], f[4]).toStdString();
            if (f.size() <= 6) return;
            OwnPos.Lon = NmeaLonToDeg(f[5], f[6]).toStdString();
            // Speed and course by their place in the sentence: empty fields are
            // not dropped here, an empty course must not read the date.
            const QStringList raw = msg.left(msg.indexOf(QLatin1Char('*'))).split(QLatin1Char(','));
            const auto number = [&raw](int i) {
                const QString v = i < raw.size() ? raw[i].trimmed() : QString();
                bool ok = false;
                v.toDouble(&ok);
                return ok ? v.toStdString() : std::string("n.a.");
            };
            OwnMotion.SOG = number(7);
            OwnMotion.COG = number(8);
            FillMemo(ui_->Memo_RMC, f);
        } else {
            DUT_Status.ValidFix = QStringLiteral("No Fix.");
            FillMemo(ui_->Memo_RMC, f.mid(0, 5));
        }
        if (TraceLogOpen) TraceLogWrite(msg.toLatin1().toStdString());
    }
    ui_->Label_Satellites->setText(DUT_Status.SatView + '/' + DUT_Status.SatUsed);
    ui_->Label_GPS_Fix->setText(DUT_Status.ValidFix);
    Heard(ui_->Label_Satellites);
    Heard(ui_->Label_GPS_Fix);
}

void TPageDiag::ShowVerdictAge(rt::Millis maxAgeMs) {
    const rt::Millis now = rt::CurrentScheduler().now();
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui_->Label_V_Idle, ui_->Label_V_TX, ui_->Label_RSSI1, ui_->Label_RSSI2,
             ui_->Label_ForPwr, ui_->Label_RevPwr, ui_->Shape_LED_Warning, ui_->Shape_LED_OK,
             ui_->Shape_LED_Error, ui_->Shape_LED_SRM, ui_->Shape_LED_Silent, ui_->Shape_LED_RX,
             ui_->Shape_LED_TX, ui_->Shape_LED_VHF_TX, ui_->Label_Satellites, ui_->Label_GPS_Fix}) {
        const QVariant at = w->property(kHeardAt);
        ShowStale(w, at.isValid() && now - at.toLongLong() > maxAgeMs);
    }
}

void TPageDiag::SetValidMMSI(const QString& text) { ui_->Label_MMSI->setText(text); }
void TPageDiag::SetTransmitter(const QString& text) { ui_->Label_Tx->setText(text); }
void TPageDiag::SetReceiver(const QString& text) { ui_->Label_Rx->setText(text); }

void TPageDiag::ResetTxStatus() {
    ui_->Label_V_TX->setText(QStringLiteral("-"));
    ui_->Label_V_TX->setProperty(kHeardAt, QVariant());  // no verdict, nothing to age
    ShowStale(ui_->Label_V_TX, false);
    ui_->Label_Tx->setText(QStringLiteral("Standby"));
}

void TPageDiag::ShowTraceViews() {
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui_->Memo_GGA, ui_->Memo_GSV, ui_->Memo_RMC, ui_->Memo_TXT, ui_->Memo_ALR, ui_->Label56,
             ui_->Label57, ui_->Label58, ui_->Label51, ui_->Label52})
        w->setVisible(true);
}
