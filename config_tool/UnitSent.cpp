#include "UnitSent.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QStringList>

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <cmath>
#include <string>

#include "AIS_Codec.h"
#include "RangeBearing.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "ui_UnitSent.h"

TElapsed Elapsed(std::chrono::system_clock::time_point from,
                 std::chrono::system_clock::time_point to) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    const double e = std::fabs(double(ms)) / 60000.0;
    TElapsed out;
    out.Minutes = static_cast<long long>(e);
    out.Seconds = int(std::round((e - double(out.Minutes)) * 60.0));
    if (out.Seconds >= 60) {
        out.Minutes += 1;
        out.Seconds -= 60;
    }
    return out;
}

namespace {

// A name of wide letters can be broader than its label at the dialog font: it
// is then shown a little smaller rather than cut, and whole in the tip.
void FitText(QLabel* label, const QString& text) {
    QFont font = label->parentWidget() ? label->parentWidget()->font() : QApplication::font();
    const QString shown = QString(text).remove(QRegularExpression(QStringLiteral("\\s+$")));
    const qreal base = font.pointSizeF();
    while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(shown) > label->width())
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    label->setToolTip(font.pointSizeF() < base ? shown : QString());
    label->setText(text);
}

QString L1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

QString ChannelLetter(T_AI_Chan c) { return c == T_AI_Chan::A ? QStringLiteral("A") : QStringLiteral("B"); }

}  // namespace

double PositionIntervalSeconds(const QString& sog) {
    bool ok = false;
    const double knots = sog.trimmed().toDouble(&ok);
    return ok && knots > 2.0 ? 30.0 : 180.0;
}

TOverdue OverdueLevel(double elapsedSeconds, double intervalSeconds) {
    if (elapsedSeconds >= 4 * intervalSeconds) return TOverdue::Red;
    if (elapsedSeconds > 2 * intervalSeconds) return TOverdue::Amber;
    return TOverdue::None;
}

QString TxSummary(const TTxHealth& h, TOverdue* worst) {
    TOverdue level = TOverdue::None;
    QStringList red, amber;
    if (!h.running) {
        if (worst) *worst = level;
        return {};
    }
    const auto late = [&](TOverdue o, const QString& what) {
        if (o == TOverdue::Red) red << what + QStringLiteral(" long overdue");
        else if (o == TOverdue::Amber) amber << what + QStringLiteral(" overdue");
    };
    late(h.position, QStringLiteral("position report"));
    late(h.staticData, QStringLiteral("static data"));
    if (h.forwardPower == QLatin1String("ERROR")) red << QStringLiteral("transmitter power ERROR");
    if (h.rssi1 == QLatin1String("ERROR")) red << QStringLiteral("RSSI 1 ERROR");
    if (h.rssi2 == QLatin1String("ERROR")) red << QStringLiteral("RSSI 2 ERROR");
    bool ok = false;
    const double volts = QString(h.idleVoltage).remove(QStringLiteral(" V")).toDouble(&ok);
    if (ok && volts < 10.5) amber << QStringLiteral("supply voltage low (%1)").arg(h.idleVoltage);
    if (h.gpsFix == QLatin1String("No Fix.")) red << QStringLiteral("no GPS fix");
    if (!red.isEmpty()) level = TOverdue::Red;
    else if (!amber.isEmpty()) level = TOverdue::Amber;
    if (worst) *worst = level;
    if (level == TOverdue::None) return QStringLiteral("Transmitting normally");
    QString out = (red + amber).join(QStringLiteral(", "));
    out[0] = out[0].toUpper();
    return out;
}

namespace {

// Amber and red that read on the window's own colour, light or dark.
QColor LevelColour(TOverdue o, const QPalette& pal) {
    const bool dark = pal.color(QPalette::Window).lightnessF() < 0.5;
    if (o == TOverdue::Red) return dark ? QColor(255, 110, 110) : QColor(192, 0, 0);
    return dark ? QColor(255, 190, 70) : QColor(168, 92, 0);
}

void Paint(QLabel* l, TOverdue o) {
    if (o == TOverdue::None) {
        l->setPalette(QPalette());
        l->setProperty("overdue", 0);
        return;
    }
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, LevelColour(o, l->parentWidget()->palette()));
    l->setPalette(p);
    l->setProperty("overdue", int(o));
}

}  // namespace

TPageSent::TPageSent(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TPageSent>()) {
    ui_->setupUi(this);
    // The summary sits in the free space below the static-data box.
    auto* summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("Label_TxSummary"));
    summary->setGeometry(324, 276, 290, 100);
    summary->setWordWrap(true);
    summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui_->Memo_VDO->setVisible(false);
    ui_->Label50->setVisible(false);
}

TPageSent::~TPageSent() = default;

void TPageSent::HandleVDO(const QString& msg) {
    if (msg.isEmpty()) return;
    const QByteArray raw = msg.toLatin1();
    T_NMEA_VD vd;
    if (!ParseVdSentence(std::string_view(raw.constData(), std::size_t(raw.size())), vd)) return;
    ui_->Memo_VDO->appendPlainText(L1(vd.MsgStr));
    switch (vd.MsgID) {
    case 18: {
        ui_->Label_Msg18_Chan->setText(ChannelLetter(vd.Channel));
        const TMsg18 m = DecodeMsg18(vd.MsgStr);
        ui_->Label_Msg18_MMSI->setText(L1(m.MMSI));
        ui_->Label_Msg18_SOG->setText(L1(m.SOG) + QStringLiteral(" knots"));
        ui_->Label_Msg18_PA->setText(QStringLiteral("Low ( > 10 m )"));
        ui_->Label_Msg18_Lon->setText(L1(LonText(m.Lon)));
        OwnPos.Lon = m.Lon;
        ui_->Label_Msg18_Lat->setText(L1(LatText(m.Lat)));
        OwnPos.Lat = m.Lat;
        ownSog_ = L1(m.SOG);
        OwnMotion = TOwnMotion{m.SOG, m.COG};
        ui_->Label_Msg18_COG->setText(L1(m.COG) + QStringLiteral(" degrees T"));
        TimeMsg18 = rt::NowUtc();
        ui_->Label_Msg18_Time->setText(QStringLiteral("0 minutes, 0 seconds"));
        if (TPageDiag* d = Diag()) d->SetTransmitter(QStringLiteral("OK"));
        break;
    }
    case 240: {
        ui_->Label_Msg24_Chan->setText(ChannelLetter(vd.Channel));
        const TMsg24A m = DecodeMsg24A(vd.MsgStr);
        ui_->Label_Msg24_MMSI->setText(L1(m.MMSI));
        FitText(ui_->Label_Msg24_Name, L1(m.Name));
        // The clock keeps counting from the last part B.
        ui_->Label_Msg24_Time->setText(QStringLiteral("0 minutes 0 seconds"));
        if (TPageDiag* d = Diag()) d->SetTransmitter(QStringLiteral("OK"));
        break;
    }
    case 241: {
        ui_->Label_Msg24_Chan->setText(ChannelLetter(vd.Channel));
        const TMsg24B m = DecodeMsg24B(vd.MsgStr);
        ui_->Label_Msg24_MMSI->setText(L1(m.MMSI));
        ui_->Label_Msg24_Type->setText(L1(m.ShipType));
        ui_->Label_Msg24_VendID->setText(L1(m.VendorID));
        ui_->Label_Msg24_CallSign->setText(L1(m.CallSign));
        const QString meters = QStringLiteral(" meters");
        ui_->Label_Msg24_DimA->setText(L1(m.Dimension.A) + meters);
        ui_->Label_Msg24_DimB->setText(L1(m.Dimension.B) + meters);
        ui_->Label_Msg24_DimC->setText(L1(m.Dimension.C) + meters);
        ui_->Label_Msg24_DimD->setText(L1(m.Dimension.D) + meters);
        TimeMsg24B = rt::NowUtc();
        ui_->Label_Msg24_Time->setText(QStringLiteral("0 minutes 0 seconds"));
        if (TPageDiag* d = Diag()) d->SetTransmitter(QStringLiteral("OK"));
        break;
    }
    default:
        break;
    }
}

void TPageSent::StartTxClocks() {
    TimeMsg18 = TimeMsg24B = rt::NowUtc();
    TxClocksRunning = true;
}

void TPageSent::RefreshTxClocks() {
    if (!TxClocksRunning) return;
    const auto now = rt::NowUtc();
    const auto text = [](const TElapsed& e) {
        return QStringLiteral("%1 minutes, %2 seconds").arg(e.Minutes).arg(e.Seconds);
    };
    ui_->Label_Msg18_Time->setText(text(Elapsed(TimeMsg18, now)));
    ui_->Label_Msg24_Time->setText(text(Elapsed(TimeMsg24B, now)));
    RefreshHealth(std::chrono::duration<double>(now - TimeMsg18).count(),
                  std::chrono::duration<double>(now - TimeMsg24B).count());
}

void TPageSent::RefreshHealth(double since18, double since24) {
    TTxHealth h;
    h.running = TxClocksRunning;
    h.position = OverdueLevel(since18, PositionIntervalSeconds(ownSog_));
    h.staticData = OverdueLevel(since24, kStaticIntervalSeconds);
    Paint(ui_->Label_Msg18_Time, h.position);
    Paint(ui_->Label_Msg24_Time, h.staticData);
    if (TPageDiag* d = Diag()) {
        const auto text = [d](const char* name) {
            const QLabel* l = d->findChild<QLabel*>(QLatin1String(name));
            return l ? l->text() : QString();
        };
        h.rssi1 = text("Label_RSSI1");
        h.rssi2 = text("Label_RSSI2");
        h.forwardPower = text("Label_ForPwr");
        h.idleVoltage = text("Label_V_Idle");
        h.gpsFix = text("Label_GPS_Fix");
    }
    TOverdue worst = TOverdue::None;
    auto* summary = findChild<QLabel*>(QStringLiteral("Label_TxSummary"));
    summary->setText(TxSummary(h, &worst));
    Paint(summary, worst);
    const bool red = h.position == TOverdue::Red || h.staticData == TOverdue::Red;
    if (red != anyRed_) {
        anyRed_ = red;
        emit redChanged(red);
    }
}

void TPageSent::ShowTraceViews() {
    ui_->Memo_VDO->setVisible(true);
    ui_->Label50->setVisible(true);
}

TPageDiag* TPageSent::Diag() const {
    return diag ? diag : window()->findChild<TPageDiag*>();
}
