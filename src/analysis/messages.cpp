#include "analysis/messages.h"

#include <cstdio>
#include <cstring>

#include "capture/capture.h"
#include "listing/crc32.h"

namespace {

constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kBel = 0x07, kDle = 0x10,
                  kNak = 0x15, kCan = 0x18, kEsc = 0x1B;

enum SideState : int32_t { SideIdle = 0, SideRun, SideFrame };

// [SECTION] the families

struct ControlByte {
  uint8_t value;
  const char* name;
};
constexpr ControlByte kControlBytes[] = {{kAck, "ACK"}, {kNak, "NAK"}, {kEnq, "ENQ"}, {kEot, "EOT"},
                                         {kDle, "DLE"}, {kBel, "BEL"}, {kCan, "CAN"}};

const char* control_name(uint8_t b) {
  for (const ControlByte& c : kControlBytes) {
    if (c.value == b) return c.name;
  }
  return nullptr;
}

void put_hex_pairs(char* out, size_t size, const uint8_t* bytes, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n && at + 3 < size; ++i) {
    at += static_cast<size_t>(std::snprintf(out + at, size - at, i == 0 ? "%02X" : " %02X", bytes[i]));
  }
  if (n == 0 && size > 0) out[0] = '\0';
}

// The check value a frame carried as text: its characters when they are printable, else their hex pairs.
void put_carried(char* out, size_t size, const uint8_t* bytes, size_t n) {
  bool printable = n + 1 <= size;
  for (size_t i = 0; i < n && printable; ++i) printable = bytes[i] >= 0x20 && bytes[i] < 0x7F;
  if (!printable) {
    put_hex_pairs(out, size, bytes, n);
    return;
  }
  std::memcpy(out, bytes, n);
  out[n] = '\0';
}

void set_verdict(Message& m, const char* expected) {
  m.checksum = std::strcmp(m.carried, expected) == 0 ? ChecksumOk : ChecksumBad;
  if (m.checksum == ChecksumBad) std::snprintf(m.expected, sizeof m.expected, "%s", expected);
}

void set_command(Message& m, const uint8_t* bytes, size_t n) {
  if (n >= sizeof m.command) n = sizeof m.command - 1;
  std::memcpy(m.command, bytes, n);
  m.command[n] = '\0';
}

// Thermal: ESC P, parameters (digits and ';'), a command of two characters, data, CC, ESC \. CC is two
// upper-case hex digits of 0xFF XOR every byte after ESC P up to CC.
void check_thermal(Message& m) {
  const uint8_t* body = m.data + 2;
  const size_t n = m.size - (m.incomplete ? 2 : 4);
  size_t i = 0;
  while (i < n && ((body[i] >= '0' && body[i] <= '9') || body[i] == ';')) ++i;
  const size_t check = m.incomplete ? 0 : 2;  // CC follows the command and the data
  if (n >= i + 2 + check) set_command(m, body + i, 2);
  if (m.incomplete) return;
  const size_t covered = n >= 2 ? n - 2 : n;
  uint8_t x = 0xFF;
  for (size_t k = 0; k < covered; ++k) x ^= body[k];
  char expected[3];
  std::snprintf(expected, sizeof expected, "%02X", x);
  put_carried(m.carried, sizeof m.carried, body + covered, n - covered);
  set_verdict(m, expected);
}

// POSNET: STX, command, TAB, {field TAB}..., '#', CRC, ETX. CRC: four upper-case hex digits of
// CRC-16/XMODEM over the bytes between STX and '#'.
void check_posnet(Message& m) {
  const uint8_t* inner = m.data + 1;
  const size_t n = m.size - (m.incomplete ? 1 : 2);
  size_t hash = n;
  for (size_t k = n; k > 0; --k) {
    if (inner[k - 1] == '#') {
      hash = k - 1;
      break;
    }
  }
  const void* tab = std::memchr(inner, '\t', n);
  const size_t command = tab != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(tab) - inner) : hash;
  set_command(m, inner, command);
  if (m.incomplete) return;
  char expected[5];
  std::snprintf(expected, sizeof expected, "%04X", message_crc16_xmodem(inner, hash));
  if (hash < n) put_carried(m.carried, sizeof m.carried, inner + hash + 1, n - hash - 1);
  set_verdict(m, expected);
}

// XML frames: <packet crc="XXXXXXXX">...</packet>, the crc attribute optional: zlib's CRC-32 of the inner
// text in upper-case hex.
void check_xml(Message& m) {
  const auto* gt = static_cast<const uint8_t*>(std::memchr(m.data, '>', m.size));
  if (gt == nullptr) return;
  const size_t open = static_cast<size_t>(gt - m.data) + 1;  // the opening tag with its '>'
  const size_t end = m.incomplete ? m.size : m.size - 9;      // before "</packet>"
  const uint8_t* inner = m.data + open;
  const size_t n = end > open ? end - open : 0;
  // The command: the first element's name.
  size_t i = 0;
  while (i < n && (inner[i] == ' ' || inner[i] == '\t' || inner[i] == '\r' || inner[i] == '\n')) ++i;
  if (i < n && inner[i] == '<') {
    size_t k = ++i;
    while (k < n && inner[k] != ' ' && inner[k] != '/' && inner[k] != '>' && inner[k] != '\t' && inner[k] != '\r' &&
           inner[k] != '\n') {
      ++k;
    }
    set_command(m, inner + i, k - i);
  }
  if (m.incomplete) return;
  static constexpr char kAttribute[] = " crc=\"";
  const size_t attribute = sizeof kAttribute - 1;
  for (size_t k = 0; k + attribute <= open; ++k) {
    if (std::memcmp(m.data + k, kAttribute, attribute) != 0) continue;
    const size_t from = k + attribute;
    const auto* quote = static_cast<const uint8_t*>(std::memchr(m.data + from, '"', open - from));
    const size_t to = quote != nullptr ? static_cast<size_t>(quote - m.data) : open - 1;
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08X", static_cast<unsigned>(listing_crc32(0, inner, n)));
    put_carried(m.carried, sizeof m.carried, m.data + from, to - from);
    set_verdict(m, expected);
    return;
  }
}

// ZVT: DLE STX, the APDU with every DLE doubled, DLE ETX, the CRC's low and high byte: CRC-16/KERMIT over
// the APDU (undoubled) and ETX.
void check_zvt(Message& m) {
  const size_t end = m.incomplete ? m.size : m.size - 4;  // before DLE ETX and the CRC
  uint16_t crc = 0;
  uint8_t head[2];
  size_t taken = 0;
  for (size_t i = 2; i < end; ++i) {
    const uint8_t b = m.data[i];
    if (b == kDle && i + 1 < end && m.data[i + 1] == kDle) ++i;
    if (taken < 2) head[taken] = b;
    ++taken;
    crc = message_crc16_kermit(crc, &b, 1);
  }
  if (taken >= 2) std::snprintf(m.command, sizeof m.command, "%02X %02X", head[0], head[1]);
  if (m.incomplete) return;
  crc = message_crc16_kermit(crc, &kEtx, 1);
  const uint8_t wire[2] = {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
  char expected[8];
  put_hex_pairs(expected, sizeof expected, wire, 2);
  put_hex_pairs(m.carried, sizeof m.carried, m.data + m.size - 2, 2);
  set_verdict(m, expected);
}

// STX, data, ETX, LRC: the XOR of the data and ETX.
void check_lrc(Message& m) {
  if (m.incomplete) return;
  uint8_t x = 0;
  for (size_t i = 1; i + 1 < m.size; ++i) x ^= m.data[i];
  char expected[3];
  std::snprintf(expected, sizeof expected, "%02X", x);
  put_hex_pairs(m.carried, sizeof m.carried, m.data + m.size - 1, 1);
  set_verdict(m, expected);
}

void check_control(Message& m) { std::snprintf(m.command, sizeof m.command, "%s", control_name(m.data[0])); }

struct Family {
  const char* name;
  void (*check)(Message& m);  // the command and the verdict of a message of the family
};
constexpr Family kFamilies[kMessageFamilies] = {
    {"none", nullptr},           {"thermal", check_thermal}, {"posnet", check_posnet}, {"xml", check_xml},
    {"zvt", check_zvt},          {"lrc", check_lrc},         {"control", check_control},
};

// The byte sequences that open a frame. STX opens POSNET's frames and LRC's; which one it is shows at ETX.
struct Opening {
  int32_t family;
  const char* bytes;
  size_t size;
};
constexpr Opening kOpenings[] = {
    {MessageThermal, "\x1bP", 2}, {MessagePosnet, "\x02", 1},   {MessageXml, "<packet ", 8},
    {MessageXml, "<packet>", 8},  {MessageZvt, "\x10\x02", 2},
};
constexpr size_t kOpeningsCount = sizeof kOpenings / sizeof kOpenings[0];
constexpr size_t kLongestOpening = 8;
// A run keeps its first bytes up to this many, so that an opening after them always has room.
constexpr size_t kRunStored = kMessageMostBytes - kLongestOpening;

bool family_tried(const MessageReader& r, int32_t family) {
  if (r.protocol == MessageAuto || family == MessageControl) return true;
  // STX frames are tried for either of the families that use them.
  if (family == MessagePosnet) return r.protocol == MessagePosnet || r.protocol == MessageLrc;
  return r.protocol == family;
}

// The openings tried whose first byte is `b`, a bit each.
uint32_t openings_from(const MessageReader& r, uint8_t b) {
  uint32_t bits = 0;
  for (size_t k = 0; k < kOpeningsCount; ++k) {
    if (family_tried(r, kOpenings[k].family) && static_cast<uint8_t>(kOpenings[k].bytes[0]) == b) bits |= 1u << k;
  }
  return bits;
}

// [SECTION] handing messages over

int64_t frame_gap_us(const MessageReader& r) { return r.idle_us > kMessageFrameGapUs ? r.idle_us : kMessageFrameGapUs; }

void hand_over(MessageReader& r, int32_t kind, int32_t family, const uint8_t* data, size_t size, int64_t first,
               int64_t last, int64_t t_first_us, int64_t t_last_us, bool incomplete, int32_t status = -1,
               size_t unstored = 0) {
  Message m = {};
  m.kind = kind;
  m.family = family;
  m.data = data;
  m.size = size + unstored;
  m.stored = size;
  m.first = first;
  m.last = last;
  m.t_first_us = t_first_us;
  m.t_last_us = t_last_us;
  m.incomplete = incomplete;
  m.status = status;
  if (status >= 0) {
    std::snprintf(m.command, sizeof m.command, "%s", (status & 0xF0) == 0x60 ? "ENQ" : "DLE");
  } else if (kFamilies[family].check != nullptr) {
    kFamilies[family].check(m);
  }
  if (family == MessageControl && !incomplete && (data[0] == kEnq || data[0] == kDle) &&
      family_tried(r, MessageThermal)) {
    r.asked_side = kind - KasaByte;
    r.asked = data[0];
  }
  r.sink(m, r.context);
}

void side_clear(MessageSide& d) {
  d.state = SideIdle;
  d.family = MessageUnframed;
  d.openings = 0;
  d.size = 0;
  d.unstored = 0;
  d.frame_end = 0;
  d.escape = false;
}

void append(MessageSide& d, uint8_t b, int64_t t_us, int64_t position) {
  if (d.size == 0) {
    d.first = position;
    d.t_first_us = t_us;
  }
  d.bytes[d.size++] = b;
  d.before_last = d.last;
  d.before_last_t_us = d.t_last_us;
  d.last = position;
  d.t_last_us = t_us;
}

// The run in progress without the opening being matched, handed over; the opening's bytes, if any, move to
// the buffer's start.
void hand_over_run(MessageReader& r, int32_t side, MessageSide& d) {
  const size_t run = d.openings != 0 ? d.opening_at : d.size;
  if (run > 0) {
    const int64_t last = d.openings != 0 ? d.before_opening : d.last;
    const int64_t t_last = d.openings != 0 ? d.before_opening_t_us : d.t_last_us;
    hand_over(r, KasaByte + side, MessageUnframed, d.bytes, run, d.first, last, d.t_first_us, t_last, false, -1,
              d.unstored);
  }
  d.unstored = 0;
  if (d.openings == 0) {
    side_clear(d);
    return;
  }
  std::memmove(d.bytes, d.bytes + run, d.size - run);
  d.size -= run;
  d.opening_at = 0;
  d.first = d.opening_first;
  d.t_first_us = d.opening_t_first_us;
}

// An opening that goes no further: a DLE alone is the control byte, any other opening's bytes are bytes of
// the run.
void opening_fails(MessageReader& r, int32_t side, MessageSide& d) {
  if (d.openings == 0) return;
  if (d.size - d.opening_at == 1 && d.bytes[d.opening_at] == kDle) {
    hand_over_run(r, side, d);
    hand_over(r, KasaByte + side, MessageControl, d.bytes, 1, d.first, d.last, d.t_first_us, d.t_last_us, false);
    side_clear(d);
    return;
  }
  d.openings = 0;
  // The run keeps its first kRunStored bytes; what the opening added past them is counted only.
  if (d.size > kRunStored) {
    d.unstored += d.size - kRunStored;
    d.size = kRunStored;
  }
}

// Ends what is in progress on a side but a frame: the run, with an opening being matched.
void end_run(MessageReader& r, int32_t side) {
  MessageSide& d = r.sides[side];
  if (d.state != SideRun) return;
  opening_fails(r, side, d);
  if (d.state == SideRun) hand_over_run(r, side, d);
}

// Hands over the frame's first `size` bytes, its last byte at `last`.
void hand_over_frame(MessageReader& r, int32_t side, size_t size, int64_t last, int64_t t_last, bool incomplete) {
  MessageSide& d = r.sides[side];
  int32_t family = d.family;
  // An STX frame cut before its ETX while both families are read: POSNET's when it has a TAB, else LRC's.
  if (incomplete && family == MessagePosnet && r.protocol == MessageAuto &&
      std::memchr(d.bytes, '\t', size) == nullptr) {
    family = MessageLrc;
  }
  hand_over(r, KasaByte + side, family, d.bytes, size, d.first, last, d.t_first_us, t_last, incomplete);
}

void cut_frame(MessageReader& r, int32_t side) {
  MessageSide& d = r.sides[side];
  hand_over_frame(r, side, d.size, d.last, d.t_last_us, true);
  side_clear(d);
}

// A frame cut before its last byte, which opens the next frame of the family with the byte that follows.
void restart_frame(MessageReader& r, int32_t side, uint8_t b, int64_t t_us, int64_t position) {
  MessageSide& d = r.sides[side];
  const uint8_t opener = d.bytes[d.size - 1];
  const int64_t first = d.last, t_first = d.t_last_us;
  hand_over_frame(r, side, d.size - 1, d.before_last, d.before_last_t_us, true);
  const int32_t family = d.family;
  side_clear(d);
  append(d, opener, t_first, first);
  append(d, b, t_us, position);
  d.state = SideFrame;
  d.family = family;
}

// POSNET's end: '#', four characters and ETX, with a TAB after the command.
bool looks_posnet(const MessageSide& d) {
  return d.size >= 7 && d.bytes[d.size - 6] == '#' && std::memchr(d.bytes, '\t', d.size) != nullptr;
}

// A byte of a frame in progress. False when the byte is not the frame's: the frame has been cut and the
// byte is to be read afresh.
bool frame_byte(MessageReader& r, int32_t side, uint8_t b, int64_t t_us, int64_t position) {
  MessageSide& d = r.sides[side];
  if (d.size == kMessageMostBytes) {
    cut_frame(r, side);
    return false;
  }
  const uint8_t before = d.bytes[d.size - 1];
  bool ends = false;
  switch (d.family) {
    case MessageThermal:
      if (before == kEsc && b == 'P' && d.size > 2) {
        restart_frame(r, side, b, t_us, position);
        return true;
      }
      ends = before == kEsc && b == '\\';
      break;
    case MessagePosnet:
    case MessageLrc:
      if (d.frame_end != 0) {
        ends = true;  // the LRC
      } else if (b == kStx) {
        cut_frame(r, side);
        return false;
      } else if (b == kEtx) {
        append(d, b, t_us, position);
        if (r.protocol == MessagePosnet || (r.protocol == MessageAuto && looks_posnet(d))) {
          d.family = MessagePosnet;
          hand_over_frame(r, side, d.size, d.last, d.t_last_us, false);
          side_clear(d);
        } else {
          d.family = MessageLrc;
          d.frame_end = d.size;
        }
        return true;
      }
      break;
    case MessageZvt:
      if (d.frame_end != 0) {
        ends = d.size + 1 == d.frame_end + 2;
      } else if (d.escape) {
        d.escape = false;
        if (b == kStx) {
          restart_frame(r, side, b, t_us, position);
          return true;
        }
        if (b == kEtx) d.frame_end = d.size + 1;
      } else {
        d.escape = b == kDle;
      }
      break;
    case MessageXml:
      ends = b == '>' && d.size + 1 >= 17 && std::memcmp(d.bytes + d.size - 8, "</packet", 8) == 0;
      break;
    default:
      break;
  }
  append(d, b, t_us, position);
  if (ends) {
    hand_over_frame(r, side, d.size, d.last, d.t_last_us, false);
    side_clear(d);
  }
  return true;
}

// The opening being matched takes `b` when one of its openings goes on with it; a whole opening makes the
// bytes a frame.
bool opening_byte(MessageReader& r, int32_t side, uint8_t b, int64_t t_us, int64_t position) {
  MessageSide& d = r.sides[side];
  const size_t matched = d.size - d.opening_at;
  uint32_t left = 0;
  int32_t whole = -1;
  for (size_t k = 0; k < kOpeningsCount; ++k) {
    const Opening& o = kOpenings[k];
    if ((d.openings & (1u << k)) == 0 || o.size <= matched || static_cast<uint8_t>(o.bytes[matched]) != b) continue;
    left |= 1u << k;
    if (o.size == matched + 1) whole = o.family;
  }
  if (left == 0) return false;
  append(d, b, t_us, position);
  d.openings = left;
  if (whole < 0) return true;
  hand_over_run(r, side, d);
  d.openings = 0;
  d.state = SideFrame;
  d.family = whole == MessagePosnet && r.protocol == MessageLrc ? MessageLrc : whole;
  return true;
}

void side_byte(MessageReader& r, int32_t side, uint8_t b, int64_t t_us, int64_t position) {
  MessageSide& d = r.sides[side];
  if (d.state == SideFrame) {
    if (message_gap_us(t_us, d.t_last_us) <= frame_gap_us(r) && frame_byte(r, side, b, t_us, position)) return;
    if (d.state == SideFrame) cut_frame(r, side);
  }
  if (d.state == SideRun && d.openings != 0) {
    if (message_gap_us(t_us, d.t_last_us) <= r.idle_us && opening_byte(r, side, b, t_us, position)) return;
    opening_fails(r, side, d);
  }
  if (d.state == SideRun && message_gap_us(t_us, d.t_last_us) > r.idle_us) hand_over_run(r, side, d);
  if (d.state == SideIdle && r.asked_side >= 0) {
    // A new message after a bare ENQ or DLE: another side's one byte of the answer's pattern answers it.
    const bool answer = r.asked_side != side && (r.asked == kEnq ? (b & 0xF0) == 0x60 : (b & 0xF8) == 0x70);
    r.asked_side = -1;
    if (answer) {
      append(d, b, t_us, position);
      hand_over(r, KasaByte + side, MessageThermal, d.bytes, 1, position, position, t_us, t_us, false, b);
      side_clear(d);
      return;
    }
  }
  const uint32_t openings = openings_from(r, b);
  if (openings == 0 && control_name(b) != nullptr) {
    end_run(r, side);
    append(d, b, t_us, position);
    hand_over(r, KasaByte + side, MessageControl, d.bytes, 1, position, position, t_us, t_us, false);
    side_clear(d);
    return;
  }
  if (openings != 0) {
    // An opening begins: its bytes are matched after the run's, which ends only once it is a frame.
    d.state = SideRun;
    d.opening_at = d.size;
    d.before_opening = d.last;
    d.before_opening_t_us = d.t_last_us;
    d.opening_first = position;
    d.opening_t_first_us = t_us;
    d.openings = openings;
    opening_byte(r, side, b, t_us, position);
    return;
  }
  d.state = SideRun;
  append(d, b, t_us, position);
  if (d.size > kRunStored) {
    --d.size;
    ++d.unstored;
  }
}

}  // namespace

const char* message_family_name(int32_t family) {
  return family >= 0 && family < kMessageFamilies ? kFamilies[family].name : "none";
}

bool message_protocol_parse(const char* name, int32_t* protocol) {
  if (std::strcmp(name, "auto") == 0) {
    *protocol = MessageAuto;
    return true;
  }
  for (int32_t f = MessageThermal; f < MessageControl; ++f) {
    if (std::strcmp(name, kFamilies[f].name) == 0) {
      *protocol = f;
      return true;
    }
  }
  return false;
}

const char* message_checksum_name(int32_t checksum) {
  return checksum == ChecksumOk ? "ok" : checksum == ChecksumBad ? "bad" : "none";
}

void message_status_text(const Message& m, char* out, size_t size) {
  const int s = m.status;
  if ((s & 0xF0) == 0x60) {
    std::snprintf(out, size, "FSK=%d CMD=%d PAR=%d TRF=%d", (s >> 3) & 1, (s >> 2) & 1, (s >> 1) & 1, s & 1);
  } else {
    std::snprintf(out, size, "ONL=%d PE=%d ERR=%d", (s >> 2) & 1, (s >> 1) & 1, s & 1);
  }
}

void message_reader_start(MessageReader& reader, int32_t protocol, int64_t idle_us, MessageSink sink, void* context) {
  reader.protocol = protocol;
  reader.idle_us = idle_us;
  reader.sink = sink;
  reader.context = context;
  reader.asked_side = -1;
  reader.asked = 0;
  for (MessageSide& d : reader.sides) side_clear(d);
}

void message_reader_byte(MessageReader& reader, int32_t kind, uint8_t value, int64_t t_us, int64_t position) {
  if (kind != KasaByte && kind != KompByte && kind != KlawByte) return;
  const int32_t side = kind - KasaByte;
  // Another source's byte ends a run (frames go on: each side speaks on a line of its own).
  for (int32_t other = 0; other < 3; ++other) {
    if (other != side) end_run(reader, other);
  }
  side_byte(reader, side, value, t_us, position);
}

void message_reader_quiet(MessageReader& reader, int64_t now_us) {
  for (int32_t side = 0; side < 3; ++side) {
    const MessageSide& d = reader.sides[side];
    if (d.state == SideFrame && message_gap_us(now_us, d.t_last_us) > frame_gap_us(reader)) cut_frame(reader, side);
    if (d.state == SideRun && message_gap_us(now_us, d.t_last_us) > reader.idle_us) end_run(reader, side);
  }
}

void message_reader_finish(MessageReader& reader) {
  for (int32_t side = 0; side < 3; ++side) {
    if (reader.sides[side].state == SideFrame) cut_frame(reader, side);
    end_run(reader, side);
  }
}

int64_t message_gap_us(int64_t later, int64_t earlier) {
  int64_t difference;
  if (__builtin_sub_overflow(later, earlier, &difference)) return earlier < 0 ? INT64_MAX : INT64_MIN;
  return difference;
}

uint16_t message_crc16_xmodem(const uint8_t* bytes, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

uint16_t message_crc16_kermit(uint16_t crc, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1);
  }
  return crc;
}
