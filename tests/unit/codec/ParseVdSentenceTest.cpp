// Sentence assembly, one-fragment sentences and message 5 in two.

#include <gtest/gtest.h>

#include <string>

#include "AIS_Codec.h"
#include "PayloadBuilder.h"

namespace {

// kMsg1 is a payload that parses as MsgID 1 in one fragment; kMsg5a and kMsg5b are the two halves
// of one message 5, 56 and 15 characters, together the 71 that PayloadCharsNeeded(5) asks for.
const std::string kMsg1 = "13aDp<PP000IwSlN?Wm@0?wN2<1T";
const std::string kMsg5a = "55CTb`82CwWg<I<7<01<D4`4<e>1<=Thh40000091J12h5rVNA5S2Dlj";
const std::string kMsg5b = "CQiCP0000000000";

// `text` (from its "!") with "*", its checksum and `end`.
std::string Checked(const std::string& text, const std::string& end = "\r") {
    // Sums by XOR from index 1, so the leading "!" (or "$") stays out of the sum; for "!AB" the
    // sum is 0x41 ^ 0x42 = 0x03 and the result is "!AB*03\r".
    unsigned sum = 0;
    for (std::size_t i = 1; i < text.size(); ++i) sum ^= static_cast<unsigned char>(text[i]);
    static const char kHex[] = "0123456789ABCDEF";
    // Always writes two uppercase digits, high nibble first; the parser also takes lowercase
    // digits.
    return text + "*" + kHex[sum >> 4] + kHex[sum & 15] + end;
}

// Seven comma-separated items counting the address, with a checksum that always matches, so only
// the field contents decide the outcome.
std::string Frag(const std::string& address, const std::string& count, const std::string& number,
                 const std::string& seq, const std::string& channel, const std::string& payload,
                 const std::string& fill = "0") {
    return Checked(address + "," + count + "," + number + "," + seq + "," + channel + "," +
                   payload + "," + fill);
}

// Count 1, number 1 and an empty sequential id: the plain one-fragment form.
std::string One(const std::string& payload, const std::string& channel = "B",
                const std::string& address = "!AIVDM") {
    return Frag(address, "1", "1", "", channel, payload);
}

// The fill item is "0" for the first fragment and "2" for the second; both halves must be given
// the same `seq` to be joined.
std::string Two(int number, const std::string& seq, const std::string& payload,
                const std::string& channel = "B", const std::string& address = "!AIVDM") {
    return Frag(address, "2", std::to_string(number), seq, channel, payload,
                number == 1 ? "0" : "2");
}

// A payload of `length` characters beginning with `first`.
std::string PayloadOf(char first, std::size_t length, char seventh = '0') {
    // Filled with '0' so only the first and seventh characters vary; the seventh is written only
    // when it exists.
    std::string p(length, '0');
    p[0] = first;
    if (length >= 7) p[6] = seventh;
    return p;
}

}  // namespace

TEST(CodecParseVd, OneFragmentSentence) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    // The checksum is written out by hand here, so Checked is not the only source of a matching
    // sum.
    ASSERT_TRUE(ParseVdSentence("!AIVDM,1,1,,B," + kMsg1 + ",0*29\r", vd, setup));
    EXPECT_EQ(vd.Source, T_AI_VD::VDM);
    EXPECT_EQ(vd.Channel, T_AI_Chan::B);
    EXPECT_EQ(vd.MsgID, 1);
    EXPECT_EQ(vd.MsgStr, kMsg1);
    // Step "0": nothing is held after a one-fragment sentence.
    EXPECT_EQ(setup.Step, "0");

    // The same `vd` is reused, so each field checked below must have been overwritten by this
    // call.
    ASSERT_TRUE(ParseVdSentence(One(kMsg1, "A", "!AIVDO"), vd, setup));
    EXPECT_EQ(vd.Source, T_AI_VD::VDO);
    EXPECT_EQ(vd.Channel, T_AI_Chan::A);
    EXPECT_STREQ(SourceText(vd.Source), "VDO");
    EXPECT_STREQ(ChannelText(vd.Channel), "A");
}

TEST(CodecParseVd, SentenceForms) {
    const std::string good = "!AIVDM,1,1,,B," + kMsg1 + ",0*29";
    // Rows pair a sentence with whether it is accepted. The whole sentence is taken from the first
    // "!" up to the CR, with blanks at the start of items skipped. A one-fragment sentence needs
    // talker AI, VDM or VDO, channel "A" or "B" and exactly the shown number of items.
    const struct {
        std::string sentence;
        bool ok;
    } cases[] = {
        {good + "\r", true},
        {good, true},                                          // no CR
        {good + "\r\n", true},                                 // CR LF
        {"junk" + good + "\r", true},                          // from the first "!"
        {good + "\r,x,y", true},                               // cut at the CR
        {"\r" + good + "\r", true},                            // CR before the "!"
        {Checked("!AIVDM, 1,1,,  B, " + kMsg1 + ",0"), true},  // leading blanks skipped
        {"!AIVDM,1,1,,B," + kMsg1 + "\r", false},              // 5 items
        {Checked("!AIVDM,1,1,,," + kMsg1 + ",0"), false},      // empty channel: 5 items
        {Checked("!AIVDM,1,1,,1," + kMsg1 + ",0"), false},     // channel "1"
        {Checked("!AIVDM,1,1,,B ," + kMsg1 + ",0"), false},    // channel "B "
        {Checked("!AIVDM,1,1,,b," + kMsg1 + ",0"), false},     // channel "b"
        {Checked("!AIVDM,1,1,3,B," + kMsg1 + ",0"), false},    // sequential id with count 1
        {Checked("!ABVDM,1,1,,B," + kMsg1 + ",0"), false},     // other talker
        {Checked("!AIVDX,1,1,,B," + kMsg1 + ",0"), false},
        {"$AIVDM,1,1,,B," + kMsg1 + ",0*29\r", false},  // no "!"
        {"AIVDM,1,1,,B," + kMsg1 + ",0*29\r", false},
        {Checked("!AIVDM,1,1,,B," + kMsg1 + ",0,", ",x\r"), false},  // 8 items
        {"", false},
        {"!", false},
        {"!AIVDM,,,,,,\r", false},
    };
    // A fresh `setup` for each case, so no held fragment carries from one row into the next.
    for (const auto& c : cases) {
        TMsg5_setup setup;
        T_NMEA_VD vd;
        EXPECT_EQ(ParseVdSentence(c.sentence, vd, setup), c.ok) << c.sentence;
        if (c.ok) {
            // Whatever surrounds the sentence, an accepted one yields the payload unchanged.
            EXPECT_EQ(vd.MsgStr, kMsg1);
        }
    }
}

// A checksum that is there must match; a sentence without one is taken as
// it stands. A dropped sentence leaves a held fragment alone.
TEST(CodecParseVd, ChecksumPresentAndWrongIsAFault) {
    const std::string body = "!AIVDM,1,1,,A,B39h?tP0085GWV7L;M<JowW5oP06,0";  // sum 6E
    // Tails after the fill item: a "*" must be followed by two hex digits that match, in either
    // case.
    const struct {
        std::string tail;
        TVdFault fault;
    } cases[] = {
        {"*6E\r", TVdFault::None},
        {"*6e\r", TVdFault::None},
        {"\r", TVdFault::None},
        {"*6E \r", TVdFault::None},  // what follows the two digits is not looked at
        {"*6F\r", TVdFault::Checksum},
        {"*E6\r", TVdFault::Checksum},
        {"*6\r", TVdFault::Checksum},
        {"*\r", TVdFault::Checksum},
        {"*6G\r", TVdFault::Checksum},
        {"* 6E\r", TVdFault::Checksum},
    };
    for (const auto& c : cases) {
        TMsg5_setup setup;
        T_NMEA_VD vd;
        // Preset to a value no row expects, which proves the fault is written on every call, None
        // included.
        TVdFault fault = TVdFault::Fragment;
        EXPECT_EQ(ParseVdSentence(body + c.tail, vd, setup, &fault), c.fault == TVdFault::None)
            << c.tail;
        EXPECT_EQ(fault, c.fault) << c.tail;
    }

    // Every single flipped bit between the "!" and the "*" is caught (one that
    // makes a "!", "*" or CR takes the sentence apart instead).
    const std::string sentence = body + "*6E";
    // Flipping one bit changes the XOR sum by that bit, so it can never still equal the digits. A
    // flip into "," changes the item count yet still gives Checksum, so the sum is judged before
    // the items.
    for (std::size_t i = 1; i < body.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string garbled = sentence;
            garbled[i] = char(garbled[i] ^ (1 << bit));
            if (garbled[i] == '!' || garbled[i] == '*' || garbled[i] == '\r') continue;
            TMsg5_setup setup;
            T_NMEA_VD vd;
            TVdFault fault = TVdFault::None;
            EXPECT_FALSE(ParseVdSentence(garbled + "\r", vd, setup, &fault)) << garbled;
            EXPECT_EQ(fault, TVdFault::Checksum) << garbled;
        }
    }

    // A held first half must survive a second half that fails its checksum.
    TMsg5_setup setup;
    T_NMEA_VD vd;
    EXPECT_FALSE(ParseVdSentence(Two(1, "3", kMsg5a), vd, setup));
    std::string bad = Two(2, "3", kMsg5b);
    // Swaps the last checksum digit (just before the CR) between '0' and '1', so the sum no longer
    // matches.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    EXPECT_FALSE(ParseVdSentence(bad, vd, setup));
    // Still "1": the corrupted sentence did not reset the hold, so the correct second half
    // completes it.
    EXPECT_EQ(setup.Step, "1");
    EXPECT_TRUE(ParseVdSentence(Two(2, "3", kMsg5b), vd, setup));
}

// Fragment count and number are checked on every sentence; a message 5 in
// two parts is assembled as before.
TEST(CodecParseVd, FragmentCountAndNumberThatCannotBeAreAFault) {
    // The count is read as a number ("01" passes, an overflowing one is a fault), and the number
    // must lie in 1..count. A count of 2 without a sequential id is a fault. A sequential id with
    // count 1 is refused without a fault.
    const struct {
        std::string count, number, seq;
        TVdFault fault;
    } cases[] = {
        {"1", "1", "", TVdFault::None},
        {"01", "1", "", TVdFault::None},
        {"2", "2", "", TVdFault::Fragment},  // a part that can never be whole
        {"2", "1", "", TVdFault::Fragment},
        {"99999999999999999999", "1", "", TVdFault::Fragment},
        {"3", "1", "", TVdFault::Fragment},
        {"0", "0", "", TVdFault::Fragment},
        {"1", "2", "", TVdFault::Fragment},
        {"1", "0", "", TVdFault::Fragment},
        {"x", "1", "", TVdFault::Fragment},
        {"1", "1", "4", TVdFault::None},  // invalid as before, not a fault
        {"3", "1", "4", TVdFault::Fragment},
        {"2", "3", "4", TVdFault::Fragment},
        {"2", "0", "4", TVdFault::Fragment},
        {"2", "2", "4", TVdFault::None},  // an orphan second part, dropped as before
    };
    for (const auto& c : cases) {
        TMsg5_setup setup;
        T_NMEA_VD vd;
        // Checksum is never expected here, so a stale value would show.
        TVdFault fault = TVdFault::Checksum;
        const bool ok = ParseVdSentence(Frag("!AIVDM", c.count, c.number, c.seq, "A", kMsg1), vd,
                                        setup, &fault);
        // Accepted only with an empty sequential id and no fault; the rows with id "4" are all
        // refused, with or without a fault.
        EXPECT_EQ(ok, c.seq.empty() && c.fault == TVdFault::None)
            << c.count << "," << c.number << "," << c.seq;
        EXPECT_EQ(fault, c.fault) << c.count << "," << c.number << "," << c.seq;
    }

    // Six fields where seven belong: not a fault that can be told, but a part
    // is still never taken whole.
    {
        // The sentences below leave out the empty sequential-id field.
        TMsg5_setup setup;
        T_NMEA_VD vd;
        TVdFault fault = TVdFault::Checksum;
        EXPECT_FALSE(ParseVdSentence(Checked("!AIVDM,2,2,A," + kMsg1 + ",0"), vd, setup, &fault));
        EXPECT_EQ(fault, TVdFault::None);
        // The same short form with count 1 is accepted, so the missing field only bars
        // multi-fragment sentences.
        EXPECT_TRUE(ParseVdSentence(Checked("!AIVDM,1,1,A," + kMsg1 + ",0"), vd, setup, &fault));
    }

    // A held first part stays held past a count that cannot be, as past any
    // other sentence of seven items whose count is not 2.
    TMsg5_setup setup;
    T_NMEA_VD vd;
    // Held, then a count-9 and a count-2 sentence without an id come between; neither releases the
    // first half.
    EXPECT_FALSE(ParseVdSentence(Two(1, "3", kMsg5a), vd, setup));
    EXPECT_FALSE(ParseVdSentence(Frag("!AIVDM", "9", "1", "3", "A", kMsg5b), vd, setup));
    EXPECT_FALSE(ParseVdSentence(Frag("!AIVDM", "2", "1", "", "A", kMsg1), vd, setup));
    EXPECT_EQ(setup.Step, "1");
    EXPECT_TRUE(ParseVdSentence(Two(2, "3", kMsg5b), vd, setup));
    EXPECT_EQ(vd.MsgStr, kMsg5a + kMsg5b);
}

// The message type comes from the six-bit value of the first payload character, and only the
// listed types are accepted in one fragment; '5' is refused in this form.
TEST(CodecParseVd, MessageTypeFromFirstCharacter) {
    const struct {
        char first;
        int id;  // 0: invalid
    } cases[] = {{'1', 1},  {'2', 2},  {'3', 3},  {'4', 4},  {'>', 14}, {'?', 15}, {'B', 18},
                 {'C', 19}, {'D', 20}, {'F', 22}, {'G', 23}, {'5', 0},  {'6', 0},  {'7', 0},
                 {'8', 0},  {'9', 0},  {':', 0},  {';', 0},  {'<', 0},  {'=', 0},  {'@', 0},
                 {'A', 0},  {'E', 0},  {'I', 0},  {'K', 0},  {'0', 0},  {'w', 0},  {'b', 0}};
    for (const auto& c : cases) {
        TMsg5_setup setup;
        T_NMEA_VD vd;
        // Length 28 meets the minimum of every accepted type in this list, so only the type
        // decides.
        const bool ok = ParseVdSentence(One(PayloadOf(c.first, 28)), vd, setup);
        EXPECT_EQ(ok, c.id != 0) << c.first;
        if (ok) {
            EXPECT_EQ(vd.MsgID, c.id) << c.first;
        }
        // One-fragment sentences never start a hold, accepted or not.
        EXPECT_EQ(setup.Step, "0");
    }
}

// Type 24 splits by the six-bit value of the seventh character: 241 when its bit 4 is set, 240
// when clear. For example '<' is 12 and 12 & 4 = 4, giving 241, while '8' is 8 and 8 & 4 = 0,
// giving 240.
TEST(CodecParseVd, Message24PartFromSeventhCharacter) {
    const struct {
        char seventh;
        int id;
    } cases[] = {{'0', 240}, {'4', 241}, {'1', 240}, {'3', 240}, {'5', 241}, {'8', 240},
                 {'<', 241}, {'w', 241}, {'`', 240}, {'d', 241}, {'P', 240}, {'T', 241}};
    for (const auto& c : cases) {
        TMsg5_setup setup;
        T_NMEA_VD vd;
        // 'H' with 28 characters meets both the part A minimum (27) and the part B minimum (28).
        ASSERT_TRUE(ParseVdSentence(One(PayloadOf('H', 28, c.seventh)), vd, setup)) << c.seventh;
        EXPECT_EQ(vd.MsgID, c.id) << c.seventh;
    }
    // Real ones: part B and part A.
    TMsg5_setup setup;
    T_NMEA_VD vd;
    ASSERT_TRUE(ParseVdSentence("!AIVDM,1,1,,B,H39H6tTT1=3000046kpqpP0h7250,0*42\r", vd, setup));
    EXPECT_EQ(vd.MsgID, 241);
    ASSERT_TRUE(ParseVdSentence("!AIVDM,1,1,,A,H7`B1l@@U<<uHE9V1H000000000,0*2D\r", vd, setup));
    EXPECT_EQ(vd.MsgID, 240);
}

// Each row sits just below or at the minimum for its type: 23 for type 1, 28 for type 18, 27 for
// part A and 28 for part B. Type 4 and 'G' have no minimum and pass at one or two characters.
TEST(CodecParseVd, ShortPayloadsAreDropped) {
    const struct {
        char first;
        char seventh;
        std::size_t length;
        bool ok;
    } cases[] = {
        {'1', '0', 22, false}, {'1', '0', 23, true}, {'2', '0', 22, false}, {'3', '0', 23, true},
        {'B', '0', 27, false}, {'B', '0', 28, true}, {'H', '0', 26, false}, {'H', '0', 27, true},
        {'H', '4', 27, false}, {'H', '4', 28, true}, {'H', '4', 6, false},  {'H', '0', 6, false},
        {'H', '0', 1, false},  {'1', '0', 1, false}, {'4', '0', 1, true},   {'G', '0', 2, true},
    };
    for (const auto& c : cases) {
        TMsg5_setup setup;
        T_NMEA_VD vd;
        EXPECT_EQ(ParseVdSentence(One(PayloadOf(c.first, c.length, c.seventh)), vd, setup), c.ok)
            << c.first << " " << c.seventh << " " << c.length;
    }
    EXPECT_EQ(PayloadCharsNeeded(1), 23);
    EXPECT_EQ(PayloadCharsNeeded(5), 71);
    EXPECT_EQ(PayloadCharsNeeded(18), 28);
    EXPECT_EQ(PayloadCharsNeeded(240), 27);
    EXPECT_EQ(PayloadCharsNeeded(241), 28);
    // 0 stands for no minimum, which is why a single '4' is accepted above.
    EXPECT_EQ(PayloadCharsNeeded(4), 0);
}

TEST(CodecParseVd, OneFragmentMessage5IsInvalid) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    // All 71 characters are there, yet a message 5 is refused in one fragment and nothing is held.
    EXPECT_FALSE(ParseVdSentence(One(kMsg5a + kMsg5b), vd, setup));
    EXPECT_EQ(setup.Step, "0");
}

TEST(CodecParseVd, Message5InTwoFragments) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    // The first half returns false but already sets MsgID to 5 and stores its sequential id and
    // payload in `setup`.
    EXPECT_FALSE(ParseVdSentence(Two(1, "3", kMsg5a, "A"), vd, setup));
    EXPECT_EQ(setup.Step, "1");
    EXPECT_EQ(setup.Nummer, "3");
    EXPECT_EQ(setup.Inhalt, kMsg5a);
    EXPECT_EQ(vd.MsgID, 5);
    // Cleared so every field checked next comes from the second call alone.
    vd = T_NMEA_VD{};
    ASSERT_TRUE(ParseVdSentence(Two(2, "3", kMsg5b, "B"), vd, setup));
    EXPECT_EQ(vd.MsgID, 5);
    EXPECT_EQ(vd.MsgStr, kMsg5a + kMsg5b);
    EXPECT_EQ(vd.Channel, T_AI_Chan::B);  // that of the second fragment
    EXPECT_EQ(vd.Source, T_AI_VD::VDM);
    EXPECT_EQ(setup.Step, "0");
    // The joined 71 characters decode as a message 5 with a 20-character name.
    EXPECT_EQ(DecodeMsg5(vd.MsgStr).ShipName, "SEAJACKS SCYLLA     ");

    // From the transponder itself.
    vd = T_NMEA_VD{};
    // Sequential id "0" is accepted, and the earlier completion left Step at "0", so a new pair
    // can start.
    EXPECT_FALSE(ParseVdSentence(Two(1, "0", kMsg5a, "A", "!AIVDO"), vd, setup));
    ASSERT_TRUE(ParseVdSentence(Two(2, "0", kMsg5b, "A", "!AIVDO"), vd, setup));
    EXPECT_EQ(vd.Source, T_AI_VD::VDO);
    EXPECT_EQ(vd.Channel, T_AI_Chan::A);
}

TEST(CodecParseVd, Message5Mismatch) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    EXPECT_FALSE(ParseVdSentence(Two(1, "3", kMsg5a), vd, setup));
    // A second half with another id drops itself and the held half, so the matching one that
    // follows has nothing to join.
    EXPECT_FALSE(ParseVdSentence(Two(2, "4", kMsg5b), vd, setup));  // both lost
    EXPECT_EQ(setup.Step, "0");
    EXPECT_FALSE(ParseVdSentence(Two(2, "3", kMsg5b), vd, setup));
}

TEST(CodecParseVd, Message5OutOfOrder) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    // A second half with nothing held is dropped and starts nothing.
    EXPECT_FALSE(ParseVdSentence(Two(2, "7", kMsg5b), vd, setup));  // nothing held
    EXPECT_EQ(setup.Step, "0");
    EXPECT_FALSE(ParseVdSentence(Two(1, "7", kMsg5a), vd, setup));
    EXPECT_EQ(setup.Step, "1");
    // A second first fragment drops both; the next second fragment finds nothing.
    EXPECT_FALSE(ParseVdSentence(Two(1, "8", kMsg5a), vd, setup));
    EXPECT_EQ(setup.Step, "0");
    EXPECT_FALSE(ParseVdSentence(Two(2, "8", kMsg5b), vd, setup));
    EXPECT_FALSE(ParseVdSentence(Two(2, "7", kMsg5b), vd, setup));
}

TEST(CodecParseVd, OtherTwoFragmentTypesResetTheHeldFragment) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    EXPECT_FALSE(ParseVdSentence(Two(1, "3", kMsg5a), vd, setup));
    EXPECT_FALSE(ParseVdSentence(
        Two(1, "5", "85Mwp`1Kf3aCnsNvBWLi=wQuNhA5t43N`5nCuI=p<IBfVqnMgPGs"), vd, setup));
    EXPECT_EQ(setup.Step, "0");
    EXPECT_FALSE(ParseVdSentence(Two(2, "3", kMsg5b), vd, setup));
}

// One-fragment sentences, a refused payload and a "$" sentence between the halves leave the hold
// as it was.
TEST(CodecParseVd, OneFragmentSentencesBetweenDoNotDisturb) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    EXPECT_FALSE(ParseVdSentence(Two(1, "9", kMsg5a), vd, setup));
    ASSERT_TRUE(ParseVdSentence(One(kMsg1, "A"), vd, setup));
    EXPECT_EQ(vd.MsgID, 1);
    EXPECT_FALSE(ParseVdSentence(One("junk"), vd, setup));
    EXPECT_FALSE(ParseVdSentence("$GPRMC,213950.00,A,5250.53669,N\r", vd, setup));
    EXPECT_EQ(setup.Step, "1");
    ASSERT_TRUE(ParseVdSentence(Two(2, "9", kMsg5b), vd, setup));
    EXPECT_EQ(vd.MsgStr, kMsg5a + kMsg5b);
}

TEST(CodecParseVd, FragmentCountOtherThanTwo) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    EXPECT_FALSE(ParseVdSentence(Two(1, "3", kMsg5a), vd, setup));
    // Seven items but count "3": invalid, and nothing else happens.
    EXPECT_FALSE(ParseVdSentence(Frag("!AIVDM", "3", "1", "4", "B", kMsg5a), vd, setup));
    EXPECT_FALSE(ParseVdSentence(Frag("!AIVDM", "1", "1", "4", "B", kMsg1), vd, setup));
    EXPECT_EQ(setup.Step, "1");
    EXPECT_EQ(setup.Nummer, "3");
    EXPECT_TRUE(ParseVdSentence(Two(2, "3", kMsg5b), vd, setup));
}

// In the two-fragment form, talkers AB and BS and channels "1" and "2" still assemble; Source and
// Channel keep the values set before the calls.
TEST(CodecParseVd, TwoFragmentSourceAndChannelOutsideTheListStayUnchanged) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    vd.Source = T_AI_VD::VDO;
    vd.Channel = T_AI_Chan::B;
    EXPECT_FALSE(ParseVdSentence(Two(1, "1", kMsg5a, "1", "!ABVDM"), vd, setup));
    ASSERT_TRUE(ParseVdSentence(Two(2, "1", kMsg5b, "2", "!BSVDM"), vd, setup));
    EXPECT_EQ(vd.Source, T_AI_VD::VDO);
    EXPECT_EQ(vd.Channel, T_AI_Chan::B);
    EXPECT_EQ(vd.MsgID, 5);
}

TEST(CodecParseVd, ShortMessage5IsDropped) {
    TMsg5_setup setup;
    T_NMEA_VD vd;
    EXPECT_FALSE(ParseVdSentence(Two(1, "2", kMsg5a), vd, setup));
    // One character short of 71: the joined message is dropped and the hold cleared.
    EXPECT_FALSE(ParseVdSentence(Two(2, "2", kMsg5b.substr(1)), vd, setup));  // 70 characters
    EXPECT_EQ(setup.Step, "0");
    // A first fragment that is not a message 5 is never held.
    EXPECT_FALSE(ParseVdSentence(Two(1, "2", "6" + kMsg5a.substr(1)), vd, setup));
    EXPECT_EQ(setup.Step, "0");
}

// The two-argument overload uses the global Msg5Setup and counts faults in VdDropped; both are
// reset here and again at the end so no other test sees them.
TEST(CodecParseVd, TheSharedAssemblyState) {
    Msg5Setup = TMsg5_setup{};
    VdDropped = TVdDropped{};
    T_NMEA_VD vd;
    EXPECT_FALSE(ParseVdSentence(Two(1, "6", kMsg5a), vd));
    EXPECT_EQ(Msg5Setup.Step, "1");
    EXPECT_TRUE(ParseVdSentence(Two(2, "6", kMsg5b), vd));
    EXPECT_EQ(Msg5Setup.Step, "0");
    EXPECT_EQ(vd.MsgStr, kMsg5a + kMsg5b);
    EXPECT_EQ(VdDropped.Checksum + VdDropped.Fragment, 0u);

    // The handlers' form counts what it drops for a fault.
    EXPECT_FALSE(ParseVdSentence("!AIVDM,1,1,,B," + kMsg1 + ",0*28\r", vd));
    // Count 2 without an id, then number 2 with count 1: two Fragment drops.
    EXPECT_FALSE(ParseVdSentence(Frag("!AIVDM", "2", "2", "", "B", kMsg1), vd));
    EXPECT_FALSE(ParseVdSentence(Frag("!AIVDM", "1", "2", "", "B", kMsg1), vd));
    EXPECT_FALSE(ParseVdSentence(One("junk"), vd));  // not a fault
    EXPECT_EQ(VdDropped.Checksum, 1u);
    EXPECT_EQ(VdDropped.Fragment, 2u);
    Msg5Setup = TMsg5_setup{};
    VdDropped = TVdDropped{};
}
