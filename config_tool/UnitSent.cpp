#include "UnitSent.h"

#include <QPlainTextEdit>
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

QString L1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

QString ChannelLetter(T_AI_Chan c) { return c == T_AI_Chan::A ? QStringLiteral("A") : QStringLiteral("B"); }

}  // namespace

TPageSent::TPageSent(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TPageSent>()) {
    ui_->setupUi(this);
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
        ui_->Label_Msg24_Name->setText(L1(m.Name));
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
}

void TPageSent::ShowTraceViews() {
    ui_->Memo_VDO->setVisible(true);
    ui_->Label50->setVisible(true);
}

TPageDiag* TPageSent::Diag() const {
    return diag ? diag : window()->findChild<TPageDiag*>();
}
