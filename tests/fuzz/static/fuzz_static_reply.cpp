// Fuzz target: the dispatch decision and the configuration-reply readers on
// any received text (Latin-1, as the port delivers it) and any wait state.
// Input: the wait state, then the text.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Tovrin_Main.h"
#include "UnitStatic.h"

namespace {

// Any failed property aborts, which libFuzzer reports as a crash along with the input that caused
// it.
void Check(bool ok) {
    if (!ok) std::abort();
}

// The wait states in which a '$' text counts as a static-data reply are 1 and 4 through 7. For
// example, state 5 qualifies, while 2, 3 and 8 do not.
bool StaticWait(unsigned char s) { return s == 1 || (s >= 4 && s <= 7); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte is taken whole as the wait state, so all 256 values reach RouteMessage, not
    // only those StaticWait accepts.
    const unsigned char scanState = data[0];
    // fromLatin1 maps each remaining byte to one character, so msg.size() equals size - 1 and may
    // be zero.
    const QString msg = QString::fromLatin1(reinterpret_cast<const char*>(data) + 1,
                                            static_cast<qsizetype>(size - 1));

    const Route route = RouteMessage(msg, scanState);
    const bool dollar = msg.startsWith(QLatin1Char('$'));
    const bool bang = msg.startsWith(QLatin1Char('!'));
    // Each route is checked against the first character and the wait state. A static reply needs
    // '$' in a static wait or '!' in state 1. The talker routes need '$' outside those waits. The
    // AIS routes need their exact prefix outside state 1.
    switch (route) {
        case Route::None:
            break;
        case Route::StaticReply:
            Check((dollar && StaticWait(scanState)) || (bang && scanState == 1));
            break;
        case Route::TXT:
        case Route::RES:
        case Route::GPS:
        case Route::ALR:
            Check(dollar && !StaticWait(scanState));
            break;
        case Route::VDM:
            Check(msg.startsWith(QLatin1String("!AIVDM,")) && scanState != 1);
            break;
        case Route::VDO:
            Check(msg.startsWith(QLatin1String("!AIVDO,")) && scanState != 1);
            break;
    }
    // This is the converse for one case: a '$AITXT,' text outside the static waits must be routed
    // to TXT and nowhere else.
    if (msg.startsWith(QLatin1String("$AITXT,")) && !StaticWait(scanState))
        Check(route == Route::TXT);

    // The readers below run on every input whatever its route, so each must bound its output even
    // on text that is no reply at all.
    const TStaticReply r = ReadStaticReply(msg);
    Check(r.CallSign.size() <= 7 && !r.CallSign.contains(QLatin1Char('@')));
    Check(r.ShipsName.size() <= 20 && !r.ShipsName.contains(QLatin1Char('@')));
    Check(r.A.size() <= 3 && r.B.size() <= 3 && r.C.size() <= 2 && r.D.size() <= 2);
    // Once the text has at least 49 characters, each of the four fields must be filled to its full
    // width.
    if (msg.size() >= 49) Check(r.A.size() == 3 && r.B.size() == 3 && r.C.size() == 2 && r.D.size() == 2);

    const int type = ReadVesselTypeIndex(msg);
    Check(type >= 0 && type < VesselTypeList().size());

    // At 24 characters or more the MMSI must come out exactly nine characters long.
    const QString mmsi = ReadMmsiReply(msg);
    Check(mmsi.size() <= 9 && (msg.size() < 24 || mmsi.size() == 9));
    const QString validity = MmsiValidity(mmsi);
    Check(validity == QLatin1String("none") || validity == QLatin1String("OK"));

    // These are sentinels: a reader that reports failure must leave its output untouched, and the
    // preset values reveal any write.
    QString version = QStringLiteral("unchanged");
    if (ReadVersion(msg, version)) {
        Check(!version.isEmpty() && !version.startsWith(QLatin1Char(' ')));
        Check(!version.contains(QLatin1Char(',')) && !version.contains(QLatin1Char('*')) &&
              !version.contains(QLatin1Char('\r')));
    } else {
        Check(version == QLatin1String("unchanged"));
    }

    int value = 12345;
    if (!TextToInt(msg, value)) Check(value == 12345);
    // Only ASCII a..z may change. Every other character, Latin-1 letters such as 0xE0 included,
    // must pass through unchanged.
    const QString upper = UpperAscii(msg);
    Check(upper.size() == msg.size());
    for (qsizetype i = 0; i < upper.size(); ++i) {
        Check(upper[i] < QLatin1Char('a') || upper[i] > QLatin1Char('z'));
        if (msg[i] < QLatin1Char('a') || msg[i] > QLatin1Char('z')) Check(upper[i] == msg[i]);
    }
    return 0;
}
