// The message decoders and the converters to target records.
// Real payloads come from recorded traffic (gpsd test logs); their expected
// texts were worked out by hand from the bit layout and cross-checked against
// an independent decoder's raw values.

#include <gtest/gtest.h>

#include <string>

#include "AIS_Codec.h"
#include "PayloadBuilder.h"

using codec_test::Msg1Payload;
using codec_test::Msg5Fields;
using codec_test::Msg5Payload;
using codec_test::PayloadBuilder;

namespace {

// Pairs a raw six-bit payload text with the record DecodeMsg1 should return; the payload doubles
// as the failure label, so a mismatch names its input.
struct Msg1Case {
    const char* payload;
    TMsg1 expected;
};

// Compares only the seven display fields; SpeedExact and COGExact are left out here and asserted
// separately where they matter.
void ExpectEq(const TMsg1& a, const TMsg1& e, const std::string& what) {
    EXPECT_EQ(a.MMSI, e.MMSI) << what;
    EXPECT_EQ(a.NavStatus, e.NavStatus) << what;
    EXPECT_EQ(a.Speed, e.Speed) << what;
    EXPECT_EQ(a.Lon, e.Lon) << what;
    EXPECT_EQ(a.Lat, e.Lat) << what;
    EXPECT_EQ(a.COG, e.COG) << what;
    EXPECT_EQ(a.TH, e.TH) << what;
}

}  // namespace

// Positions arrive in ten-thousandths of a minute, so degrees are raw / 600000: 3406970 / 600000 =
// 5.678283 and 31713237 / 600000 = 52.855395, printed with six decimals. Course is in tenths of a
// degree and heading 511 reads "n.a.".
TEST(CodecDecodeMsg1, RealPayloads) {
    const Msg1Case cases[] = {
        // type 1: lon 3406970, lat 31713237 (1/10000 min), course 0, heading 511
        {"13aDp<PP000IwSlN?Wm@0?wN2<1T",
         {"244660274", "under way using engine", "0", "5.678283", "52.855395", "0", "n.a."}},
        // type 2: status 5, lon 301806, lat 30902440, course 482, heading 80
        {"23@don500002CGLMN8b1pRPR0>`<",
         {"218839000", "moored", "0", "0.503010", "51.504067", "48", "80"}},
        // type 3: status 1, lon 4169637, lat 26107347, course 680, heading 303
        {"3819A5iu@00Oku:HqMljb9NJ0>`<",
         {"538071319", "at anchor", "0", "6.949395", "43.512245", "68", "303"}},
    };
    for (const Msg1Case& c : cases) ExpectEq(DecodeMsg1(c.payload), c.expected, c.payload);
    // Course 482 shows as "48" and is exported as sent.
    const TMsg1 m = DecodeMsg1("23@don500002CGLMN8b1pRPR0>`<");
    // The exact texts keep the tenth from the raw field, so course 482 gives "48.2" while the
    // rounded COG is "48".
    EXPECT_EQ(m.SpeedExact, "0.0");
    EXPECT_EQ(m.COGExact, "48.2");
}

// Builds payloads from raw field values so each range edge can be hit without a recorded message;
// each row lists the expected display texts.
TEST(CodecDecodeMsg1, FieldsAndBoundaries) {
    struct Case {
        std::uint32_t mmsi;
        int nav, sog;
        std::int64_t lon, lat;
        int cog, th;
        TMsg1 expected;
    };
    // Range rules traced by the rows: speed 1023 and course 3600 or more read "n.a."; longitude
    // beyond ±108000000 (±180 degrees) and latitude beyond ±54000000 (±90 degrees) read "n.a.";
    // heading 360 and 511 read "n.a." while 359 shows. The MMSI is printed as the plain number, so
    // 0 stays "0" and 1073741823 shows in full.
    const Case cases[] = {
        // everything not available
        {0,
         15,
         1023,
         108600000,
         54600000,
         3600,
         511,
         {"0", "not spicified", "n.a.", "n.a.", "n.a.", "n.a.", "n.a."}},
        // the largest values still shown
        {999999999,
         14,
         1022,
         108000000,
         54000000,
         3599,
         359,
         {"999999999", "AIS SART", "102", "180.000000", "90.000000", "360", "359"}},
        {1,
         8,
         0,
         -108000000,
         -54000000,
         0,
         0,
         {"1", "under way sailing", "0", "-180.000000", "-90.000000", "0", "0"}},
        // just outside the ranges
        {2,
         0,
         1023,
         108000001,
         54000001,
         4095,
         360,
         {"2", "under way using engine", "n.a.", "n.a.", "n.a.", "n.a.", "n.a."}},
        {3,
         1,
         5,
         -108000001,
         -54000001,
         3595,
         1,
         {"3", "at anchor", "1", "n.a.", "n.a.", "360", "1"}},
        // rounding: halves away from zero, whole knots and degrees
        {4,
         2,
         4,
         1,
         -1,
         3594,
         100,
         {"4", "not under command", "0", "0.000002", "-0.000002", "359", "100"}},
        {5,
         3,
         15,
         3,
         -3,
         5,
         200,
         {"5", "restricted manoeuvrability", "2", "0.000005", "-0.000005", "1", "200"}},
        {6,
         4,
         25,
         -3074074,
         31713237,
         4,
         300,
         {"6", "constrained by her draught", "3", "-5.123457", "52.855395", "0", "300"}},
        {7, 5, 123, 2, 2, 15, 0, {"7", "moored", "12", "0.000003", "0.000003", "2", "0"}},
        {1073741823,
         9,
         1000,
         0,
         0,
         1800,
         0,
         {"1073741823", "not spicified", "100", "0.000000", "0.000000", "180", "0"}},
    };
    // Rounding worked through the rows: speed raw 15 is 1.5 kn and shows "2", raw 4 shows "0";
    // course 3595 is 359.5 degrees and shows "360", not "0"; longitude raw 1 is 0.00000167 degrees
    // and shows "0.000002", raw -1 shows "-0.000002".
    for (const Case& c : cases) {
        // Types 1, 2 and 3 share one layout, so every row must decode the same whichever type
        // number leads the payload.
        for (int type : {1, 2, 3}) {
            const std::string p =
                Msg1Payload(type, c.mmsi, c.nav, c.sog, c.lon, c.lat, c.cog, c.th);
            ExpectEq(DecodeMsg1(p), c.expected, p);
        }
    }
}

TEST(CodecDecodeMsg1, EveryNavigationalStatus) {
    // Expected text indexed by the raw four-bit status; values 9 to 13 and 15 share one text, 14
    // has its own, and the spelling is asserted exactly as the decoder returns it.
    const char* texts[16] = {"under way using engine",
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
    // Only the status field varies; every other field is zero so no other rule can change the
    // result.
    for (int nav = 0; nav < 16; ++nav) {
        EXPECT_EQ(DecodeMsg1(Msg1Payload(1, 1, nav, 0, 0, 0, 0, 0)).NavStatus, texts[nav]) << nav;
    }
}

TEST(CodecDecodeMsg5, RealPayloads) {
    // IMO 9698939, call sign "3FSA3@@", type 9, 11+129 by 2+48, GPS,
    // ETA 07-21 06:30, draught 68
    const TMsg5 a = DecodeMsg5(
        "55CTb`82CwWg<I<7<01<D4`4<e>1<=Thh40000091J12h5rVNA5S2Dlj"
        "CQiCP0000000000");
    // Length is bow plus stern (11 + 129 = 140) and beam is port plus starboard (2 + 48 = 50);
    // trailing "@" padding becomes spaces and the texts keep their fixed widths of 7 for the call
    // sign and 20 for name and destination.
    EXPECT_EQ(a.MMSI, "356068000");
    EXPECT_EQ(a.IMO, "9698939");
    EXPECT_EQ(a.CallSign, "3FSA3  ");
    EXPECT_EQ(a.ShipName, "SEAJACKS SCYLLA     ");
    EXPECT_EQ(a.ShipsType, "Vessel");
    EXPECT_EQ(a.Dimension.Laenge, "140");
    EXPECT_EQ(a.Dimension.Breite, "50");
    EXPECT_EQ(a.GNSS, "GPS");
    // Day, month abbreviation and hour:minute, with the hour unpadded ("6:30") and the minutes
    // always two digits.
    EXPECT_EQ(a.ETA, "21. Jul. 6:30 UTC");
    // Draught raw 68 is in tenths of a metre, giving "6.8".
    EXPECT_EQ(a.Draught, "6.8");
    EXPECT_EQ(a.Destination, "VLISSINGEN          ");
    // A freshly decoded record has both counters at zero.
    EXPECT_EQ(a.Num_Stat, 0);
    EXPECT_EQ(a.Num_Dyn, 0);

    // IMO 0, call sign "@@J130B" (leading "@" kept), type 69, 44+10 by 2+2,
    // EPFD 15, ETA 05-15 08:00, draught 0
    const TMsg5 b = DecodeMsg5(
        "53aGulD0000000c7?0918Tq<E>0<Q8U=@Tp400155P:22uG`002ShTj0"
        "EQC`4Sm51A0C@08");
    EXPECT_EQ(b.MMSI, "244710865");
    // IMO 0 reads "n.a.".
    EXPECT_EQ(b.IMO, "n.a.");
    // Only an "@" after the first character becomes a space, so the leading "@" survives while the
    // second turns blank.
    EXPECT_EQ(b.CallSign, "@ J130B");
    EXPECT_EQ(b.ShipName, "PRINSES CHRISTINA   ");
    EXPECT_EQ(b.ShipsType, "Passenger Ship");
    EXPECT_EQ(b.Dimension.Laenge, "54");
    EXPECT_EQ(b.Dimension.Breite, "4");
    // EPFD 15 has no name and reads "n.a.".
    EXPECT_EQ(b.GNSS, "n.a.");
    // "May" is padded with two spaces to the width of the dotted abbreviations.
    EXPECT_EQ(b.ETA, "15. May  8:00 UTC");
    EXPECT_EQ(b.Draught, "n.a.");
    EXPECT_EQ(b.Destination, "JOBSHAVEN ROTTEDAM  ");
}

// Msg5Payload builds a type 5 payload from Msg5Fields; the first case zeroes MMSI and IMO on top
// of the struct's defaults to exercise the empty-field rules at once.
TEST(CodecDecodeMsg5, FieldRules) {
    Msg5Fields f;
    f.mmsi = 0;
    f.imo = 0;
    const TMsg5 none = DecodeMsg5(Msg5Payload(f));
    // Unlike message 1, MMSI 0 here reads "n.a.".
    EXPECT_EQ(none.MMSI, "n.a.");
    EXPECT_EQ(none.IMO, "n.a.");
    EXPECT_EQ(none.CallSign, "n.a.");
    EXPECT_EQ(none.ShipName, "n.a.");
    EXPECT_EQ(none.ShipsType, "Vessel");
    EXPECT_EQ(none.Dimension.Laenge, "n.a.");
    EXPECT_EQ(none.Dimension.Breite, "n.a.");
    EXPECT_EQ(none.GNSS, "n.a.");
    // Each unknown ETA part is shown as "-" on its own.
    EXPECT_EQ(none.ETA, "-. - -:- UTC");
    EXPECT_EQ(none.Draught, "n.a.");
    EXPECT_EQ(none.Destination, "n.a.");

    f.mmsi = 211000001;
    // The largest 30-bit IMO is printed unchanged.
    f.imo = 1073741823;
    f.callSign = "D&AB";
    f.name = "R&D BOAT";
    f.destination = "A&B";
    f.type = 37;
    f.bow = 100;
    f.stern = 20;
    f.port = 0;
    f.starboard = 5;
    f.epfd = 8;
    f.month = 12;
    f.day = 24;
    f.hour = 8;
    f.minute = 5;
    f.draught = 25;
    const TMsg5 m = DecodeMsg5(Msg5Payload(f));
    EXPECT_EQ(m.MMSI, "211000001");
    EXPECT_EQ(m.IMO, "1073741823");
    EXPECT_EQ(m.CallSign, "D&AB   ");                  // no "&" cleaning
    EXPECT_EQ(m.ShipName, "R_D BOAT            ");     // "&" cleaning
    EXPECT_EQ(m.Destination, "A&B                 ");  // no "&" cleaning
    EXPECT_EQ(m.ShipsType, "Pleasure Craft");
    // 100 + 20 = 120 and 0 + 5 = 5; a zero on one side alone still gives a number.
    EXPECT_EQ(m.Dimension.Laenge, "120");
    EXPECT_EQ(m.Dimension.Breite, "5");
    EXPECT_EQ(m.GNSS, "Galileo");
    EXPECT_EQ(m.ETA, "24. Dec. 8:05 UTC");
    EXPECT_EQ(m.Draught, "2.5");

    // Every dimension field at its maximum: 511 + 511 = 1022 and 63 + 63 = 126, so the sums are
    // not capped at a single field's limit.
    f.bow = 511;
    f.stern = 511;
    f.port = 63;
    f.starboard = 63;
    const TMsg5 big = DecodeMsg5(Msg5Payload(f));
    EXPECT_EQ(big.Dimension.Laenge, "1022");
    EXPECT_EQ(big.Dimension.Breite, "126");
}

// Raw draught is tenths of a metre: 0 means unknown, 1 to 254 print with one decimal, 255 is the
// open-ended top value. The full decoder and the standalone DraughtText must agree on each.
TEST(CodecDecodeMsg5, Draught) {
    const struct {
        int raw;
        const char* text;
    } cases[] = {{0, "n.a."}, {1, "0.1"},    {9, "0.9"},     {10, "1.0"},
                 {25, "2.5"}, {254, "25.4"}, {255, "> 25 m"}};
    for (const auto& c : cases) {
        Msg5Fields f;
        f.draught = c.raw;
        EXPECT_EQ(DecodeMsg5(Msg5Payload(f)).Draught, c.text) << c.raw;
        EXPECT_EQ(DraughtText(static_cast<std::uint32_t>(c.raw)), c.text);
    }
}

// ETA parts fall back independently: month 0 or above 12, day 0, hour 24 or above and minute 60 or
// above each show "-", while the other parts still print, so "5. - 12:10 UTC" keeps its day and
// time beside an unknown month.
TEST(CodecDecodeMsg5, Eta) {
    const struct {
        int month, day, hour, minute;
        const char* text;
    } cases[] = {
        {12, 24, 8, 5, "24. Dec. 8:05 UTC"}, {0, 0, 24, 60, "-. - -:- UTC"},
        {1, 1, 0, 0, "1. Jan. 0:00 UTC"},    {5, 31, 23, 59, "31. May  23:59 UTC"},
        {13, 5, 12, 10, "5. - 12:10 UTC"},   {15, 31, 31, 63, "31. - -:- UTC"},
        {2, 0, 9, 9, "-. Feb. 9:09 UTC"},    {3, 3, 24, 0, "3. Mar. -:00 UTC"},
        {4, 4, 4, 60, "4. Apr. 4:- UTC"},
    };
    const char* months[12] = {"Jan. ", "Feb. ", "Mar. ", "Apr. ", "May  ", "Jun. ",
                              "Jul. ", "Aug. ", "Sep. ", "Oct. ", "Nov. ", "Dec. "};
    for (const auto& c : cases) {
        Msg5Fields f;
        f.month = c.month;
        f.day = c.day;
        f.hour = c.hour;
        f.minute = c.minute;
        EXPECT_EQ(DecodeMsg5(Msg5Payload(f)).ETA, c.text);
        EXPECT_EQ(EtaText(c.month, c.day, c.hour, c.minute), c.text);
    }
    // Each abbreviation is five characters including its dot or padding, so the time always starts
    // at the same column.
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(EtaText(m, 10, 10, 10), std::string("10. ") + months[m - 1] + "10:10 UTC");
    }
}

TEST(CodecDecodeMsg18, RealPayload) {
    // reserve 0, speed 0, accuracy 1, lon 2814924, lat 31206867, course 429,
    // heading 511, second 14, flags 10111011, radio 393222
    const TMsg18 m = DecodeMsg18("B39h?tP0085GWV7L;M<JowW5oP06");
    // Longitude 2814924 / 600000 = 4.691540 and latitude 31206867 / 600000 = 52.011445, the same
    // scale as message 1; course 429 rounds to "43". The flag bits 10111011 map in order to unit,
    // display, DSC, band, message 22, mode, RAIM and communication flag.
    EXPECT_EQ(m.Rep, "0");
    EXPECT_EQ(m.MMSI, "211554290");
    EXPECT_EQ(m.Sp1, "0");
    EXPECT_EQ(m.SOG, "0");
    EXPECT_EQ(m.PA, "1");
    EXPECT_EQ(m.Lon, "4.691540");
    EXPECT_EQ(m.Lat, "52.011445");
    EXPECT_EQ(m.COG, "43");
    EXPECT_EQ(m.TH, "n.a.");
    EXPECT_EQ(m.TimeStamp, "14");
    EXPECT_EQ(m.Sp2, "0");
    EXPECT_EQ(m.CB_Unit, "1");
    EXPECT_EQ(m.CB_Disp, "0");
    EXPECT_EQ(m.CB_DSC, "1");
    EXPECT_EQ(m.CB_Band, "1");
    EXPECT_EQ(m.CB_M22, "1");
    EXPECT_EQ(m.Mode, "autonomous");
    EXPECT_EQ(m.RAIM, "1");
    EXPECT_EQ(m.Comm_Flag, "1");
    EXPECT_EQ(m.Comm_State, "393222");
}

TEST(CodecDecodeMsg18, EveryField) {
    PayloadBuilder b;
    // Fields in the order and widths the decoder reads them: type 6, repeat 2, MMSI 30, spare 8,
    // speed 10, accuracy 1, longitude 28, latitude 27, course 12, heading 9, second 6, spare 2,
    // then eight one-bit flags and 19 bits of communication state.
    b.u(18, 6).u(3, 2).u(0, 30).u(255, 8).u(1023, 10).u(0, 1).u(108600000, 28).u(54600000, 27);
    b.u(3600, 12).u(511, 9).u(60, 6).u(3, 2);
    b.u(0, 1).u(1, 1).u(0, 1).u(1, 1).u(0, 1).u(1, 1).u(0, 1).u(0, 1).u(524287, 19);
    // The widths must total 168 bits, or every later field would shift.
    ASSERT_EQ(b.bitCount(), 168);
    const TMsg18 m = DecodeMsg18(b.payload());
    // Every unavailable marker at once; second 60 is not treated as unavailable and prints as
    // "60".
    EXPECT_EQ(m.Rep, "3");
    EXPECT_EQ(m.MMSI, "0");
    EXPECT_EQ(m.Sp1, "255");
    EXPECT_EQ(m.SOG, "n.a.");
    EXPECT_EQ(m.PA, "0");
    EXPECT_EQ(m.Lon, "n.a.");
    EXPECT_EQ(m.Lat, "n.a.");
    EXPECT_EQ(m.COG, "n.a.");
    EXPECT_EQ(m.SOGExact, "n.a.");
    EXPECT_EQ(m.COGExact, "n.a.");
    EXPECT_EQ(m.TH, "n.a.");
    EXPECT_EQ(m.TimeStamp, "60");
    EXPECT_EQ(m.Sp2, "3");
    EXPECT_EQ(m.CB_Unit, "0");
    EXPECT_EQ(m.CB_Disp, "1");
    EXPECT_EQ(m.CB_DSC, "0");
    EXPECT_EQ(m.CB_Band, "1");
    EXPECT_EQ(m.CB_M22, "0");
    // The sixth flag bit is the mode: 1 reads "assigned", 0 "autonomous".
    EXPECT_EQ(m.Mode, "assigned");
    EXPECT_EQ(m.RAIM, "0");
    EXPECT_EQ(m.Comm_Flag, "0");
    EXPECT_EQ(m.Comm_State, "524287");

    PayloadBuilder c;
    // Longitude and latitude decode as signed values; -30000000 / 600000 is exactly -50 degrees.
    c.u(18, 6).u(0, 2).u(211000002, 30).u(0, 8).u(125, 10).u(1, 1).u(-3074074, 28).u(-30000000, 27);
    c.u(3595, 12).u(359, 9).u(0, 6).u(0, 2).u(0, 8).u(0, 19);
    const TMsg18 n = DecodeMsg18(c.payload());
    EXPECT_EQ(n.MMSI, "211000002");
    EXPECT_EQ(n.SOG, "13");
    // Speed raw 125 is 12.5 kn: the exact text keeps the tenth and the whole-knot text rounds the
    // half up to "13".
    EXPECT_EQ(n.SOGExact, "12.5");
    EXPECT_EQ(n.PA, "1");
    EXPECT_EQ(n.Lon, "-5.123457");
    EXPECT_EQ(n.Lat, "-50.000000");
    // Course 3595 rounds to "360" as in message 1, while COGExact keeps "359.5".
    EXPECT_EQ(n.COG, "360");
    EXPECT_EQ(n.COGExact, "359.5");
    EXPECT_EQ(n.TH, "359");
    EXPECT_EQ(n.TimeStamp, "0");
    EXPECT_EQ(n.Mode, "autonomous");
    EXPECT_EQ(n.Comm_State, "0");
}

TEST(CodecDecodeMsg24, RealPartA) {
    // Part A carries only the name, kept at its full 20 characters with "@" padding as spaces.
    const TMsg24A a = DecodeMsg24A("H7`B1l@@U<<uHE9V1H000000000");
    EXPECT_EQ(a.Rep, "0");
    EXPECT_EQ(a.MMSI, "512000465");
    EXPECT_EQ(a.PN, "A");
    EXPECT_EQ(a.Name, "DISCOVERY V         ");
}

TEST(CodecDecodeMsg24, RealPartB) {
    // type 36, vendor "AMC@@@@", call sign "DF3898 ", 6/7/2/5 m
    const TMsg24B b = DecodeMsg24B("H39H6tTT1=3000046kpqpP0h7250");
    EXPECT_EQ(b.Rep, "0");
    EXPECT_EQ(b.MMSI, "211158770");
    EXPECT_EQ(b.PN, "B");
    EXPECT_EQ(b.ShipType, "Sailing Vessel");
    // Trailing "@" padding of the vendor turns into spaces.
    EXPECT_EQ(b.VendorID, "AMC    ");
    EXPECT_EQ(b.CallSign, "DF3898 ");
    EXPECT_EQ(b.Dimension.A, "6");
    EXPECT_EQ(b.Dimension.B, "7");
    EXPECT_EQ(b.Dimension.C, "2");
    EXPECT_EQ(b.Dimension.D, "5");
    EXPECT_EQ(b.Sp, "0");
}

// Part numbers 0 to 3: only 0 reads "A", any other value reads "B", and both decoders accept every
// value.
TEST(CodecDecodeMsg24, PartNumbersAndCleaning) {
    const struct {
        int pn;
        const char* text;
    } parts[] = {{0, "A"}, {1, "B"}, {2, "B"}, {3, "B"}};
    for (const auto& p : parts) {
        // Part A is 40 bits of header, repeat, MMSI and part number followed by 20 six-bit
        // characters. "&X&" becomes "&X_": "&" is replaced only after the first character.
        const std::string a =
            PayloadBuilder().u(24, 6).u(1, 2).u(0, 30).u(p.pn, 2).text("&X&", 20).payload();
        const TMsg24A ma = DecodeMsg24A(a);
        EXPECT_EQ(ma.PN, p.text);
        EXPECT_EQ(ma.Rep, "1");
        EXPECT_EQ(ma.MMSI, "0");
        EXPECT_EQ(ma.Name, "&X_                 ");
        PayloadBuilder b;
        // Part B layout: ship type 8 bits, vendor and call sign 7 characters each, dimensions A 9,
        // B 9, C 6, D 6 bits, then a 6-bit spare, 168 bits in all. Ship type 255 reads "Ship with
        // no information".
        b.u(24, 6).u(2, 2).u(123456789, 30).u(p.pn, 2).u(255, 8).text("A&B", 7).text("C&D@@@", 7);
        b.u(511, 9).u(0, 9).u(63, 6).u(0, 6).u(63, 6);
        ASSERT_EQ(b.bitCount(), 168);
        const TMsg24B mb = DecodeMsg24B(b.payload());
        EXPECT_EQ(mb.PN, p.text);
        EXPECT_EQ(mb.Rep, "2");
        EXPECT_EQ(mb.MMSI, "123456789");
        EXPECT_EQ(mb.ShipType, "Ship with no information");
        EXPECT_EQ(mb.VendorID, "A_B    ");
        EXPECT_EQ(mb.CallSign, "C_D    ");
        EXPECT_EQ(mb.Dimension.A, "511");
        EXPECT_EQ(mb.Dimension.B, "0");
        EXPECT_EQ(mb.Dimension.C, "63");
        EXPECT_EQ(mb.Dimension.D, "0");
        EXPECT_EQ(mb.Sp, "63");
    }
    // 128 zero bits after the part number fill part B to 168 bits; an all-"@" vendor and call sign
    // read "n.a." and ship type 0 reads "Vessel".
    const std::string none = PayloadBuilder().u(24, 6).u(0, 2).u(0, 30).u(1, 2).u(0, 128).payload();
    const TMsg24B nb = DecodeMsg24B(none);
    EXPECT_EQ(nb.VendorID, "n.a.");
    EXPECT_EQ(nb.CallSign, "n.a.");
    EXPECT_EQ(nb.ShipType, "Vessel");
}

// Class A reports become dynamic records marked "A"; the exact texts carry over unchanged.
TEST(CodecConvert, Msg1ToDynamic) {
    const TDynamic d = Msg1ToDynamic(DecodeMsg1("3819A5iu@00Oku:HqMljb9NJ0>`<"));
    EXPECT_EQ(d.AISclass, "A");
    EXPECT_EQ(d.MMSI, "538071319");
    EXPECT_EQ(d.NavStatus, "at anchor");
    EXPECT_EQ(d.Speed, "0");
    EXPECT_EQ(d.Lon, "6.949395");
    EXPECT_EQ(d.Lat, "43.512245");
    EXPECT_EQ(d.COG, "68");
    EXPECT_EQ(d.COGExact, "68.0");
    EXPECT_EQ(d.SpeedExact, "0.0");
    EXPECT_EQ(d.TH, "303");
    // No timestamp comes from message 1, so the field stays empty.
    EXPECT_EQ(d.TimeStamp, "");
}

TEST(CodecConvert, Msg18ToDynamic) {
    TMsg18 m = DecodeMsg18("B39h?tP0085GWV7L;M<JowW5oP06");
    // Overwriting the speed texts after decoding shows the conversion copies the record's strings
    // rather than decoding again.
    m.SOG = "12";
    m.SOGExact = "11.7";
    const TDynamic d = Msg18ToDynamic(m);
    EXPECT_EQ(d.SpeedExact, "11.7");
    // Raw course 429 gives "42.9".
    EXPECT_EQ(d.COGExact, "42.9");
    EXPECT_EQ(d.AISclass, "B");
    EXPECT_EQ(d.MMSI, "211554290");
    // Class B reports carry no navigational status, so it stays empty.
    EXPECT_EQ(d.NavStatus, "");
    EXPECT_EQ(d.Speed, "12");
    EXPECT_EQ(d.Lon, "4.691540");
    EXPECT_EQ(d.Lat, "52.011445");
    EXPECT_EQ(d.COG, "43");
    EXPECT_EQ(d.TH, "n.a.");
    EXPECT_EQ(d.TimeStamp, "14");
}

TEST(CodecConvert, Msg5ToStatic) {
    const TMsg5 m = DecodeMsg5(
        "55CTb`82CwWg<I<7<01<D4`4<e>1<=Thh40000091J12h5rVNA5S2Dlj"
        "CQiCP0000000000");
    const TStatic s = Msg5ToStatic(m);
    EXPECT_EQ(s.MMSI, m.MMSI);
    EXPECT_EQ(s.IMO, m.IMO);
    EXPECT_EQ(s.CallSign, m.CallSign);
    EXPECT_EQ(s.ShipName, m.ShipName);
    EXPECT_EQ(s.ShipsType, m.ShipsType);
    EXPECT_EQ(s.Dimension.Laenge, "140");
    EXPECT_EQ(s.Dimension.Breite, "50");
    EXPECT_EQ(s.GNSS, m.GNSS);
    EXPECT_EQ(s.ETA, m.ETA);
    EXPECT_EQ(s.Draught, m.Draught);
    EXPECT_EQ(s.Destination, m.Destination);
    // Message 5 supplies no vendor, so VendorID stays empty and aPlot starts with no entries.
    EXPECT_EQ(s.VendorID, "");
    EXPECT_TRUE(s.aPlot.empty());
}

// The static name is cut only when a colon sits at index 14: "FOURTEEN CHARS:" is cut to its first
// 14 characters and "FIFTEEN CHARS :" keeps its trailing space, while colons at index 13 or 15
// leave the padded 20-character name whole. The decoded record's Name stays uncut in every row.
TEST(CodecConvert, Msg24AToStaticCutsTheNameAtTheColon) {
    const struct {
        const char* name;  // six-bit characters written (20, "@"-padded)
        const char* recordName;
        const char* shipName;
    } cases[] = {
        {"FOURTEEN CHARS:XYZ", "FOURTEEN CHARS:XYZ  ", "FOURTEEN CHARS"},
        {"FOURTEEN CHARS:", "FOURTEEN CHARS:     ", "FOURTEEN CHARS"},
        {"THIRTEEN CHAR:", "THIRTEEN CHAR:      ", "THIRTEEN CHAR:      "},
        {"FIFTEEN CHARS12:", "FIFTEEN CHARS12:    ", "FIFTEEN CHARS12:    "},
        {"FIFTEEN CHARS :", "FIFTEEN CHARS :     ", "FIFTEEN CHARS "},
        {"DISCOVERY V", "DISCOVERY V         ", "DISCOVERY V         "},
        {"", "n.a.", "n.a."},
    };
    for (const auto& c : cases) {
        const std::string p =
            PayloadBuilder().u(24, 6).u(0, 2).u(244000001, 30).u(0, 2).text(c.name, 20).payload();
        const TMsg24A a = DecodeMsg24A(p);
        EXPECT_EQ(a.Name, c.recordName);
        // Part A supplies only MMSI and name; every other static field stays empty.
        const TStatic s = Msg24AToStatic(a);
        EXPECT_EQ(s.ShipName, c.shipName) << c.name;
        EXPECT_EQ(s.MMSI, "244000001");
        EXPECT_EQ(s.CallSign, "");
        EXPECT_EQ(s.ShipsType, "");
        EXPECT_EQ(s.Dimension.Laenge, "");
        EXPECT_EQ(s.IMO, "");
        EXPECT_EQ(s.VendorID, "");
    }
}

TEST(CodecConvert, Msg24BToStatic) {
    const TStatic s = Msg24BToStatic(DecodeMsg24B("H39H6tTT1=3000046kpqpP0h7250"));
    EXPECT_EQ(s.MMSI, "211158770");
    EXPECT_EQ(s.CallSign, "DF3898 ");
    EXPECT_EQ(s.VendorID, "AMC    ");
    EXPECT_EQ(s.ShipsType, "Sailing Vessel");
    // Length is A + B (6 + 7 = 13) and beam C + D (2 + 5 = 7).
    EXPECT_EQ(s.Dimension.Laenge, "13");
    EXPECT_EQ(s.Dimension.Breite, "7");
    EXPECT_EQ(s.ShipName, "");
    EXPECT_EQ(s.ETA, "");

    // All four distances 0: "0" and "0", unlike message 5.
    const std::string zero = PayloadBuilder().u(24, 6).u(0, 2).u(1, 30).u(1, 2).u(0, 128).payload();
    // All four distances zero still give "0", not "n.a." as message 5 does.
    const TStatic z = Msg24BToStatic(DecodeMsg24B(zero));
    EXPECT_EQ(z.Dimension.Laenge, "0");
    EXPECT_EQ(z.Dimension.Breite, "0");
}

TEST(CodecDecodeShortPayload, DecodersReadMissingBitsAsZero) {
    // The assembly rejects these; called directly, nothing past the text is read.
    const TMsg1 m1 = DecodeMsg1("1");
    // Missing bits read as zero and are shown as real values: a one-character message 1 gives MMSI
    // "0", position "0.000000" and heading "0" rather than unavailable markers.
    EXPECT_EQ(m1.MMSI, "0");
    EXPECT_EQ(m1.Lon, "0.000000");
    EXPECT_EQ(m1.TH, "0");
    const TMsg5 m5 = DecodeMsg5("");
    EXPECT_EQ(m5.MMSI, "n.a.");
    EXPECT_EQ(m5.ShipName, "n.a.");
    // Hour 0 and minute 0 are valid and print as "0:00", while month 0 and day 0 show "-".
    EXPECT_EQ(m5.ETA, "-. - 0:00 UTC");
    // A message 5 cut after its name: the rest reads as zero.
    Msg5Fields f;
    f.mmsi = 7;
    f.name = "ABC";
    f.destination = "XYZ";
    // Cutting at 40 six-bit characters keeps 240 bits, enough for MMSI and name; the destination,
    // further along, reads as zero and so "n.a.".
    const std::string cut = Msg5Payload(f).substr(0, 40);
    const TMsg5 c = DecodeMsg5(cut);
    EXPECT_EQ(c.MMSI, "7");
    EXPECT_EQ(c.ShipName, "ABC                 ");
    EXPECT_EQ(c.Destination, "n.a.");
    // One character or an empty payload still yields zero-derived fields for message 18 and both
    // parts of message 24.
    EXPECT_EQ(DecodeMsg18("B").Comm_State, "0");
    EXPECT_EQ(DecodeMsg24A("H").Name, "n.a.");
    EXPECT_EQ(DecodeMsg24B("").Sp, "0");
}
