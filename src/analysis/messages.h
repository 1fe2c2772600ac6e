// The message reader: each source's bytes read as the messages of the protocols spoken on these lines, one
// table entry a family (Thermal, POSNET, XML frames, ZVT, STX/ETX with LRC, single control bytes), each with
// its framing, its command and its check value. What no family frames is split as before: a run of one
// source's bytes ends at a gap over the idle threshold, at another source's byte, and where a frame or a
// control byte begins.
//
// The reader is fed byte by byte, in capture order, and hands each message to the caller's function as it
// ends, so the same reader serves a listing read back and the live capture. A byte costs a constant step
// (a frame's check is worked out once, at its end, over its bytes) and nothing allocates: a reader holds
// its buffers. One reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

enum MessageFamily : int32_t {
  MessageUnframed = 0,  // bytes no family frames
  MessageThermal,
  MessagePosnet,
  MessageXml,
  MessageZvt,
  MessageLrc,
  MessageControl,
  kMessageFamilies,
};

// The family's name as --protocol and the JSON lines give it: "none", "thermal", "posnet", "xml", "zvt",
// "lrc", "control".
const char* message_family_name(int32_t family);
// What the reader tries: every family (auto), or one family with the control bytes.
enum MessageProtocol : int32_t { MessageAuto = -1 };
// The protocol named `name` ("auto" or a family's name other than "none" and "control"); false for another.
bool message_protocol_parse(const char* name, int32_t* protocol);

enum MessageChecksum : int32_t { ChecksumNone = 0, ChecksumOk, ChecksumBad };
const char* message_checksum_name(int32_t checksum);  // "none", "ok", "bad"

// The most bytes a frame holds: a frame that runs longer is cut there (incomplete). A run of unframed bytes
// has no limit; its first kMessageMostBytes - 8 bytes are kept for the one who is handed it.
constexpr size_t kMessageMostBytes = 16384;
// A frame whose next byte has not come within this long (or the idle threshold, when that is longer) is cut
// where it is: a gap inside a frame is a sender's pause, not the frame's end, but a frame never ended must
// not swallow what follows.
constexpr int64_t kMessageFrameGapUs = 1000000;

struct Message {
  int32_t kind;                // the source: KasaByte, KompByte or KlawByte
  int32_t family;              // MessageFamily
  const uint8_t* data;         // its bytes, valid during the call that hands it over
  size_t size;                 // how many bytes it has
  size_t stored;               // how many of them `data` holds: all but for a long run of unframed bytes
  int64_t first, last;         // the positions the caller gave its first and last byte
  int64_t t_first_us, t_last_us;
  // The command where the family names one: Thermal's two characters after the parameters, POSNET's text
  // before the first TAB, ZVT's class and instruction bytes ("06 01"), the first element of an XML frame,
  // a control byte's name ("ACK"); "" for none.
  char command[32];
  int32_t checksum;            // MessageChecksum
  char carried[16];            // the check value the frame carried, as the family writes it (when "bad")
  char expected[16];           // the check value it should have carried (when "bad")
  bool incomplete;             // a frame cut before its end (its check is "none")
  // A Thermal one-byte status answer: the answer's bits (0110 FSK CMD PAR TRF to ENQ, 0111 0 ONL PE ERR to
  // DLE), command "ENQ" or "DLE"; -1 for every other message.
  int32_t status;
};

// The status answer's bits as text: "FSK=0 CMD=1 PAR=0 TRF=0" or "ONL=1 PE=0 ERR=0".
void message_status_text(const Message& m, char* out, size_t size);

using MessageSink = void (*)(const Message& message, void* context);

struct MessageSide {
  int32_t state;         // what the bytes in progress are (a run, an opening being matched, a frame)
  int32_t family;        // the frame's family, once it is one
  uint32_t openings;     // the openings still matched while an opening is being matched (a bit each)
  size_t size;           // bytes in `bytes`
  size_t unstored;       // bytes of a long run after those it keeps in `bytes`
  size_t opening_at;     // where the opening being matched begins in `bytes`
  size_t frame_end;      // a frame's bytes up to its end marker (the check bytes of ZVT and LRC follow)
  bool escape;           // ZVT: the last byte was a DLE not yet paired
  int64_t first, last, t_first_us, t_last_us;
  int64_t before_last, before_last_t_us;        // the byte before the last
  int64_t opening_first, opening_t_first_us;  // the opening's first byte
  int64_t before_opening, before_opening_t_us;  // the run's last byte before the opening
  uint8_t bytes[kMessageMostBytes];
};

struct MessageReader {
  int32_t protocol;      // MessageAuto or a family
  int64_t idle_us;
  MessageSink sink;
  void* context;
  // The side whose last message was a bare ENQ or DLE, and which: the next message of another side that is
  // one byte of the answer's pattern is read as the status answer. -1 for none.
  int32_t asked_side;
  int32_t asked;
  MessageSide sides[3];  // KasaByte, KompByte, KlawByte
};

// Sets up `reader` for a new run of bytes. `idle_us` is the gap that ends a run of unframed bytes.
void message_reader_start(MessageReader& reader, int32_t protocol, int64_t idle_us, MessageSink sink, void* context);
// One byte of `kind` (KasaByte, KompByte or KlawByte; other kinds are not bytes and are passed over) at
// `t_us`, with the caller's position for it. Hands over every message the byte ends.
void message_reader_byte(MessageReader& reader, int32_t kind, uint8_t value, int64_t t_us, int64_t position);
// Nothing came up to `now_us`: hands over the runs that a gap over the idle threshold has ended, and cuts
// the frames waiting longer than a frame may.
void message_reader_quiet(MessageReader& reader, int64_t now_us);
// The end of the bytes: hands over what is in progress (a frame as incomplete).
void message_reader_finish(MessageReader& reader);

// `later` less `earlier`, held at the limits of 64 bits (the times of an absurd listing).
int64_t message_gap_us(int64_t later, int64_t earlier);

// The check values, exposed for their tests: CRC-16/XMODEM (0x1021, initial 0), CRC-16/KERMIT (reflected
// 0x8408, initial 0). zlib's CRC-32 is the journal's, listing_crc32.
uint16_t message_crc16_xmodem(const uint8_t* bytes, size_t size);
uint16_t message_crc16_kermit(uint16_t crc, const uint8_t* bytes, size_t size);
