/*
 * Tracks the unit's own message 18 and 24 transmissions and how late each is. HandleVDO parses an
 * !AIVDO sentence, decodes the message by its ID into the page rows and the own position and
 * motion, and stamps the time of each message 18 and part B. RefreshTxClocks does nothing until
 * StartTxClocks has run; after that each call formats both clocks, grades them with OverdueLevel
 * against PositionIntervalSeconds and kStaticIntervalSeconds, and builds Summary with TxSummary
 * from those levels and the Diagnostics verdicts.
 */
#include "OwnTransmissions.h"

#include <QStringList>
#include <cmath>

#include "AIS_Codec.h"
#include "Diagnostics.h"
#include "RangeBearing.h"
#include "Scheduler.h"

TElapsed Elapsed(std::chrono::system_clock::time_point from,
                 std::chrono::system_clock::time_point to) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    // The absolute value makes the order of the two times irrelevant; e is in minutes.
    const double e = std::fabs(double(ms)) / 60000.0;
    TElapsed out;
    out.Minutes = static_cast<long long>(e);
    out.Seconds = int(std::round((e - double(out.Minutes)) * 60.0));
    // 125.6 s gives 2 minutes and round(5.6) = 6 s; 59.6 s rounds to 60 s and carries to 1 minute
    // 0 seconds.
    if (out.Seconds >= 60) {
        out.Minutes += 1;
        out.Seconds -= 60;
    }
    return out;
}

double PositionIntervalSeconds(const QString& sog) {
    bool ok = false;
    const double knots = sog.trimmed().toDouble(&ok);
    // "3.0" gives 30 s; "2", "n.a." or empty text give 180 s.
    return ok && knots > 2.0 ? 30.0 : 180.0;
}

TOverdue OverdueLevel(double elapsedSeconds, double intervalSeconds) {
    // With a 30 s interval, 60 s is still None, 61 s is Amber and 120 s is Red.
    if (elapsedSeconds >= 4 * intervalSeconds) return TOverdue::Red;
    if (elapsedSeconds > 2 * intervalSeconds) return TOverdue::Amber;
    return TOverdue::None;
}

QString TxSummary(const TTxHealth& h, TOverdue* worst) {
    TOverdue level = TOverdue::None;
    QStringList red, amber;
    // Before the clocks run there is no summary and the worst level is None.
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
    // "12 V" reads as 12; "-" fails to parse and raises no voltage warning.
    const double volts = QString(h.idleVoltage).remove(QStringLiteral(" V")).toDouble(&ok);
    if (ok && volts < 10.5) amber << QStringLiteral("supply voltage low (%1)").arg(h.idleVoltage);
    // Only the exact text "No Fix." counts as no fix.
    if (h.gpsFix == QLatin1String("No Fix.")) red << QStringLiteral("no GPS fix");
    if (!red.isEmpty()) level = TOverdue::Red;
    else if (!amber.isEmpty()) level = TOverdue::Amber;
    if (worst) *worst = level;
    if (level == TOverdue::None) return QStringLiteral("Transmitting normally");
    // Red items come first: "position report long overdue, supply voltage low (10 V)".
    QString out = (red + amber).join(QStringLiteral(", "));
    // A non-None level means at least one item was added, so out[0] exists.
    out[0] = out[0].toUpper();
    return out;
}

namespace {

QString L1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// Any channel other than A is shown as "B".
QString ChannelLetter(T_AI_Chan c) { return c == T_AI_Chan::A ? QStringLiteral("A") : QStringLiteral("B"); }

std::optional<double> Number(const std::string& text) {
    double v = 0;
    return TextToDouble(text, v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

TOwnTransmissions::TOwnTransmissions() {
    for (QString& r : rows_) r = QStringLiteral("-");
    Set(TSentRow::Msg18_Time, QStringLiteral("Standby"));
    Set(TSentRow::Msg24_Time, QStringLiteral("4 min, 27 s"));
}

bool TOwnTransmissions::HandleVDO(const QString& msg, TDiagnostics* diag, std::string* payload) {
    // An empty message is rejected before parsing.
    if (msg.isEmpty()) return false;
    const QByteArray raw = msg.toLatin1();
    T_NMEA_VD vd;
    if (!ParseVdSentence(std::string_view(raw.constData(), std::size_t(raw.size())), vd)) return false;
    // The payload is returned for any message ID that parses, not only the three read below.
    if (payload) *payload = vd.MsgStr;
    switch (vd.MsgID) {
    case 18: {
        Set(TSentRow::Msg18_Chan, ChannelLetter(vd.Channel));
        const TMsg18 m = DecodeMsg18(vd.MsgStr);
        Set(TSentRow::Msg18_MMSI, L1(m.MMSI));
        Set(TSentRow::Msg18_SOG, L1(m.SOG) + QStringLiteral(" knots"));
        // Position accuracy is always shown as low, whatever the message carries.
        Set(TSentRow::Msg18_PA, QStringLiteral("Low ( > 10 m )"));
        Set(TSentRow::Msg18_Lon, L1(LonText(m.Lon)));
        OwnPos.Lon = m.Lon;
        Set(TSentRow::Msg18_Lat, L1(LatText(m.Lat)));
        OwnPos.Lat = m.Lat;
        // Kept as text for PositionIntervalSeconds, so the next refresh grades the position clock
        // by the speed just sent.
        ownSog_ = L1(m.SOG);
        OwnMotion = TOwnMotion{m.SOG, m.COG};
        // At the resolution sent, not as rounded for the label.
        SogKnots = Number(m.SOGExact);
        CogDegrees = Number(m.COGExact);
        // The codec keeps 91 and 181 for "not available".
        LatDegrees = Number(m.Lat);
        LonDegrees = Number(m.Lon);
        if (LatDegrees && std::fabs(*LatDegrees) > 90) LatDegrees.reset();
        if (LonDegrees && std::fabs(*LonDegrees) > 180) LonDegrees.reset();
        Set(TSentRow::Msg18_COG, L1(m.COG) + QStringLiteral(" degrees T"));
        // Only the time is stamped; the clocks are formatted and graded only once StartTxClocks
        // has run.
        TimeMsg18 = rt::NowUtc();
        Set(TSentRow::Msg18_Time, QStringLiteral("0 minutes, 0 seconds"));
        if (diag) diag->OwnTransmissionSent();
        break;
    }
    // 240 and 241 are the IDs handled with the part A and part B decoders.
    case 240: {
        Set(TSentRow::Msg24_Chan, ChannelLetter(vd.Channel));
        const TMsg24A m = DecodeMsg24A(vd.MsgStr);
        Set(TSentRow::Msg24_MMSI, L1(m.MMSI));
        Set(TSentRow::Msg24_Name, L1(m.Name));
        // The clock keeps counting from the last part B.
        Set(TSentRow::Msg24_Time, QStringLiteral("0 minutes 0 seconds"));
        if (diag) diag->OwnTransmissionSent();
        break;
    }
    case 241: {
        Set(TSentRow::Msg24_Chan, ChannelLetter(vd.Channel));
        const TMsg24B m = DecodeMsg24B(vd.MsgStr);
        Set(TSentRow::Msg24_MMSI, L1(m.MMSI));
        Set(TSentRow::Msg24_Type, L1(m.ShipType));
        Set(TSentRow::Msg24_VendID, L1(m.VendorID));
        Set(TSentRow::Msg24_CallSign, L1(m.CallSign));
        const QString meters = QStringLiteral(" meters");
        Set(TSentRow::Msg24_DimA, L1(m.Dimension.A) + meters);
        Set(TSentRow::Msg24_DimB, L1(m.Dimension.B) + meters);
        Set(TSentRow::Msg24_DimC, L1(m.Dimension.C) + meters);
        Set(TSentRow::Msg24_DimD, L1(m.Dimension.D) + meters);
        TimeMsg24B = rt::NowUtc();
        Set(TSentRow::Msg24_Time, QStringLiteral("0 minutes 0 seconds"));
        if (diag) diag->OwnTransmissionSent();
        break;
    }
    default:
        break;
    }
    // True for every parsed sentence, including IDs that change no row.
    return true;
}

void TOwnTransmissions::StartTxClocks() {
    // Both clocks start from now, so neither is overdue right after a connection.
    TimeMsg18 = TimeMsg24B = rt::NowUtc();
    TxClocksRunning = true;
}

void TOwnTransmissions::RefreshTxClocks(const TDiagnostics* diag) {
    if (!TxClocksRunning) return;
    const auto now = rt::NowUtc();
    const auto text = [](const TElapsed& e) {
        return QStringLiteral("%1 minutes, %2 seconds").arg(e.Minutes).arg(e.Seconds);
    };
    Set(TSentRow::Msg18_Time, text(Elapsed(TimeMsg18, now)));
    Set(TSentRow::Msg24_Time, text(Elapsed(TimeMsg24B, now)));
    TTxHealth h;
    h.running = TxClocksRunning;
    // Each level is kept in a member and passed on to the summary.
    h.position = PositionLevel = OverdueLevel(std::chrono::duration<double>(now - TimeMsg18).count(),
                                              PositionIntervalSeconds(ownSog_));
    h.staticData = StaticLevel = OverdueLevel(
        std::chrono::duration<double>(now - TimeMsg24B).count(), kStaticIntervalSeconds);
    // Without diag the verdict texts stay empty, so only the two overdue levels can make the
    // summary amber or red.
    if (diag) {
        h.rssi1 = diag->Text(TDiagRow::RSSI1);
        h.rssi2 = diag->Text(TDiagRow::RSSI2);
        h.forwardPower = diag->Text(TDiagRow::ForPwr);
        h.idleVoltage = diag->Text(TDiagRow::SupplyIdle);
        h.gpsFix = diag->Text(TDiagRow::GpsFix);
    }
    Summary = TxSummary(h, &SummaryLevel);
}
