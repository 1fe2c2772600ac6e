// The message reader on bytes built here from the protocols' definitions: each family good and damaged,
// frames split over reads, several in one burst, a control byte directly before a frame, one family's frame
// inside another's data, the status answers, frames cut short, and the protocol forced.
#include "analysis/messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "listing/crc32.h"

namespace {

// A message as the test compares it.
struct Seen {
  int32_t kind;
  std::string family, command, checksum, expected;
  std::string bytes;  // those it holds
  // Can exceed bytes.size(): a run longer than the reader's buffer goes on being counted here
  // while bytes keeps its beginning.
  size_t size;
  bool incomplete;
  // The answer byte as it came, when the message is a status answer: 0x6D after an ENQ in the
  // tests below.
  int32_t status;
};

// Matches the reader's callback, with the vector to fill passed as context. The names and the
// stored bytes are copied into strings here, so a Seen stays usable after the reader of
// read_chunks is gone.
void collect(const Message& m, void* context) {
  static_cast<std::vector<Seen>*>(context)->push_back(
      {m.kind, message_family_name(m.family), m.command, message_checksum_name(m.checksum), m.expected,
       std::string(reinterpret_cast<const char*>(m.data), m.stored), m.size, m.incomplete, m.status});
}

// Bytes of one source that come `gap_us` after the bytes before them, in one read.
struct Chunk {
  int32_t kind;
  std::string bytes;
  // Counted from the chunk before it, whichever side that one came from.
  int64_t gap_us;
};

// A byte is 10 bits on the line at 8N1, about 1042 us at 9600 baud, so this is close to 3.5 byte
// times. A pause must be longer than this to end a run; one of exactly this length does not.
constexpr int64_t kIdleUs = 3646;  // 9600 8N1

// Plays the chunks through a fresh reader and returns its messages in the order they were
// delivered, which is the order they end, not the order they begin.
std::vector<Seen> read_chunks(const std::vector<Chunk>& chunks, int32_t protocol = MessageAuto) {
  std::vector<Seen> seen;
  auto reader = std::make_unique<MessageReader>();
  message_reader_start(*reader, protocol, kIdleUs, collect, &seen);
  int64_t t = 0, position = 0;
  for (const Chunk& c : chunks) {
    // The gaps add up: 0, 20000 and 400000 put three chunks at 0, 20000 and 420000 us.
    t += c.gap_us;
    // The bytes of a chunk share one time, so no gap can fall inside it. The position counts on
    // across both sides, as in one common record of the traffic.
    for (char b : c.bytes) message_reader_byte(*reader, c.kind, static_cast<uint8_t>(b), t, position++);
  }
  // Plain text has no closing byte, so a last run such as "hello" comes out here, and a frame
  // still open comes out as incomplete. Without this call those cases would miss their last
  // message.
  message_reader_finish(*reader);
  return seen;
}

// Builds a ZVT frame: DLE STX, the APDU with its DLEs doubled, DLE ETX, then the CRC. The APDU 10
// 10 goes out as 10 02 10 10 10 10 10 03 and two CRC bytes.
std::string with_crc16_kermit(const std::string& apdu) {
  // The CRC is taken over the APDU before doubling, plus the ETX. The opening DLE STX, the second
  // DLE of a pair and the DLE before ETX are left out.
  const std::string covered = apdu + "\x03";
  const uint16_t crc =
      message_crc16_kermit(0, reinterpret_cast<const uint8_t*>(covered.data()), covered.size());
  std::string frame = "\x10\x02";
  for (char c : apdu) {
    frame += c;
    if (c == '\x10') frame += c;  // a DLE in the APDU is doubled
  }
  // The low CRC byte goes first. The CRC bytes are not doubled, even if one of them is 0x10.
  return frame + "\x10\x03" + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

// The check is an XOR that starts at 0xFF and covers what lies between ESC P and the two digits:
// FF ^ '1' ^ '#' ^ 'e' = FF ^ 31 ^ 23 ^ 65 = 88.
const std::string kThermalGood = std::string("\x1bP1#e88\x1b\\");
// The CRC covers what lies between STX and '#', the last TAB included. The literal is split after
// \x02 because a hex escape takes in all hex digits that follow, and 'E' is one.
const std::string kPosnetError = std::string("\x02" "ERR\t?5\t#7F84\x03");
// The crc attribute covers the content between the packet tags, here <dle/>, and not the tags
// themselves.
const std::string kXmlGood = "<packet crc=\"4259D34E\"><dle/></packet>";
const std::string kLrcGood = std::string("\x02" "ABC\x03" "C");  // 'A' ^ 'B' ^ 'C' ^ ETX = 0x43

// Fixed values matter here because other tests build their ZVT and nested POSNET frames with these
// same functions: an error in a CRC would show on both sides there and cancel out.
TEST(MessageChecks, TheDefinitionsCheckValues) {
  const std::string nine = "123456789";
  const auto* b = reinterpret_cast<const uint8_t*>(nine.data());
  EXPECT_EQ(message_crc16_kermit(0, b, 9), 0x2189);
  EXPECT_EQ(message_crc16_xmodem(b, 9), 0x31C3);  // CRC-16/XMODEM's own check value
  EXPECT_EQ(listing_crc32(0, b, 9), 0xCBF43926u);     // zlib's
  const std::string err = "ERR\t?5\t";
  EXPECT_EQ(message_crc16_xmodem(reinterpret_cast<const uint8_t*>(err.data()), err.size()), 0x7F84);
  EXPECT_EQ(listing_crc32(0, reinterpret_cast<const uint8_t*>("<dle/>"), 6), 0x4259D34Eu);
}

struct OneFrame {
  const char* name;
  std::string bytes;
  const char* family;
  const char* command;
  const char* checksum;
  // The right check value when checksum is "bad", empty when it is "ok" or "none".
  const char* expected;
};

TEST(MessageReader, EachFamilyGoodAndDamaged) {
  // The thermal rows follow the XOR from 0xFF: "1#f" gives 8B, and a frame with nothing in it
  // leaves FF itself. Check digits in lower case count as bad, for thermal and XML alike, though
  // their value is right.
  const OneFrame cases[] = {
      {"thermal good", kThermalGood, "thermal", "#e", "ok", ""},
      {"thermal CC wrong", std::string("\x1bP1#e87\x1b\\"), "thermal", "#e", "bad", "88"},
      {"thermal with parameters", std::string("\x1bP1;2$lAB8C\x1b\\"), "thermal", "$l", "ok", ""},
      {"thermal CC in lower case", std::string("\x1bP1$lXde\x1b\\"), "thermal", "$l", "bad", "DE"},
      {"thermal data changed", std::string("\x1bP1#f88\x1b\\"), "thermal", "#f", "bad", "8B"},
      {"thermal no CC", std::string("\x1bP\x1b\\"), "thermal", "", "bad", "FF"},
      {"posnet good", kPosnetError, "posnet", "ERR", "ok", ""},
      {"posnet CRC wrong", std::string("\x02" "ERR\t?5\t#7F85\x03"), "posnet", "ERR", "bad", "7F84"},
      {"posnet field changed", std::string("\x02" "ERR\t?6\t#7F84\x03"), "posnet", "ERR", "bad", "2AD7"},
      {"xml good", kXmlGood, "xml", "dle", "ok", ""},
      {"xml crc wrong", "<packet crc=\"4259D34F\"><dle/></packet>", "xml", "dle", "bad", "4259D34E"},
      {"xml crc in lower case", "<packet crc=\"4259d34e\"><dle/></packet>", "xml", "dle", "bad", "4259D34E"},
      {"xml without crc", "<packet><dle/></packet>", "xml", "dle", "none", ""},
      {"zvt good", with_crc16_kermit(std::string("\x06\x01\x03\x10\x05", 5)), "zvt", "06 01", "ok", ""},
      {"lrc good", kLrcGood, "lrc", "", "ok", ""},
      {"lrc wrong", std::string("\x02" "ABC\x03" "D"), "lrc", "", "bad", "43"},
      {"ack", "\x06", "control", "ACK", "none", ""},
      {"nak", "\x15", "control", "NAK", "none", ""},
      {"eot", "\x04", "control", "EOT", "none", ""},
      {"bel", "\x07", "control", "BEL", "none", ""},
      {"can", "\x18", "control", "CAN", "none", ""},
      {"text", "hello", "none", "", "none", ""},
      {"an ESC that opens nothing", "a\x1b" "b", "none", "", "none", ""},
      {"a tag that is not a packet", "<packed>", "none", "", "none", ""},
  };
  for (const OneFrame& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Seen> seen = read_chunks({{KompByte, c.bytes, 0}});
    // Must be an ASSERT: the lines after it index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].family, c.family);
    EXPECT_EQ(seen[0].command, c.command);
    EXPECT_EQ(seen[0].checksum, c.checksum);
    EXPECT_EQ(seen[0].expected, c.expected);
    // The message holds the whole frame as sent, with its opening, check value and closing.
    EXPECT_EQ(seen[0].bytes, c.bytes);
    EXPECT_FALSE(seen[0].incomplete);
  }
  // A ZVT frame whose CRC bytes are damaged, and one whose APDU is.
  std::string zvt = with_crc16_kermit(std::string("\x06\x01\x03\x10\x05", 5));
  // Taken before the damage, since the reader is to report the value that would have been right.
  const std::string good_crc = zvt.substr(zvt.size() - 2);
  // The last byte is the CRC's high byte; flipping one bit leaves the framing and the APDU as they
  // were.
  zvt[zvt.size() - 1] ^= 0x01;
  std::vector<Seen> seen = read_chunks({{KompByte, zvt, 0}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].checksum, "bad");
  char wire[8];
  // The expected CRC is shown in wire order, low byte first. The casts keep a char of 0x80 or more
  // from being sign-extended and printed as eight digits.
  std::snprintf(wire, sizeof wire, "%02X %02X", static_cast<uint8_t>(good_crc[0]), static_cast<uint8_t>(good_crc[1]));
  EXPECT_EQ(seen[0].expected, wire);
  zvt = with_crc16_kermit(std::string("\x06\x01\x03\x10\x05", 5));
  // Index 4 is the APDU's third byte, after DLE STX 06 01, and turns from 03 to 04. Neither value
  // is a DLE, so the frame still ends in the same place and just the CRC disagrees.
  zvt[4] = '\x04';
  seen = read_chunks({{KompByte, zvt, 0}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].checksum, "bad");
}

struct Sequence {
  const char* name;
  std::vector<Chunk> chunks;
  std::vector<std::string> messages;  // "family command checksum" of each, in the order they end
};

// An empty command leaves two spaces in a row, so a plain run reads "none  none". A cut frame ends
// in " cut".
std::string summary(const Seen& s) { return s.family + " " + s.command + " " + s.checksum + (s.incomplete ? " cut" : ""); }

TEST(MessageReader, FramingAcrossReadsBurstsAndSides) {
  const std::string posnet_with_xml = [] {
    // The inner packet is complete in itself, so a reader that looked for openings inside an open
    // frame would report it as XML. The POSNET CRC covers it like any other field data.
    const std::string inner = "trline\tna<packet><dle/></packet>\t";
    char crc[8];
    // Four digits with leading zeros and in upper case, the form the reader compares with.
    std::snprintf(crc, sizeof crc, "%04X",
                  message_crc16_xmodem(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()));
    return "\x02" + inner + "#" + crc + "\x03";
  }();
  // Where the sides overlap, the list shows the order of ending: an ACK from the other side comes
  // before the POSNET frame it interrupted. STX opens two families, and a TAB tells them apart, so
  // "AB" left open counts as LRC. In the LRC row, 41 ^ 06 ^ 03 = 44.
  const Sequence cases[] = {
      {"split over reads", {{KompByte, kThermalGood.substr(0, 4), 0}, {KompByte, kThermalGood.substr(4), 50000}},
       {"thermal #e ok"}},
      {"posnet split over three reads",
       {{KasaByte, kPosnetError.substr(0, 1), 0}, {KasaByte, kPosnetError.substr(1, 6), 20000},
        {KasaByte, kPosnetError.substr(7), 400000}},
       {"posnet ERR ok"}},
      {"two frames in one burst", {{KompByte, kThermalGood + kPosnetError, 0}}, {"thermal #e ok", "posnet ERR ok"}},
      {"an ACK directly followed by a frame", {{KasaByte, "\x06" + kXmlGood, 0}}, {"control ACK none", "xml dle ok"}},
      {"a NAK between text", {{KasaByte, "ab\x15" "cd", 0}}, {"none  none", "control NAK none", "none  none"}},
      {"text, then a frame in the same burst", {{KompByte, "hello" + kLrcGood, 0}}, {"none  none", "lrc  ok"}},
      {"an XML frame inside a POSNET field", {{KompByte, posnet_with_xml, 0}}, {"posnet trline ok"}},
      {"an ACK inside an LRC frame's data", {{KompByte, std::string("\x02" "A\x06\x03") + "\x44", 0}}, {"lrc  ok"}},
      {"a ZVT frame with a doubled DLE, after a DLE of its own",
       {{KompByte, "\x10", 0}, {KompByte, with_crc16_kermit("\x10\x10"), 100}},
       {"control DLE none", "zvt 10 10 ok"}},
      {"the other side speaks inside a frame",
       {{KompByte, kPosnetError.substr(0, 5), 0}, {KasaByte, "\x06", 10}, {KompByte, kPosnetError.substr(5), 10}},
       {"control ACK none", "posnet ERR ok"}},
      {"the other side's byte ends a run", {{KompByte, "ab", 0}, {KasaByte, "c", 10}, {KompByte, "d", 10}},
       {"none  none", "none  none", "none  none"}},
      {"an idle gap ends a run", {{KompByte, "ab", 0}, {KompByte, "cd", kIdleUs + 1}}, {"none  none", "none  none"}},
      {"a gap of the idle threshold does not", {{KompByte, "ab", 0}, {KompByte, "cd", kIdleUs}}, {"none  none"}},
      {"a frame that never ends is cut after its gap",
       {{KompByte, "\x1bP1#e8", 0}, {KompByte, "xy", kMessageFrameGapUs + 1}}, {"thermal #e none cut", "none  none"}},
      {"a frame cut by the next frame's opening",
       {{KompByte, "\x1bP1#e8" + kThermalGood, 0}}, {"thermal #e none cut", "thermal #e ok"}},
      {"a frame left open at the end", {{KasaByte, kPosnetError.substr(0, 8), 0}}, {"posnet ERR none cut"}},
      {"an STX frame with no TAB left open", {{KasaByte, "\x02" "AB", 0}}, {"lrc  none cut"}},
      {"ENQ answered by its status byte",
       {{KompByte, "\x05", 0}, {KasaByte, "\x6D", 500}}, {"control ENQ none", "thermal ENQ none"}},
      {"DLE answered by its status byte",
       {{KompByte, "\x10", 0}, {KasaByte, "\x74", 500}}, {"control DLE none", "thermal DLE none"}},
      {"a byte out of the answer's pattern is no answer",
       {{KompByte, "\x05", 0}, {KasaByte, "\x74", 500}}, {"control ENQ none", "none  none"}},
      {"the asking side's own byte is no answer",
       {{KompByte, "\x05", 0}, {KompByte, "\x61", 500}}, {"control ENQ none", "none  none"}},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Seen> seen = read_chunks(c.chunks);
    std::vector<std::string> got;
    for (const Seen& s : seen) got.push_back(summary(s));
    // Comparing whole lists catches a missing, extra or misplaced message at once, and EXPECT lets
    // the remaining rows run.
    EXPECT_EQ(got, c.messages);
  }
}

TEST(MessageReader, StatusAnswersDecoded) {
  std::vector<Seen> seen = read_chunks({{KompByte, "\x05", 0}, {KasaByte, "\x6D", 500}});
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[1].status, 0x6D);
  // Nothing but status is filled in, so the choice between the two sets of labels below rests on
  // the byte's own bits.
  Message m = {};
  m.status = 0x6D;  // 0110 1101
  char text[48];
  message_status_text(m, text, sizeof text);
  // The low four bits from the left: 1101 gives FSK 1, CMD 1, PAR 0, TRF 1.
  EXPECT_STREQ(text, "FSK=1 CMD=1 PAR=0 TRF=1");
  m.status = 0x75;  // 0111 0101
  message_status_text(m, text, sizeof text);
  // Three flags here, from the low three bits: 101 gives ONL 1, PE 0, ERR 1.
  EXPECT_STREQ(text, "ONL=1 PE=0 ERR=1");
}

TEST(MessageReader, MessagesKeepTheirPositionsAndTimes) {
  std::vector<Seen> seen;
  std::vector<Message> kept;
  auto reader = std::make_unique<MessageReader>();
  // A lambda without captures converts to the plain function pointer the reader takes, so the
  // vector has to travel through context.
  message_reader_start(*reader, MessageAuto, kIdleUs, [](const Message& m, void* context) {
    static_cast<std::vector<Message>*>(context)->push_back(m);
  }, &kept);
  const std::string burst = "ab\x06" + kThermalGood;
  for (size_t i = 0; i < burst.size(); ++i) {
    // Times start at 1000 and positions at 10, so a message that mixed them up, or counted from
    // zero, would fail.
    message_reader_byte(*reader, KasaByte, static_cast<uint8_t>(burst[i]), 1000 + static_cast<int64_t>(i), 10 + static_cast<int64_t>(i));
  }
  message_reader_finish(*reader);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].first, 10);
  EXPECT_EQ(kept[0].last, 11);
  EXPECT_EQ(kept[1].first, 12);
  EXPECT_EQ(kept[1].last, 12);
  EXPECT_EQ(kept[2].first, 13);
  // The frame is 9 bytes long and begins at 13, so it ends at 21.
  EXPECT_EQ(kept[2].last, 13 + static_cast<int64_t>(kThermalGood.size()) - 1);
  EXPECT_EQ(kept[2].t_first_us, 1003);
  EXPECT_EQ(kept[2].kind, KasaByte);
}

// Here time passes without new bytes, and message_reader_quiet alone has to end what is open. The
// two sides are held apart: one has an open frame, the other a run, both last heard at 0.
TEST(MessageReader, QuietEndsRunsAndCutsFramesInTime) {
  std::vector<Seen> seen;
  auto reader = std::make_unique<MessageReader>();
  message_reader_start(*reader, MessageAuto, kIdleUs, collect, &seen);
  message_reader_byte(*reader, KasaByte, 0x1B, 0, 0);
  message_reader_byte(*reader, KasaByte, 'P', 0, 1);
  message_reader_byte(*reader, KompByte, 'a', 0, 2);
  // Exactly the threshold, so nothing ends yet.
  message_reader_quiet(*reader, kIdleUs);
  EXPECT_TRUE(seen.empty());
  // One microsecond more ends the run, while the other side's frame stays open because frames are
  // given the much longer kMessageFrameGapUs.
  message_reader_quiet(*reader, kIdleUs + 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bytes, "a");
  message_reader_quiet(*reader, kMessageFrameGapUs + 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].incomplete);
  EXPECT_EQ(seen[1].family, "thermal");
}

TEST(MessageReader, ProtocolForced) {
  struct Case {
    int32_t protocol;
    std::vector<Chunk> chunks;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      // POSNET's frame read as LRC's: the byte after ETX is its LRC.
      {MessageLrc, {{KompByte, kPosnetError + "x", 0}}, {"lrc  bad"}},
      // An LRC frame read as POSNET's ends at ETX; the LRC byte is left over.
      {MessagePosnet, {{KompByte, kLrcGood, 0}}, {"posnet ABC bad", "none  none"}},
      // Thermal alone: STX opens nothing; control bytes are still read.
      {MessageThermal, {{KompByte, kLrcGood, 0}}, {"none  none"}},
      {MessageThermal, {{KompByte, "\x06" + kThermalGood, 0}}, {"control ACK none", "thermal #e ok"}},
      // ZVT alone: no status answer after a DLE, which stays a DLE alone.
      {MessageZvt, {{KompByte, "\x10", 0}, {KasaByte, "\x74", 100}}, {"control DLE none", "none  none"}},
      {MessageXml, {{KompByte, kThermalGood, 0}}, {"none  none"}},
  };
  for (const Case& c : cases) {
    // The family names serve for protocols too, as the two share their numbers.
    SCOPED_TRACE(message_family_name(c.protocol));
    std::vector<std::string> got;
    for (const Seen& s : read_chunks(c.chunks, c.protocol)) got.push_back(summary(s));
    EXPECT_EQ(got, c.messages);
  }
  int32_t protocol = 0;
  EXPECT_TRUE(message_protocol_parse("zvt", &protocol));
  EXPECT_EQ(protocol, MessageZvt);
  EXPECT_TRUE(message_protocol_parse("auto", &protocol));
  EXPECT_EQ(protocol, MessageAuto);
  // These two are names of families that messages can have, but not protocols that can be forced.
  EXPECT_FALSE(message_protocol_parse("control", &protocol));
  EXPECT_FALSE(message_protocol_parse("none", &protocol));
}

TEST(MessageReader, LongRunsGoOnAndLongFramesAreCut) {
  // A run of three buffers' worth, with openings that go nothing further past its kept bytes: one message,
  // its first bytes kept.
  std::string run;
  while (run.size() < 3 * kMessageMostBytes) run += "<packe\x1b.";
  std::vector<Seen> seen = read_chunks({{KompByte, run, 0}});
  ASSERT_EQ(seen.size(), 1u);
  // The size counts the whole run, though the buffer holds about a third of it.
  EXPECT_EQ(seen[0].size, run.size());
  EXPECT_EQ(seen[0].bytes, run.substr(0, seen[0].bytes.size()));
  // A shortfall of up to 8 bytes is accepted, the length of the repeated piece.
  EXPECT_GE(seen[0].bytes.size(), kMessageMostBytes - 8);
  // A frame after the long run is read whole.
  seen = read_chunks({{KompByte, run + kThermalGood, 0}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].size, run.size());
  EXPECT_EQ(seen[1].bytes, kThermalGood);
  EXPECT_EQ(seen[1].checksum, "ok");
  // Two bytes more than the buffer holds. The frame is cut when the buffer is full, with STX and
  // all but one 'a'; that last 'a' and the ETX are left for the second message.
  seen = read_chunks({{KompByte, "\x02" + std::string(kMessageMostBytes, 'a') + "\x03", 0}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].incomplete);
  EXPECT_EQ(seen[0].bytes.size(), kMessageMostBytes);
}

}  // namespace
