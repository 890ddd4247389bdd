// Sentences made by the simulator's encoder, read by the tool's decoder: every
// message kind, with ordinary, maximum, negative and not-available values.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AIS_Codec.h"
#include "AisEncoder.h"
#include "Scheduler.h"
#include "Transponder.h"

namespace {

using namespace sim::ais;

// Encoder -> sentences -> ParseVdSentence: the complete message.
T_NMEA_VD Assemble(std::string_view talker, char channel, const Payload& p, int seq = -1) {
    // setup and vd are declared once, outside the loop, so every fragment of the message is parsed
    // into the same state that ParseVdSentence uses to join them.
    TMsg5_setup setup;
    T_NMEA_VD vd;
    auto sentences = MakeSentences(talker, channel, p, seq);
    bool complete = false;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        // Only the final character is dropped, which leaves the sentence ending at the carriage
        // return.
        std::string s = sentences[i].substr(
            0, sentences[i].size() - 1);  // up to the CR, as the cutter delivers
        complete = ParseVdSentence(s, vd, setup);
        // Each fragment before the last must report the message as incomplete. Only the last one
        // completes it.
        EXPECT_EQ(complete, i + 1 == sentences.size()) << s;
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(vd.MsgStr, p.text);
    // Besides the payload text, the assembly must keep the channel letter and tell own-unit AIVDO
    // sentences apart from AIVDM.
    EXPECT_EQ(vd.Channel, channel == 'A' ? T_AI_Chan::A : T_AI_Chan::B);
    EXPECT_EQ(vd.Source, talker == "AIVDO" ? T_AI_VD::VDO : T_AI_VD::VDM);
    return vd;
}

TEST(EncoderDecoder, PositionReportsClassA) {
    struct Case {
        PositionReportA m;
        const char *mmsi, *status, *speed, *lon, *lat, *cog, *th;
    };
    // sog and cog are in tenths, lon and lat in units of 1/600000 of a degree, and heading in
    // whole degrees.
    auto make = [](int type, std::uint32_t mmsi, int status, int sog, std::int32_t lon,
                   std::int32_t lat, int cog, int hdg) {
        PositionReportA m;
        m.type = type;
        m.mmsi = mmsi;
        m.navStatus = status;
        m.sog = sog;
        m.lon = lon;
        m.lat = lat;
        m.cog = cog;
        m.heading = hdg;
        return m;
    };
    // The cases are an ordinary report, a report with every field not available, extreme values,
    // and the smallest nonzero values. cog 3595 tenths is 359.5°, shown as "360". sog 123 tenths
    // is shown as "12". lon 1 unit is 0.0000017°, printed as "0.000002".
    const Case cases[] = {
        {make(1, 211234560, 0, 123, ToAisCoordinate(9.967), ToAisCoordinate(53.544), 3595, 359),
         "211234560", "under way using engine", "12", "9.967000", "53.544000", "360", "359"},
        {make(2, 0, 15, kSogNotAvailable, kLonNotAvailable, kLatNotAvailable, kCogNotAvailable,
              kHeadingNotAvailable),
         "0", "not spicified", "n.a.", "n.a.", "n.a.", "n.a.", "n.a."},
        {make(3, 999999999, 14, 1022, -180 * 600000, -90 * 600000, 0, 0), "999999999", "AIS SART",
         "102", "-180.000000", "-90.000000", "0", "0"},
        {make(1, 1, 8, 5, 1, -ToAisCoordinate(5.123457), 1, 1), "1", "under way sailing", "1",
         "0.000002", "-5.123457", "0", "1"},
    };
    for (const Case& c : cases) {
        // Class A reports go out as AIVDM on channel B. The assembled message id must equal the
        // type that was encoded.
        T_NMEA_VD vd = Assemble("AIVDM", 'B', Encode(c.m));
        EXPECT_EQ(vd.MsgID, c.m.type);
        TMsg1 d = DecodeMsg1(vd.MsgStr);
        EXPECT_EQ(d.MMSI, c.mmsi);
        EXPECT_EQ(d.NavStatus, c.status);
        EXPECT_EQ(d.Speed, c.speed);
        EXPECT_EQ(d.Lon, c.lon);
        EXPECT_EQ(d.Lat, c.lat);
        EXPECT_EQ(d.COG, c.cog);
        EXPECT_EQ(d.TH, c.th);
    }
}

// The message is long enough to need two sentences, and is sent with sequence id 3. IMO 1073741823
// is the largest 30-bit value.
TEST(EncoderDecoder, StaticAndVoyageDataInTwoFragments) {
    StaticVoyageData full;
    full.mmsi = 211000001;
    full.imo = 1073741823;
    full.callSign = "DA1234";
    full.name = "ARCTIC & SEA";
    full.shipType = 37;
    full.toBow = 100;
    full.toStern = 20;
    full.toPort = 3;
    full.toStarboard = 4;
    full.epfd = 1;
    full.etaMonth = 12;
    full.etaDay = 24;
    full.etaHour = 8;
    full.etaMinute = 5;
    full.draught = 255;
    full.destination = "HAMBURG";
    // The decoder turns '&', which is outside the six-bit alphabet, into '_' and pads text fields
    // to full width. Laenge is toBow + toStern = 120 and Breite is toPort + toStarboard = 7.
    // Draught 255 tenths reads "> 25 m".
    T_NMEA_VD vd = Assemble("AIVDM", 'A', Encode(full), 3);
    EXPECT_EQ(vd.MsgID, 5);
    TMsg5 d = DecodeMsg5(vd.MsgStr);
    EXPECT_EQ(d.MMSI, "211000001");
    EXPECT_EQ(d.IMO, "1073741823");
    EXPECT_EQ(d.CallSign, "DA1234 ");
    EXPECT_EQ(d.ShipName, "ARCTIC _ SEA        ");
    EXPECT_EQ(d.ShipsType, "Pleasure Craft");
    EXPECT_EQ(d.Dimension.Laenge, "120");
    EXPECT_EQ(d.Dimension.Breite, "7");
    EXPECT_EQ(d.GNSS, "GPS");
    EXPECT_EQ(d.ETA, "24. Dec. 8:05 UTC");
    EXPECT_EQ(d.Draught, "> 25 m");
    EXPECT_EQ(d.Destination, "HAMBURG             ");

    // shipType 255 reads as having no information. Because toBow is 511 and toStern is 0, Laenge
    // is 511, while the zero beam reads "n.a.".
    StaticVoyageData none;  // every field at its not-available value
    none.shipType = 255;
    none.toBow = 511;
    none.toStern = 0;
    vd = Assemble("AIVDM", 'B', Encode(none), 9);
    d = DecodeMsg5(vd.MsgStr);
    EXPECT_EQ(d.MMSI, "n.a.");
    EXPECT_EQ(d.IMO, "n.a.");
    EXPECT_EQ(d.CallSign, "n.a.");
    EXPECT_EQ(d.ShipName, "n.a.");
    EXPECT_EQ(d.ShipsType, "Ship with no information");
    EXPECT_EQ(d.Dimension.Laenge, "511");
    EXPECT_EQ(d.Dimension.Breite, "n.a.");
    EXPECT_EQ(d.GNSS, "n.a.");
    EXPECT_EQ(d.ETA, "-. - -:- UTC");
    EXPECT_EQ(d.Draught, "n.a.");
    EXPECT_EQ(d.Destination, "n.a.");
}

// The expected vector follows the order of the got vector built in the loop below.
TEST(EncoderDecoder, ClassBPositionReport) {
    struct Case {
        PositionReportB m;
        std::vector<std::string> expected;  // Rep, MMSI, Sp1, SOG, PA, Lon, Lat, COG, TH,
                                            // TimeStamp, Sp2, CB_Unit, CB_Disp, CB_DSC, CB_Band,
                                            // CB_M22, Mode, RAIM, Comm_Flag, Comm_State
    };
    PositionReportB max;
    max.repeat = 3;
    max.mmsi = 999999999;
    max.reserved1 = 255;
    max.sog = 1022;
    max.accuracy = true;
    max.lon = 180 * 600000;
    max.lat = 90 * 600000;
    max.cog = 3599;
    max.heading = 359;
    max.second = 63;
    max.reserved2 = 3;
    max.csUnit = max.display = max.dsc = max.band = max.msg22 = max.assigned = max.raim =
        max.commFlag = true;
    // commState fills its 19 bits: 2^19 − 1 = 524287.
    max.commState = (1u << 19) - 1;
    PositionReportB neg;
    neg.mmsi = 0;
    neg.lon = -ToAisCoordinate(122.5);
    neg.lat = -ToAisCoordinate(33.85205);
    neg.csUnit = neg.band = neg.commFlag = false;
    // In a default report, second 60 means no time stamp, and csUnit, band and commFlag read 1.
    // The negative case turns these three off to show 0.
    const Case cases[] = {
        {max,
         {"3", "999999999", "255", "102", "1", "180.000000", "90.000000", "360", "359", "63",
          "3", "1",         "1",   "1",   "1", "1",          "assigned",  "1",   "1",   "524287"}},
        {PositionReportB{},
         {"0", "0", "0", "n.a.", "0", "n.a.", "n.a.",       "n.a.", "n.a.", "60",
          "0", "1", "0", "0",    "1", "0",    "autonomous", "0",    "1",    "0"}},
        {neg, {"0", "0", "0", "n.a.", "0", "-122.500000", "-33.852050", "n.a.", "n.a.", "60",
               "0", "0", "0", "0",    "0", "0",           "autonomous", "0",    "0",    "0"}},
    };
    for (const Case& c : cases) {
        // Class B reports are sent here as the own unit's AIVDO, and must still assemble as type
        // 18.
        T_NMEA_VD vd = Assemble("AIVDO", 'A', Encode(c.m));
        EXPECT_EQ(vd.MsgID, 18);
        TMsg18 d = DecodeMsg18(vd.MsgStr);
        std::vector<std::string> got = {d.Rep,    d.MMSI,    d.Sp1,     d.SOG,       d.PA,
                                        d.Lon,    d.Lat,     d.COG,     d.TH,        d.TimeStamp,
                                        d.Sp2,    d.CB_Unit, d.CB_Disp, d.CB_DSC,    d.CB_Band,
                                        d.CB_M22, d.Mode,    d.RAIM,    d.Comm_Flag, d.Comm_State};
        EXPECT_EQ(got, c.expected);
    }
}

// The assembly reports the two parts of message 24 as ids 240 and 241.
TEST(EncoderDecoder, ClassBStaticDataBothParts) {
    StaticDataA a;
    a.repeat = 1;
    a.mmsi = 211300001;
    a.name = "ABCDEFGHIJKLMN:XYZ";
    T_NMEA_VD vd = Assemble("AIVDM", 'B', Encode(a));
    EXPECT_EQ(vd.MsgID, 240);
    TMsg24A da = DecodeMsg24A(vd.MsgStr);
    EXPECT_EQ(da.Rep, "1");
    EXPECT_EQ(da.MMSI, "211300001");
    EXPECT_EQ(da.PN, "A");
    EXPECT_EQ(da.Name, "ABCDEFGHIJKLMN:XYZ  ");
    // The decoded name is the 18 sent characters padded to 20. Converting it to static data keeps
    // only the text before the colon.
    EXPECT_EQ(Msg24AToStatic(da).ShipName, "ABCDEFGHIJKLMN");
    StaticDataA empty;
    // A name that was never set decodes as "n.a.".
    EXPECT_EQ(DecodeMsg24A(Assemble("AIVDO", 'A', Encode(empty)).MsgStr).Name, "n.a.");

    StaticDataB b;
    b.mmsi = 999999999;
    b.partNumber = 3;
    b.shipType = 52;
    b.vendorId = "KVX&230";
    b.callSign = "DK4SIM";
    b.toBow = 0;
    b.toStern = 511;
    b.toPort = 0;
    b.toStarboard = 63;
    b.spare = 63;
    vd = Assemble("AIVDO", 'B', Encode(b));
    EXPECT_EQ(vd.MsgID, 241);
    TMsg24B db = DecodeMsg24B(vd.MsgStr);
    EXPECT_EQ(db.MMSI, "999999999");
    EXPECT_EQ(db.PN, "B");
    EXPECT_EQ(db.ShipType, "Tug");
    EXPECT_EQ(db.VendorID, "KVX_230");
    EXPECT_EQ(db.CallSign, "DK4SIM ");
    EXPECT_EQ(db.Dimension.A, "0");
    EXPECT_EQ(db.Dimension.B, "511");
    EXPECT_EQ(db.Dimension.C, "0");
    EXPECT_EQ(db.Dimension.D, "63");
    EXPECT_EQ(db.Sp, "63");
    // In the static data, Laenge is A + B = 511 and Breite is C + D = 63.
    TStatic st = Msg24BToStatic(db);
    EXPECT_EQ(st.Dimension.Laenge, "511");
    EXPECT_EQ(st.Dimension.Breite, "63");
}

// Types the tool only recognises: the assembly must name them right.
TEST(EncoderDecoder, OtherKindsAreRecognised) {
    EXPECT_EQ(Assemble("AIVDM", 'A', Encode(BaseStationReport{})).MsgID, 4);
    EXPECT_EQ(Assemble("AIVDM", 'B', Encode(ExtendedReportB{})).MsgID, 19);
    T_NMEA_VD vd;
    TMsg5_setup setup;
    // Message 21 is not among the types the assembly accepts.
    auto s = MakeSentences("AIVDM", 'A', Encode(AidToNavigation{}));
    // One sentence is enough to make a message 21, yet the assembly still reports nothing
    // complete.
    EXPECT_FALSE(ParseVdSentence(s[0].substr(0, s[0].size() - 1), vd, setup));
}

}  // namespace

// A noisy line (each byte the unit sends has a 2 % chance of a flipped bit)
// makes up next to no stations. Decoded as received, the checksums checked,
// far fewer messages name a station or text that the unit never sent than
// when the checksums are cut off. None is made up by one flipped bit; an XOR
// checksum cannot see two flips of the same bit, so a few still come through.
TEST(EncoderDecoder, GarbledLineMakesUpNextToNoStations) {
    // Runs a unit for 120 s of virtual time at time scale 20 with the given faults. The raw output
    // is split at each line feed, which keeps the carriage return at the end of every line.
    const auto received = [](const char* faults) {
        sim::TransponderOptions o;
        o.timeScale = 20;
        EXPECT_TRUE(sim::ParseFaults(faults, o.faults));
        rt::VirtualScheduler vs;
        rt::ScopedScheduler scoped(vs);
        sim::Transponder unit(o, vs);
        std::string raw;
        unit.onOutput = [&raw](std::string_view b, int) { raw += b; };
        vs.runFor(120'000);
        std::vector<std::string> lines;
        for (std::size_t from = 0, lf; (lf = raw.find('\n', from)) != std::string::npos;
             from = lf + 1)
            lines.push_back(raw.substr(from, lf - from));
        return lines;
    };
    // What each complete message names: MMSI and texts.
    const auto decode = [](const std::vector<std::string>& lines, bool checksums,
                           TVdDropped& dropped) {
        std::multiset<std::string> named;
        TMsg5_setup setup;
        T_NMEA_VD vd;
        for (std::string line : lines) {
            // Cutting everything from '*' on leaves the sentence with no checksum for the parser
            // to test.
            if (!checksums && line.find('*') != std::string::npos) line.erase(line.find('*'));
            TVdFault fault = TVdFault::None;
            // Failed sentences are counted by the kind of fault the parser reports. Incomplete
            // fragments without a fault count as neither.
            if (!ParseVdSentence(line, vd, setup, &fault)) {
                if (fault == TVdFault::Checksum) ++dropped.Checksum;
                if (fault == TVdFault::Fragment) ++dropped.Fragment;
                continue;
            }
            // Only the fields that name a station go into the set. Other message kinds are read
            // but add nothing.
            switch (vd.MsgID) {
                case 1:
                case 2:
                case 3:
                    named.insert(DecodeMsg1(vd.MsgStr).MMSI);
                    break;
                case 18:
                    named.insert(DecodeMsg18(vd.MsgStr).MMSI);
                    break;
                case 5: {
                    const TMsg5 m = DecodeMsg5(vd.MsgStr);
                    named.insert(m.MMSI + " " + m.ShipName + " " + m.CallSign);
                    break;
                }
                case 240: {
                    const TMsg24A m = DecodeMsg24A(vd.MsgStr);
                    named.insert(m.MMSI + " " + m.Name);
                    break;
                }
                case 241: {
                    const TMsg24B m = DecodeMsg24B(vd.MsgStr);
                    named.insert(m.MMSI + " " + m.CallSign + " " + m.VendorID);
                    break;
                }
                default:
                    break;
            }
        }
        return named;
    };
    TVdDropped none, checked, unchecked;
    // The run without faults is the reference. Any name from a noisy run that never appears here
    // counts as made up.
    const std::multiset<std::string> clean = decode(received(""), true, none);
    const std::vector<std::string> noisy = received("garble=2");
    const std::multiset<std::string> withSums = decode(noisy, true, checked);
    const std::multiset<std::string> withoutSums = decode(noisy, false, unchecked);
    // The clean run must yield enough names, and no dropped sentences, for the comparison to mean
    // something.
    ASSERT_GT(clean.size(), 500u);
    EXPECT_EQ(none.Checksum + none.Fragment, 0u);
    EXPECT_GT(checked.Checksum, 100u);
    EXPECT_GT(withSums.size(), clean.size() / 4);  // much still comes through

    const auto madeUp = [&clean](const std::multiset<std::string>& named) {
        std::size_t n = 0;
        // Because the set is a multiset, each occurrence of an unknown name counts on its own.
        for (const std::string& s : named) n += clean.count(s) == 0;
        return n;
    };
    const std::size_t withSumsMadeUp = madeUp(withSums);
    const std::size_t withoutSumsMadeUp = madeUp(withoutSums);
    EXPECT_GT(withoutSumsMadeUp, 20u);
    // With checksums checked, fewer than one tenth as many names may be made up as without them.
    EXPECT_LT(withSumsMadeUp * 10, withoutSumsMadeUp)
        << withSums.size() << " messages, " << withSumsMadeUp
        << " made up; checksums cut off: " << withoutSums.size() << ", " << withoutSumsMadeUp
        << " made up";
}
