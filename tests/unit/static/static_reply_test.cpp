// The configuration replies read by position, and the sentences built for saving.
#include <gtest/gtest.h>

#include "UnitStatic.h"

namespace {

// Fields are cut by position. '@' ends a text field, numbers stay as text with their leading
// zeros, and a short reply yields short or empty fields.
TEST(StaticReply, TextFieldsEndAtTheFirstAtSignAndNumbersKeepTheirZeros) {
    struct Case {
        const char* reply;
        const char *call, *name, *a, *b, *c, *d;
    } cases[] = {
        {"$AISSD,DK4@@@@,SEA BIRD@@@@@@@@@@@@,005,120,03,60,0,AI*00\r", "DK4", "SEA BIRD", "005",
         "120", "03", "60"},
        {"$AISSD,OZ12345,ABCDEFGHIJKLMNOPQRST,511,000,63,00,0,AI*00\r", "OZ12345",
         "ABCDEFGHIJKLMNOPQRST", "511", "000", "63", "00"},
        // Short replies give short or empty fields, never an error.
        {"$AISSD,AB@", "AB", "", "", "", "", ""},
        {"$AISSD,@@@@@@@,@@@@@@@@@@@@@@@@@@@@,00", "", "", "00", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        TStaticReply r = ReadStaticReply(QString::fromLatin1(c.reply));
        EXPECT_EQ(r.CallSign, c.call);
        EXPECT_EQ(r.ShipsName, c.name);
        EXPECT_EQ(r.A, c.a);
        EXPECT_EQ(r.B, c.b);
        EXPECT_EQ(r.C, c.c);
        EXPECT_EQ(r.D, c.d);
    }
}

// The index comes from the characters at positions 8 and 9: in "$AIVSD,052" these are "52". In
// "$AIVSD,52," they are "2,", which matches nothing and gives index 0.
TEST(StaticReply, VesselTypeFromPositionsEightAndNine) {
    struct Case {
        const char* reply;
        int index;
    } cases[] = {
        {"$AIVSD,052,,,,,,,,*00\r", 13},  // 52 = Tugs
        {"$AIVSD,037,,,,,,,,*00\r", 7},
        {"$AIVSD,090,,,,,,,,*00\r", 22},
        {"$AIVSD,099,,,,,,,,*00\r", 0},   // not in the list
        {"$AIVSD,52,,,,,,,,*00\r", 0},    // two-digit field: "2," matches nothing
        {"$AIVSD,5,,,,,,,,*00\r", 0},
        {"$AIVSD", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadVesselTypeIndex(QString::fromLatin1(c.reply)), c.index) << c.reply;
}

TEST(StaticReply, MmsiAndItsValidity) {
    EXPECT_EQ(ReadMmsiReply("$PKVX,RES,MMSI,000000000*00\r"), "000000000");
    // An MMSI of all zeros is reported as "none".
    EXPECT_EQ(MmsiValidity("000000000"), "none");
    EXPECT_EQ(ReadMmsiReply("$PKVX,RES,MMSI,211234560*00\r"), "211234560");
    EXPECT_EQ(MmsiValidity("211234560"), "OK");
    EXPECT_EQ(ReadMmsiReply("$PKVX,RES,MMSI,21\r"), "21\r");
}

// The reply is split at commas and '*', empty pieces are dropped, and the sixth piece is trimmed.
// If there is no sixth piece, false is returned and version keeps its old value.
TEST(StaticReply, VersionIsTheSixthNonEmptyPiece) {
    struct Case {
        const char* reply;
        bool found;
        const char* version;
    } cases[] = {
        {"$AIVER,KORVEX,TOVRIN,SN1,HW2,2.31,*7A\r", true, "2.31"},
        {"junk$AIVER,A,,B,C,D, 3.0.1*00\r\nrest,x,y", true, "3.0.1"},  // empty pieces dropped, blanks skipped
        {"$AIVER,A,B,C*00\r", false, ""},  // five pieces, the checksum counted
    };
    for (const auto& c : cases) {
        QString version = "old";
        EXPECT_EQ(ReadVersion(QString::fromLatin1(c.reply), version), c.found) << c.reply;
        EXPECT_EQ(version, c.found ? QString(c.version) : QString("old"));
    }
}

// The expected text is compared from position 1, case by case, and must be present in full.
TEST(StaticReply, PositionTestsNeedTheWholeText) {
    EXPECT_TRUE(ReplyHas("$PKVX,RES,MMSI,1", 1, "PKVX,RES,MMSI,"));
    EXPECT_FALSE(ReplyHas("$PKVX,RES,MMS", 1, "PKVX,RES,MMSI,"));
    EXPECT_FALSE(ReplyHas("$pkvx,RES,MMSI,", 1, "PKVX,RES,MMSI,"));
}

// The bodies hold no '$' or checksum. Numbers are written without padding, and voyage data is the
// ship type followed by eight empty fields.
TEST(Commands, BodiesAreBuiltAsTheUnitExpects) {
    TOwnShip ship;
    ship.CallSign = "OZ1AB";
    ship.ShipsName = "SEA BIRD";
    ship.A = 5;
    ship.B = 120;
    ship.C = 3;
    ship.D = 0;
    EXPECT_EQ(Cmd::StaticData(ship), "AISSD,OZ1AB,SEA BIRD,5,120,3,0,0,AI");
    EXPECT_EQ(Cmd::SetMMSI(2112345), "PKVX,SET,MMSI,2112345");
    EXPECT_EQ(Cmd::VoyageData(37), "AIVSD,37,,,,,,,,");
}

TEST(Commands, NumbersAndUpperCase) {
    int v = 7;
    EXPECT_TRUE(TextToInt("-12", v));
    EXPECT_EQ(v, -12);
    EXPECT_FALSE(TextToInt("12a", v));
    EXPECT_FALSE(TextToInt("", v));
    // A value out of the int range is rejected. The failed calls leave v at its last good value,
    // −12.
    EXPECT_FALSE(TextToInt("99999999999", v));
    EXPECT_EQ(v, -12);
    // Only ASCII letters are upper-cased. ß and é stay as they are.
    EXPECT_EQ(UpperAscii("sea ßird é1"), "SEA ßIRD é1");
}

TEST(Commands, OnlyTheSixBitAlphabetWithoutNmeaReservedCharactersCanBeSent) {
    // The AIS six-bit text alphabet, code 0 to 63.
    const QString alphabet = QStringLiteral("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ !\"#$%&'()*+,-./0123456789:;<=>?");
    // NMEA's reserved characters, and "@", which ends a six-bit text.
    const QString reserved = QStringLiteral("$*,!\\^@");
    // Every code point below U+0180 is placed after "AB". The result must be 2 when the character
    // cannot be sent, and −1 when it can.
    for (char16_t c = 0; c < 0x180; ++c) {
        const QString text = QStringLiteral("AB") + QChar(c);
        const bool sendable = alphabet.contains(QChar(c)) && !reserved.contains(QChar(c));
        EXPECT_EQ(FirstUnsendableChar(text), sendable ? -1 : 2) << "U+" << int(c);
    }
    EXPECT_EQ(FirstUnsendableChar(""), -1);
    EXPECT_EQ(FirstUnsendableChar("SEA BREEZE"), -1);
    EXPECT_EQ(FirstUnsendableChar("sea"), 0);  // upper-cased before the check
    EXPECT_EQ(FirstUnsendableChar("AB,CD*EF"), 2);

    // CharForBox quotes a printable character and shows a control character as its U+ code. A
    // character outside the Basic Multilingual Plane, written with a surrogate pair, stays whole
    // inside the quotes.
    EXPECT_EQ(CharForBox("M\u00f6WE", 1), "\"\u00f6\"");
    EXPECT_EQ(CharForBox("A\tB", 1), "U+0009");
    EXPECT_EQ(CharForBox("A\r", 1), "U+000D");
    EXPECT_EQ(CharForBox(QString::fromUtf8("A\xF0\x9F\x90\x9F"), 1), QString::fromUtf8("\"\xF0\x9F\x90\x9F\""));
}

}  // namespace
