#pragma once
// The transponder's command set, its configuration replies and the own-ship record.

#include <QString>
#include <QStringList>
#include <array>

// Own vessel as the user saved it (SWver as read at connection).
struct TOwnShip {
    int MMSI = 0;
    QString ShipsName;
    QString CallSign;
    int A = 0;
    int B = 0;
    int C = 0;
    int D = 0;
    int ShipTyp = 0;
    QString SWver;
};

struct TComPortList {
    int COM_No = 0;
    QString COM_Name;
};

struct TComPort {
    std::array<TComPortList, 256> List{};
    int Idx = 0;
    int NumberOfComs = 0;
    bool AutoScan = false;
};

// Outgoing sentence bodies.
namespace Cmd {
inline const QString GetMMSI = QStringLiteral("PKVX,GET,MMSI");
inline const QString DebugADC = QStringLiteral("PKVX,DEBUG,ADC,1");
inline const QString DebugLED = QStringLiteral("PKVX,DEBUG,LED,1");
inline const QString GpsConfConnect = QStringLiteral("PKVX,SET,GPSCONF,2,1,3");
inline const QString GpsConfDisconnect = QStringLiteral("PKVX,SET,GPSCONF,2,1,1");
inline const QString Factory = QStringLiteral("PKVX,SET,FACTORY");
inline const QString QuerySSD = QStringLiteral("AIAIQ,SSD");
inline const QString QueryVSD = QStringLiteral("DUAIQ,VSD");
inline const QString QueryVER = QStringLiteral("AIAIQ,VER");
QString SetMMSI(int mmsi);
QString StaticData(const TOwnShip& ship);
QString VoyageData(int shipTyp);
}  // namespace Cmd

// The vessel types of the type box; the code is the first two characters.
const QStringList& VesselTypeList();
constexpr int kDefaultVesselTypeIndex = 7;

// `len` characters from `pos` (positions count from the leading "$"); shorter when the text is.
QString ReplyField(const QString& msg, int pos, int len);
// True when `len` characters at `pos` are exactly `what`.
bool ReplyHas(const QString& msg, int pos, const QString& what);

struct TStaticReply {
    QString CallSign, ShipsName, A, B, C, D;
};
// The fixed-width static-data reply: text fields end at the first "@".
TStaticReply ReadStaticReply(const QString& msg);
// Index of the vessel type the voyage-data reply names (last match wins; 0 when none).
int ReadVesselTypeIndex(const QString& msg);
// The nine MMSI characters of an MMSI reply.
QString ReadMmsiReply(const QString& msg);
// "none" when no MMSI is programmed, "OK" otherwise.
QString MmsiValidity(const QString& mmsiField);
// The firmware version (sixth piece); false when the reply has five pieces or fewer.
bool ReadVersion(const QString& msg, QString& swVer);
// Decimal text with an optional sign to int; false for anything else (or out of range).
bool TextToInt(const QString& text, int& value);
// A ship's MMSI has nine digits, the first of them 2 to 7 (the maritime
// country codes). The reasons why `typed` (read as `mmsi`) looks otherwise, one
// short line each; none when it looks right. The save checks still decide what
// is accepted: this only asks before a number that a unit may keep for good.
QStringList MmsiDoubts(const QString& typed, int mmsi);
// The question asked before programming such a number (Yes programs it).
QString MmsiDoubtQuestion(int mmsi, const QStringList& doubts);
// Upper-cases a to z only; other characters stay as typed.
QString UpperAscii(const QString& text);
// Position of the first character of a name or call sign (already upper-cased)
// that cannot be sent: only the AIS six-bit text alphabet is transmitted, and of
// it the NMEA reserved characters $ * , ! \ ^ would break the sentence. -1 when all fit.
int FirstUnsendableChar(const QString& text);
// How a box names the character at `at`: the character in quotes, or U+XXXX when it does not print.
QString CharForBox(const QString& text, int at);
