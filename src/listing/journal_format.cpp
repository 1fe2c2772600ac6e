#include "listing/journal.h"

#include <algorithm>
#include <cstring>

#include "listing/crc32.h"
#include "platform/little_endian.h"

namespace {

// [SECTION] the file's form
constexpr uint32_t kBlockTag = 0x31424A4B;  // "KJB1"
constexpr uint8_t kHasStatus = 0x10;
// Delta forms 1..kShortForms: one byte follows, the form less one above it (0 to 2047 us); the forms above:
// 2 to 8 little-endian bytes follow; form 0: a delta of 0.
constexpr int32_t kShortForms = 8;
// A block holds at most one store's records and its payload this many bytes (a store's at 11 a record).
constexpr uint32_t kBlockPayloadMax = 11u * kCaptureCapacity;
// A run: the tag kRunTag | kind, a byte n, then the bytes of n + kRunShortest records of that data kind, each with
// a delta of 0 and the status it would carry without a status byte (a read's bytes after its first). Shorter
// runs take no fewer bytes as records of their own. No record's tag has these bits: its kind is at most 6.
constexpr uint8_t kRunTag = 0xE0;
constexpr int32_t kRunShortest = 3;
constexpr int32_t kRunLongest = kRunShortest + 255;


// The magic of the journals written before the wall clock was recorded: the same blocks, no time after it.
constexpr char kJournalMagicV1[8] = {'K', 'A', 'S', 'A', 'J', 'R', 'N', '1'};

constexpr bool kind_is_known(int32_t kind) { return kind >= KasaByte && kind <= UdpByte; }

// The status a record of `kind` carries without a status byte: a port's byte that of the port's byte before
// it in the block, any other record none.
uint8_t implied_status(int32_t kind, const uint8_t last[2]) {
  return kind == KasaByte || kind == KompByte ? last[kind - KasaByte] : 0;
}

// What a tag byte says of its record: the bytes that follow it and where its parts are.
struct TagForm {
  uint8_t known;       // a kind the store holds
  uint8_t has_value;   // a data byte follows
  uint8_t has_status;  // a status byte follows
  uint8_t delta_bytes;
  uint8_t length;      // the bytes after the tag
  uint64_t delta_high;  // the delta's bits the tag itself carries
};
struct TagForms {
  TagForm form[256];
};
constexpr TagForms tag_forms() {
  TagForms forms{};
  for (int32_t tag = 0; tag < 256; ++tag) {
    TagForm& f = forms.form[tag];
    const int32_t kind = tag >> 5;
    const int32_t delta_form = tag & 0x0F;
    f.known = kind_is_known(kind) ? 1 : 0;
    f.has_value = kind_is_modem(kind) ? 0 : 1;
    f.has_status = (tag & kHasStatus) != 0 ? 1 : 0;
    f.delta_bytes = static_cast<uint8_t>(delta_form == 0 ? 0 : delta_form <= kShortForms ? 1 : delta_form - kShortForms + 1);
    f.length = static_cast<uint8_t>(f.has_value + f.has_status + f.delta_bytes);
    f.delta_high = delta_form >= 1 && delta_form <= kShortForms ? static_cast<uint64_t>(delta_form - 1) << 8 : 0;
  }
  return forms;
}
constexpr TagForms kTagForms = tag_forms();

// Whether `r` may go in a run of `kind`: a record of that kind with no delta and the status it would carry
// without a status byte, `last` being the ports' statuses before it in the block.
bool runs_on(const CaptureRecord& r, int32_t kind, const uint8_t last[2]) {
  return r.kind == kind && r.elapsed_us == 0 && r.modem_status == implied_status(kind, last);
}

// Decodes the run whose tag `tag` has been read, from `p`, into `out` (room for `room` records); returns
// where it ends, or null when it is not a well-formed run that fits.
const uint8_t* decode_run(uint8_t tag, const uint8_t* p, const uint8_t* end, CaptureRecord* out, int32_t room,
                          const uint8_t last[2], int32_t* decoded) {
  const int32_t kind = tag & ~kRunTag;
  if (!kind_is_known(kind) || kind_is_modem(kind) || p == end) return nullptr;
  const int32_t n = *p++ + kRunShortest;
  if (n > room || end - p < n) return nullptr;
  const uint8_t status = implied_status(kind, last);
  for (int32_t k = 0; k < n; ++k) out[k] = {kind, p[k], status, 0};
  *decoded = n;
  return p + n;
}

// Decodes the payload of one block; false when it is not exactly `records` well-formed records.
bool decode_payload(const uint8_t* p, const uint8_t* end, int32_t records, CaptureRecord* out) {
  uint8_t last[2] = {0, 0};
  for (int32_t i = 0; i < records; ++i) {
    if (p == end) return false;
    const uint8_t tag = *p++;
    const TagForm& f = kTagForms.form[tag];
    if ((tag & kRunTag) == kRunTag) {
      int32_t n = 0;
      p = decode_run(tag, p, end, out + i, records - i, last, &n);
      if (p == nullptr) return false;
      i += n - 1;
      continue;
    }
    if (f.known == 0 || end - p < f.length) return false;
    const int32_t kind = tag >> 5;
    CaptureRecord r;
    r.kind = kind;
    r.value = f.has_value != 0 ? *p : 0;
    p += f.has_value;
    r.modem_status = f.has_status != 0 ? *p : implied_status(kind, last);
    p += f.has_status;
    if (kind == KasaByte || kind == KompByte) last[kind - KasaByte] = r.modem_status;
    uint64_t delta = f.delta_high;
    for (int32_t b = 0; b < f.delta_bytes; ++b) delta |= static_cast<uint64_t>(p[b]) << (8 * b);
    p += f.delta_bytes;
    r.elapsed_us = static_cast<int64_t>(delta);
    out[i] = r;
  }
  return p == end;
}

}  // namespace

size_t journal_block_encode(const CaptureRecord* records, int32_t n, const ListingLine& line, uint8_t* out) {
  uint8_t* p = out + kJournalBlockHeader;
  uint8_t last[2] = {0, 0};
  int32_t encoded = 0;
  for (int32_t i = 0; i < n; ++i) {
    const CaptureRecord& r = records[i];
    if (!kind_is_known(r.kind)) continue;  // never stored; nothing lists it
    if (r.elapsed_us == 0 && !kind_is_modem(r.kind) && runs_on(r, r.kind, last)) {
      int32_t length = 1;
      while (length < kRunLongest && i + length < n && runs_on(records[i + length], r.kind, last)) ++length;
      if (length >= kRunShortest) {
        *p++ = static_cast<uint8_t>(kRunTag | r.kind);
        *p++ = static_cast<uint8_t>(length - kRunShortest);
        for (int32_t k = 0; k < length; ++k) *p++ = records[i + k].value;
        encoded += length;
        i += length - 1;
        continue;
      }
    }
    uint8_t* const tag = p++;
    *tag = static_cast<uint8_t>(r.kind << 5);
    if (!kind_is_modem(r.kind)) *p++ = r.value;
    if (r.modem_status != implied_status(r.kind, last)) {
      *tag |= kHasStatus;
      *p++ = r.modem_status;
    }
    if (r.kind == KasaByte || r.kind == KompByte) last[r.kind - KasaByte] = r.modem_status;
    const auto delta = static_cast<uint64_t>(r.elapsed_us);
    if (delta < static_cast<uint64_t>(kShortForms) << 8) {
      // 0 in the tag alone, else one byte and the rest in the tag: a byte's time on lines up to 4800 baud.
      if (delta != 0) {
        *tag |= static_cast<uint8_t>((delta >> 8) + 1);
        *p++ = static_cast<uint8_t>(delta);
      }
    } else {
      const int32_t bits = 64 - __builtin_clzll(delta);
      const int32_t bytes = bits <= 16 ? 2 : (bits + 7) / 8;
      *tag |= static_cast<uint8_t>(kShortForms + bytes - 1);
      for (int32_t b = 0; b < bytes; ++b) *p++ = static_cast<uint8_t>(delta >> (8 * b));
    }
    ++encoded;
  }
  const auto payload = static_cast<uint32_t>(p - out - kJournalBlockHeader);
  le_put32(out, kBlockTag);
  le_put32(out + 4, payload);
  le_put32(out + 8, static_cast<uint32_t>(encoded));
  le_put32(out + 12, line.baud);
  out[16] = static_cast<uint8_t>(line.data_bits);
  out[17] = static_cast<uint8_t>(line.parity);
  out[18] = static_cast<uint8_t>(line.stop_bits);
  out[19] = 0;
  uint32_t crc = listing_crc32(0, out, 20);
  crc = listing_crc32(crc, out + kJournalBlockHeader, payload);
  le_put32(out + 20, crc);
  return kJournalBlockHeader + payload;
}

void journal_header_encode(int64_t wall_base_us, uint8_t* out) {
  std::memcpy(out, kJournalMagic, sizeof kJournalMagic);
  const auto base = static_cast<uint64_t>(wall_base_us);
  le_put32(out + 8, static_cast<uint32_t>(base));
  le_put32(out + 12, static_cast<uint32_t>(base >> 32));
}

JournalRead journal_read(JournalSource& from, CaptureRecord* out, int32_t max, std::vector<uint8_t>& block) {
  JournalRead read = {0, {false, 0, 0, 0, 0}, true, false, 0};
  // The file's start: the magic, and after the current one the wall clock base. A file torn before its first
  // block was whole holds nothing, and nothing is lost with it.
  uint8_t start[kJournalHeader];
  const size_t got = from.read(from.context, start, sizeof kJournalMagic);
  const bool v1 = std::memcmp(start, kJournalMagicV1, got) == 0;
  if (std::memcmp(start, kJournalMagic, got) != 0 && !v1) {
    read.readable = false;
    return read;
  }
  if (got < sizeof kJournalMagic) return read;
  int64_t wall = 0;
  if (!v1) {
    if (from.read(from.context, start + 8, 8) < 8) return read;
    wall = static_cast<int64_t>(le_get64(start + 8));
  }
  int64_t elapsed = 0;
  uint8_t header[kJournalBlockHeader];
  for (;;) {
    const size_t head = from.read(from.context, header, kJournalBlockHeader);
    if (head == 0) break;  // the file ends after a whole block
    const uint32_t payload = head == kJournalBlockHeader ? le_get32(header + 4) : 0;
    const uint32_t records = head == kJournalBlockHeader ? le_get32(header + 8) : 0;
    if (head < kJournalBlockHeader || le_get32(header) != kBlockTag || header[19] != 0 || payload > kBlockPayloadMax ||
        records == 0 || records > static_cast<uint32_t>(max - read.records)) {
      read.damaged = true;
      break;
    }
    // Room for the largest block at most, whatever the file's size.
    if (block.size() < payload) block.resize(payload);
    if (from.read(from.context, block.data(), payload) < payload) {
      read.damaged = true;
      break;
    }
    const uint32_t crc = listing_crc32(listing_crc32(0, header, 20), block.data(), payload);
    CaptureRecord* const into = out + read.records;
    if (crc != le_get32(header + 20) ||
        !decode_payload(block.data(), block.data() + payload, static_cast<int32_t>(records), into)) {
      read.damaged = true;
      break;
    }
    for (uint32_t i = 0; i < records; ++i) elapsed += into[i].elapsed_us;
    read.records += static_cast<int32_t>(records);
    read.line = {true, le_get32(header + 12), header[16], static_cast<char>(header[17]), header[18]};
  }
  if (wall != 0 && read.records > 0) read.wall_end_us = wall + elapsed;
  return read;
}

namespace {

struct Bytes {
  const uint8_t* at;
  size_t left;
};

size_t read_bytes(void* context, uint8_t* into, size_t size) {
  Bytes& b = *static_cast<Bytes*>(context);
  const size_t n = std::min(size, b.left);
  if (n != 0) std::memcpy(into, b.at, n);
  b.at += n;
  b.left -= n;
  return n;
}

}  // namespace

JournalRead journal_decode(const uint8_t* bytes, size_t size, CaptureRecord* out, int32_t max,
                           std::vector<uint8_t>& block) {
  Bytes b = {bytes, size};
  JournalSource from = {read_bytes, &b};
  return journal_read(from, out, max, block);
}
