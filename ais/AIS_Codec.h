#pragma once
// AIS_Codec: the AIS message codec. Six-bit payloads and their bit fields,
// the decoders of messages 1/2/3, 5, 18 and 24 A/B into display texts, the
// text tables of coded fields, the degree-and-minute position texts and the
// assembly of !AIVDM/!AIVDO sentences.
//
// Pure code without Qt: texts are 8-bit std::string, numbers are written with
// "." whatever the locale. Decoded data is held only as display text.
//
// Damaged sentences: ParseVdSentence drops a sentence whose checksum is there
// and wrong, and one whose fragment count and number cannot be (see TVdFault),
// and says so, so that a noisy line never makes up stations.
//
// Short payloads: ParseVdSentence rejects a complete message of a decoded
// type (1, 2, 3, 5, 18, 24 A/B) whose payload is shorter than its decoder
// needs (PayloadCharsNeeded), and a message 24 without the seventh payload
// character that names its part; such a sentence is dropped like any other
// that does not fit. The decoders themselves never read past the payload:
// called directly with a short payload, they read the missing bits as zero.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------- six-bit payload

// Value 0..63 of one payload character. No character is rejected: codes
// outside the armouring alphabet go through the same arithmetic and mask.
int SixBitValue(int code);
inline int SixBitValue(char c) {
    return SixBitValue(static_cast<int>(static_cast<unsigned char>(c)));
}

// ASCII character of a six-bit value in the AIS text alphabet (v & 63).
char SixBitChar(int v);

// Unsigned value of the field at first bit `start`, `width` bits (1..32), most
// significant first. Bits past the end of the payload read as zero; a width
// outside 1..32 or a negative start gives 0.
std::uint32_t BitsUnsigned(std::string_view payload, int start, int width);

// Two's-complement value of the same field.
std::int64_t BitsSigned(std::string_view payload, int start, int width);

// Six-bit text of `count` characters from bit `start`, cleaned of its padding
// says ("@" after the first character becomes " ", "&" becomes "_" when
// replaceAmpersand is on, nothing trimmed); "n.a." when every character is "@".
std::string BitsText(std::string_view payload, int start, int count, bool replaceAmpersand);

// Payload characters that the decoder of a MsgID (as ParseVdSentence gives it:
// 1, 2, 3, 5, 18, 240, 241) reads; 0 for types that are not decoded.
int PayloadCharsNeeded(int msgId);

// ---------------------------------------------------------------- message decoders

struct TDimension {
    std::string Laenge;  // overall length: bow plus stern distance
    std::string Breite;  // beam: port plus starboard distance
};

struct TGPS_Pos {
    std::string A;  // position reference to bow
    std::string B;  // to stern
    std::string C;  // to port
    std::string D;  // to starboard
};

struct TMsg1 {
    std::string MMSI;
    std::string NavStatus;
    std::string Speed;
    std::string Lon;
    std::string Lat;
    std::string COG;
    std::string TH;
    std::string SpeedExact{};  // at the resolution sent, for export (SpeedExactText)
    std::string COGExact{};    // likewise (CourseExactText)
};

struct TMsg5 {
    std::string MMSI;
    int Num_Stat = 0;  // never given a value, never read
    int Num_Dyn = 0;   // never given a value, never read
    std::string IMO;
    std::string CallSign;
    std::string ShipName;
    std::string ShipsType;
    TDimension Dimension;
    std::string GNSS;
    std::string ETA;
    std::string Draught;
    std::string Destination;
};

struct TMsg18 {
    std::string Rep;
    std::string MMSI;
    std::string Sp1;
    std::string SOG;
    std::string PA;
    std::string Lon;
    std::string Lat;
    std::string COG;
    std::string TH;
    std::string TimeStamp;
    std::string Sp2;
    std::string CB_Unit;
    std::string CB_Disp;
    std::string CB_DSC;
    std::string CB_Band;
    std::string CB_M22;
    std::string Mode;
    std::string RAIM;
    std::string Comm_Flag;
    std::string Comm_State;
    std::string SOGExact{};  // at the resolution sent, for export (SpeedExactText)
    std::string COGExact{};  // likewise (CourseExactText)
};

struct TMsg24A {
    std::string Rep;
    std::string MMSI;
    std::string PN;
    std::string Name;
};

struct TMsg24B {
    std::string Rep;
    std::string MMSI;
    std::string PN;
    std::string ShipType;
    std::string VendorID;
    std::string CallSign;
    TGPS_Pos Dimension;
    std::string Sp;
};

struct TDynamic {
    std::string AISclass;  // "A" or "B"
    std::string MMSI;
    std::string NavStatus;
    std::string Speed;
    std::string Lon;
    std::string Lat;
    std::string COG;
    std::string TH;
    std::string TimeStamp;
    std::string SpeedExact{};  // Speed and COG at the resolution sent, for export
    std::string COGExact{};
};

struct TStatic {
    std::string MMSI;
    int Num_Stat = 0;  // not used
    int Num_Dyn = 0;   // not used
    std::string IMO;
    std::string CallSign;
    std::string ShipName;
    std::string ShipsType;
    TDimension Dimension;
    std::string GNSS;
    std::string ETA;
    std::string Draught;
    std::string Destination;
    std::string VendorID;
    std::chrono::system_clock::time_point LastReport{};  // set by the targets table
    std::vector<TDynamic> aPlot;                         // always left empty
};

TMsg1 DecodeMsg1(std::string_view payload);
TMsg5 DecodeMsg5(std::string_view payload);
TMsg18 DecodeMsg18(std::string_view payload);
TMsg24A DecodeMsg24A(std::string_view payload);
TMsg24B DecodeMsg24B(std::string_view payload);

TDynamic Msg1ToDynamic(const TMsg1& m);
TDynamic Msg18ToDynamic(const TMsg18& m);
TStatic Msg5ToStatic(const TMsg5& m);
TStatic Msg24AToStatic(const TMsg24A& m);
TStatic Msg24BToStatic(const TMsg24B& m);

// The number texts shared by the decoders, exposed for the tests and the views.
std::string SpeedText(std::uint32_t raw);   // 10 bits, 0.1 knot
std::string CourseText(std::uint32_t raw);  // 12 bits, 0.1 degree
// The same at the resolution sent, one decimal ("9.5", "359.9"; "n.a." where
// the plain texts say so), for exports: the display texts are whole numbers.
std::string SpeedExactText(std::uint32_t raw);
std::string CourseExactText(std::uint32_t raw);
std::string HeadingText(std::uint32_t raw);      // 9 bits, degrees
std::string LonDegreesText(std::int64_t value);  // 28 bits signed, 1/10000 minute
std::string LatDegreesText(std::int64_t value);  // 27 bits signed, 1/10000 minute
std::string DraughtText(std::uint32_t raw);      // 8 bits, 0.1 m
std::string EtaText(int month, int day, int hour, int minute);

// ---------------------------------------------------------------- text tables

std::string NavStatusText(int code);
std::string EpfdText(int code);
std::string ShipTypeText(int code);

// Degree-and-minute text of a decimal-degree text ("52.5" -> "52° 30.0000' N");
// "n.a." for a text that is not a number. The degree sign is the Latin-1
// byte 0xB0, as all wire and display text in the codec is 8-bit.
std::string LatText(std::string_view decimalDegrees);
std::string LonText(std::string_view decimalDegrees);

// The degree sign as the codec writes it (Latin-1).
inline constexpr char kDegreeSign = '\xB0';

// Reads a decimal number written with "." (optional sign, digits, optional
// fraction, optional exponent; surrounding blanks allowed). False for anything
// else, including "n.a.", the empty text, infinities and NaN.
bool TextToDouble(std::string_view text, double& value);

// ---------------------------------------------------------------- sentence assembly

enum class T_AI_VD { VDM, VDO };
enum class T_AI_Chan { A, B };

struct T_NMEA_VD {
    T_AI_VD Source = T_AI_VD::VDM;
    T_AI_Chan Channel = T_AI_Chan::A;
    int MsgID = 0;       // 1..5, 14, 15, 18..20, 22, 23; 240/241 for message 24 part A/B
    std::string MsgStr;  // payload of the complete message
};

struct TMsg5_setup {
    std::string Step = "0";  // "0" idle, "1" first fragment of a message 5 held
    std::string Nummer;      // sequential message identifier of the held fragment
    std::string Inhalt;      // payload of the held fragment
};

// The one assembly state that serves all sentences from both handlers.
extern TMsg5_setup Msg5Setup;

// Why a sentence gave no message when the line, not the message's type, is
// at fault.
enum class TVdFault {
    None,      // complete, held, or a sentence of a kind the assembly does not take
    Checksum,  // a checksum is there ("*" after the "!") and is not that of the sentence
    Fragment,  // fragment count not 1 or 2, number outside 1..count, or (without a
               // sequential id) a part of a longer message that can never be whole
};

// Sentences dropped for a fault, counted by the handlers' ParseVdSentence.
struct TVdDropped {
    unsigned long long Checksum = 0;
    unsigned long long Fragment = 0;
};
extern TVdDropped VdDropped;

// Takes a sentence as the dispatch hands it over ("!..." up to its CR) and
// fills `vd`; true when a complete message is ready. Uses Msg5Setup and counts
// the sentences it drops for a fault in VdDropped.
bool ParseVdSentence(std::string_view sentence, T_NMEA_VD& vd);
// The same with an explicit assembly state (tests, the log decoder); `fault`,
// when given, says why a sentence gave no message.
bool ParseVdSentence(std::string_view sentence, T_NMEA_VD& vd, TMsg5_setup& setup,
                     TVdFault* fault = nullptr);

// Checksum of a sentence from its "!" (up to its CR, or the end): Checksum
// when a "*" is there but the two hex digits after it (either case) are not
// the XOR of the characters between "!" and "*"; None without a "*".
TVdFault VdChecksumFault(std::string_view text);

// "VDM"/"VDO" and "A"/"B".
const char* SourceText(T_AI_VD source);
const char* ChannelText(T_AI_Chan channel);
