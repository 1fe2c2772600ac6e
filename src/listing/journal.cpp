#include "listing/journal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/priority.h"
#include "platform/word_wait.h"
#include "presentation/screen.h"
#include "services/ui_services.h"

namespace {

// [SECTION] the file's form
constexpr uint32_t kBlockTag = 0x31424A4B;  // "KJB1"
constexpr uint8_t kHasStatus = 0x10;
// Delta forms 1..kShortForms: one byte follows, the form less one above it (0 to 2047 us); the forms above:
// 2 to 8 little-endian bytes follow; form 0: a delta of 0.
constexpr int32_t kShortForms = 8;
// A block holds at most one store's records and its payload this many bytes (a store's at 11 a record).
constexpr uint32_t kBlockPayloadMax = 11u * kCaptureCapacity;

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// The CRC-32 of zip and PNG, eight bytes a step (slicing by 8): entry[k][b] is the CRC of byte b followed by
// k zero bytes.
struct Crc32Table {
  uint32_t entry[8][256];
};
constexpr Crc32Table crc32_table() {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table.entry[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      const uint32_t c = table.entry[k - 1][i];
      table.entry[k][i] = table.entry[0][c & 0xFF] ^ (c >> 8);
    }
  }
  return table;
}
constexpr Crc32Table kCrc32 = crc32_table();

// The CRC-32 of `size` bytes, continuing from `crc` (0 to begin).
uint32_t crc32(uint32_t crc, const uint8_t* bytes, size_t size) {
  const auto& t = kCrc32.entry;
  crc = ~crc;
  for (; size >= 8; size -= 8, bytes += 8) {
    const uint32_t low = crc ^ get32(bytes);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (size_t i = 0; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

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

// Decodes the payload of one block; false when it is not exactly `records` well-formed records.
bool decode_payload(const uint8_t* p, const uint8_t* end, int32_t records, CaptureRecord* out) {
  uint8_t last[2] = {0, 0};
  for (int32_t i = 0; i < records; ++i) {
    if (p == end) return false;
    const uint8_t tag = *p++;
    const TagForm& f = kTagForms.form[tag];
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
  put32(out, kBlockTag);
  put32(out + 4, payload);
  put32(out + 8, static_cast<uint32_t>(encoded));
  put32(out + 12, line.baud);
  out[16] = static_cast<uint8_t>(line.data_bits);
  out[17] = static_cast<uint8_t>(line.parity);
  out[18] = static_cast<uint8_t>(line.stop_bits);
  out[19] = 0;
  uint32_t crc = crc32(0, out, 20);
  crc = crc32(crc, out + kJournalBlockHeader, payload);
  put32(out + 20, crc);
  return kJournalBlockHeader + payload;
}

JournalRead journal_decode(const uint8_t* bytes, size_t size, CaptureRecord* out, int32_t max) {
  JournalRead read = {0, {false, 0, 0, 0, 0}, true, false};
  const size_t magic = sizeof kJournalMagic;
  // A file torn before its first block was whole holds nothing, and nothing is lost with it.
  if (size > 0 && std::memcmp(bytes, kJournalMagic, std::min(size, magic)) != 0) {
    read.readable = false;
    return read;
  }
  size_t at = magic;
  while (at < size) {
    const uint8_t* const header = bytes + at;
    const size_t left = size - at - std::min(size - at, kJournalBlockHeader);
    const uint32_t payload = size - at >= kJournalBlockHeader ? get32(header + 4) : 0;
    const uint32_t records = size - at >= kJournalBlockHeader ? get32(header + 8) : 0;
    if (size - at < kJournalBlockHeader || get32(header) != kBlockTag || header[19] != 0 || payload > left ||
        payload > kBlockPayloadMax || records == 0 || records > static_cast<uint32_t>(max - read.records)) {
      read.damaged = true;
      break;
    }
    const uint8_t* const body = header + kJournalBlockHeader;
    const uint32_t crc = crc32(crc32(0, header, 20), body, payload);
    if (crc != get32(header + 20) ||
        !decode_payload(body, body + payload, static_cast<int32_t>(records), out + read.records)) {
      read.damaged = true;
      break;
    }
    read.records += static_cast<int32_t>(records);
    read.line = {true, get32(header + 12), header[16], static_cast<char>(header[17]), header[18]};
    at += kJournalBlockHeader + payload;
  }
  return read;
}

namespace {

// [SECTION] files
constexpr const char* kJournalBase = "FALDOVA";
constexpr int kNameSize = 64;
constexpr uint32_t kNoSequence = 0xFFFFFFFFu;
constexpr uint32_t kRecoveredColour = 0x00E6E6E6;  // light grey, as the label lines

// A journal file's name, as messages give it, and its full name.
void segment_name(char* dest, size_t size, uint32_t sequence) {
  std::snprintf(dest, size, "%s-%06u.jrn", kJournalBase, static_cast<unsigned>(sequence));
}
void segment_path(FileName& dest, uint32_t sequence) {
  char name[kNameSize];
  segment_name(name, sizeof name, sequence);
  program_file_name(dest, name);
}

// The sequence number of a journal file's name, or kNoSequence for any other name.
uint32_t segment_sequence(const char* name) {
  const size_t base = std::strlen(kJournalBase);
  if (std::strncmp(name, kJournalBase, base) != 0 || name[base] != '-' || std::strlen(name) != base + 11 ||
      std::strcmp(name + base + 7, ".jrn") != 0) {
    return kNoSequence;
  }
  uint32_t sequence = 0;
  for (size_t i = base + 1; i < base + 7; ++i) {
    if (name[i] < '0' || name[i] > '9') return kNoSequence;
    sequence = sequence * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return sequence;
}

// Moves a journal that could not be recovered whole out of the way, to the first free FALDOVA-000.bad ..
// FALDOVA-999.bad: kept for a person to look at, never written over. Its new name into `kept`.
void keep_aside(const char* path, char* kept, size_t size) {
  FileName to;
  for (int32_t n = 0; n < 1000; ++n) {
    std::snprintf(kept, size, "%s-%03d.bad", kJournalBase, n);
    program_file_name(to, kept);
    if (!file_exists(to) && file_rename_new(path, to)) return;
  }
  std::snprintf(kept, size, "%s", "?");  // no free name: it stays as it is
}

bool read_whole_file(const char* name, std::vector<uint8_t>& bytes) {
  std::FILE* file = file_open_regular(name);
  if (file == nullptr) return false;
  bytes.clear();
  uint8_t piece[65536];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, file)) > 0;) {
    bytes.insert(bytes.end(), piece, piece + n);
    priority_give_way();  // capture goes on meanwhile
  }
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

// What became of one journal file.
struct SegmentListed {
  int32_t records;     // records listed
  bool listed;         // its listing is whole and in place (or it held nothing)
  bool kept;           // kept as `kept` (damaged, or not a journal)
  char kept_name[kNameSize];
};

// Turns the journal file `name` into a listing rotated into place, decoding it into `records` (a store's
// room); removes it once its listing is whole, keeps it aside when it is damaged, leaves it where it is when
// its listing could not be written (a later start tries again).
SegmentListed list_segment(const char* name, CaptureRecord* records, std::vector<uint8_t>& bytes) {
  SegmentListed done = {0, false, false, {}};
  if (!read_whole_file(name, bytes)) return done;
  const JournalRead read = journal_decode(bytes.data(), bytes.size(), records, kCaptureCapacity);
  if (!read.readable) {
    keep_aside(name, done.kept_name, sizeof done.kept_name);
    done.kept = true;
    return done;
  }
  done.records = read.records;
  done.listed = read.records == 0 || listing_spill(records, read.records, read.line);
  if (!done.listed) return done;
  if (read.damaged) {
    keep_aside(name, done.kept_name, sizeof done.kept_name);
    done.kept = true;
  } else {
    file_remove(name);
  }
  return done;
}

// [SECTION] the writer and the lister
constexpr int32_t kTakeRecords = 4096;         // records copied from the store under its lock at a time
constexpr int32_t kBlockRecords = 64 * 1024;   // records of one block at most
constexpr int32_t kWriterPeriodMs = 200;       // the writer looks at the store at least this often
constexpr int64_t kSyncPeriodUs = 500 * 1000;  // and puts the file on the disk at least this often

struct Journal {
  std::thread writer;
  std::thread lister;
  std::atomic<int32_t> stopping{0};
  std::atomic<int32_t> lister_stopping{0};
  std::atomic<int32_t> whole{0};        // the file in use holds every record taken so far
  // Every journal file numbered below it has ended (its store filled): the lister lists up to it.
  std::atomic<uint32_t> listable{0};
  std::atomic<uint32_t> lister_wake{0};  // raised when `listable` moves and at the stop; the lister waits on it
  std::atomic<int32_t> port_level{kThreadPriorityNormal};  // journal_port_level's
  uint32_t first_sequence = 0;  // the first file of this run
  uint32_t sequence = 0;        // the file in use (the writer's; read by others once it has ended)
  // The writer's own.
  FileHandle file = kFileInvalid;
  CaptureCursor cursor{};
  CaptureRecord* pending = nullptr;  // kBlockRecords records taken, not yet written
  int32_t pending_count = 0;
  uint8_t* block = nullptr;          // journal_block_bound(kBlockRecords) bytes
  bool unsynced = false;
  int64_t synced_at = 0;
  bool warned = false;
  // The lister's own.
  CaptureRecord* listed = nullptr;  // a store's room, made when the first store fills
  std::vector<uint8_t> bytes;
};
Journal journal;

int64_t now_us() {
  const int64_t frequency = platform_clock_frequency();
  const int64_t counter = platform_clock_counter();
  return frequency == 0 ? 0 : counter / frequency * 1000000 + counter % frequency * 1000000 / frequency;
}

void wake_lister() {
  journal.lister_wake.fetch_add(1, std::memory_order_release);
  word_wake_all(journal.lister_wake);
}

// The journal's file cannot be written: capture goes on in memory, and the operator is told once.
void writer_failed() {
  Journal& j = journal;
  j.whole.store(0);
  if (j.file != kFileInvalid) file_close(j.file);
  j.file = kFileInvalid;
  if (j.warned) return;
  j.warned = true;
  char name[kNameSize];
  segment_name(name, sizeof name, j.sequence);
  char text[200];
  std::snprintf(text, sizeof text, "Blad zapisu dziennika %s !!!!\nPrzechwytywanie trwa tylko w pamieci.", name);
  std::fprintf(stderr, "kasamon: the journal %s cannot be written; the capture goes on in memory only\n", name);
  ui_warn(text, "Uwaga", false);
}

// Full stores were discarded before the writer could take them (it was a whole store behind): their records
// are in no journal and no listing, and the operator is told so, with how many, at each such loss.
void writer_lost(long long records) {
  char text[200];
  std::snprintf(text, sizeof text, "Dziennik nie nadazyl za przechwytywaniem !!!!\nUtracono %lld zapisow, nie ma ich w LOG-ach.",
                records);
  std::fprintf(stderr, "kasamon: the journal fell a whole store behind: %lld records are in no listing\n", records);
  ui_warn(text, "Uwaga", false);
}

// Opens the next journal file, numbered above every one in the folder.
void open_segment() {
  Journal& j = journal;
  FileName name;
  for (;;) {
    segment_path(name, j.sequence);
    if (!file_exists(name)) break;
    ++j.sequence;  // a journal an earlier start could not turn into a listing: it stays for the next
  }
  j.file = file_create_new(name);
  if (j.file == kFileInvalid || !file_write(j.file, kJournalMagic, sizeof kJournalMagic)) {
    writer_failed();
    return;
  }
  j.whole.store(1);
  j.unsynced = true;
}

void sync_segment() {
  Journal& j = journal;
  j.synced_at = now_us();
  if (!j.unsynced || j.file == kFileInvalid) return;
  j.unsynced = false;
  if (!file_sync(j.file)) writer_failed();
}

void write_block() {
  Journal& j = journal;
  if (j.pending_count == 0) return;
  if (j.file != kFileInvalid) {
    const size_t size = journal_block_encode(j.pending, j.pending_count, listing_line_in_force(), j.block);
    if (file_write(j.file, j.block, size)) j.unsynced = true;
    else writer_failed();
  }
  j.pending_count = 0;
}

// The store that filled is all in the file in use: it ends, on the disk, for the lister, and the next store
// goes on in a new one.
void end_segment() {
  Journal& j = journal;
  write_block();
  sync_segment();
  if (j.file != kFileInvalid) file_close(j.file);
  j.file = kFileInvalid;
  ++j.sequence;
  j.listable.store(j.sequence, std::memory_order_release);
  wake_lister();
  open_segment();
}

// The store was emptied (Reset): the records of the file in use are no longer the capture's.
void drop_segment() {
  Journal& j = journal;
  j.pending_count = 0;
  if (j.file != kFileInvalid) file_close(j.file);
  j.file = kFileInvalid;
  FileName name;
  segment_path(name, j.sequence);
  file_remove(name);
  // A fresh number, so that the lister never mistakes the file of this name for a store that filled.
  ++j.sequence;
  j.listable.store(j.sequence, std::memory_order_release);
  wake_lister();
  open_segment();
}

// Takes every record the store holds beyond the cursor and writes it.
void writer_take_all() {
  Journal& j = journal;
  for (;;) {
    CaptureTaken taken;
    const int32_t room = std::min(kBlockRecords - j.pending_count, kTakeRecords);
    const CaptureCursor before = j.cursor;
    const int32_t n = capture_take(j.cursor, j.pending + j.pending_count, room, &taken);
    // Every store the cursor passed was a full one discarded, its records from the cursor on lost (a Reset,
    // which also raises the generation, is reported as Cleared).
    if (taken == CaptureTaken::Lost) {
      writer_lost(static_cast<long long>(j.cursor.generation - before.generation) * kCaptureCapacity - before.index);
    }
    j.pending_count += n;
    // A port reader woken behind the writer on its processor runs first, instead of waiting for the rest of
    // the writer's time slice while its line fills.
    if (n == kTakeRecords) priority_give_way();
    if (j.pending_count == kBlockRecords) write_block();
    if (taken == CaptureTaken::StoreEnd) end_segment();
    else if (taken == CaptureTaken::Cleared) drop_segment();
    else if (n == 0 && taken == CaptureTaken::Records) break;
  }
  write_block();
}

void writer_main() {
  Journal& j = journal;
  j.synced_at = now_us();
  int32_t level = INT32_MIN;  // none taken yet
  for (;;) {
    if (const int32_t wanted = j.port_level.load(); wanted != level) {
      level = wanted;
      priority_set_thread_level(level);
    }
    const bool stopping = j.stopping.load(std::memory_order_acquire) != 0;
    const uint32_t seen = capture_start_overs();
    writer_take_all();
    if (stopping || now_us() - j.synced_at >= kSyncPeriodUs) sync_segment();
    if (stopping) break;
    capture_wait_for_start_over(seen, kWriterPeriodMs);
  }
}

void lister_main() {
  Journal& j = journal;
  std::vector<uint8_t>& bytes = j.bytes;
  uint32_t next = j.first_sequence;
  for (;;) {
    const uint32_t seen = j.lister_wake.load(std::memory_order_acquire);
    const bool stopping = j.lister_stopping.load(std::memory_order_acquire) != 0;
    const uint32_t listable = j.listable.load(std::memory_order_acquire);
    for (; next != listable; ++next) {
      FileName name;
      segment_path(name, next);
      if (!file_exists(name)) continue;  // dropped at a Reset
      if (j.listed == nullptr) j.listed = new (std::nothrow) CaptureRecord[kCaptureCapacity];
      if (j.listed == nullptr) continue;  // no room to list it: it stays for the next start
      priority_set_thread_level(std::min(j.port_level.load(), kThreadPriorityLowest));
      list_segment(name, j.listed, bytes);
    }
    if (stopping) return;
    word_wait(j.lister_wake, seen);
  }
}

// [SECTION] recovery
struct Found {
  std::vector<uint32_t> sequences;
};

void visit_entry(const char* name, void* context) {
  const uint32_t sequence = segment_sequence(name);
  if (sequence != kNoSequence) static_cast<Found*>(context)->sequences.push_back(sequence);
}

void report_recovered(const char* name, const SegmentListed& done) {
  char line[256];
  if (done.kept && done.records == 0) {
    std::snprintf(line, sizeof line, "Dziennik %s nieczytelny, zachowany jako %s", name, done.kept_name);
  } else if (!done.listed) {
    std::snprintf(line, sizeof line, "Dziennik %s: %d zapisow, LOG nie zapisany, dziennik zachowany", name,
                  static_cast<int>(done.records));
  } else if (done.kept) {
    std::snprintf(line, sizeof line, "Dziennik %s: odzyskano %d zapisow do LOG-u, reszta uszkodzona, zachowana jako %s",
                  name, static_cast<int>(done.records), done.kept_name);
  } else {
    std::snprintf(line, sizeof line, "Dziennik %s: odzyskano %d zapisow do LOG-u", name,
                  static_cast<int>(done.records));
  }
  screen_put_at_current(line, kRecoveredColour);
}

}  // namespace

void journal_port_level(int32_t level) {
  journal.port_level.store(level);
  capture_wake_writer();  // the writer takes it at once
}

void journal_recover() {
  Found found;
  FileName folder;
  program_file_name(folder, ".");
  folder_each_entry(folder, visit_entry, &found);
  std::sort(found.sequences.begin(), found.sequences.end());
  Journal& j = journal;
  for (const uint32_t sequence : found.sequences) {
    char name[kNameSize];
    segment_name(name, sizeof name, sequence);
    FileName path;
    segment_path(path, sequence);
    const SegmentListed done = list_segment(path, capture_store.records, j.bytes);
    report_recovered(name, done);
  }
  j.bytes = std::vector<uint8_t>();
  // The store's array held what came back; the store is empty again, as at start.
  capture_init();
  j.first_sequence = found.sequences.empty() ? 0 : found.sequences.back() + 1;
}

void journal_start() {
  Journal& j = journal;
  if (j.writer.joinable()) return;
  j.stopping.store(0);
  j.lister_stopping.store(0);
  j.sequence = j.first_sequence;
  j.listable.store(j.first_sequence);
  j.cursor = {capture_view().generation, 0, 0};
  j.pending_count = 0;
  j.warned = false;
  if (j.pending == nullptr) j.pending = new (std::nothrow) CaptureRecord[kBlockRecords];
  if (j.block == nullptr) j.block = new (std::nothrow) uint8_t[journal_block_bound(kBlockRecords)];
  if (j.pending == nullptr || j.block == nullptr || !capture_hold_start()) return;
  open_segment();
  // Threads the system cannot start are reported by throwing, which goes no further than here: capture
  // then goes on in memory alone.
  try {
    j.lister = std::thread(lister_main);
    j.writer = std::thread(writer_main);
  } catch (const std::system_error&) {
    capture_hold_stop();
    if (j.lister.joinable()) {
      j.lister_stopping.store(1);
      wake_lister();
      j.lister.join();
    }
    if (j.file != kFileInvalid) file_close(j.file);
    j.file = kFileInvalid;
    j.whole.store(0);
  }
}

void journal_stop() {
  Journal& j = journal;
  if (j.writer.joinable()) {
    j.stopping.store(1, std::memory_order_release);
    capture_wake_writer();
    j.writer.join();
    capture_hold_stop();
    if (j.file != kFileInvalid) file_close(j.file);
    j.file = kFileInvalid;
  }
  if (j.lister.joinable()) {
    j.lister_stopping.store(1, std::memory_order_release);
    wake_lister();
    j.lister.join();
  }
}

void journal_discard() {
  FileName name;
  segment_path(name, journal.sequence);
  file_remove(name);
}

bool journal_whole() { return journal.whole.load() != 0; }

void journal_file_name(char* dest, size_t size) {
  FileName name;
  segment_path(name, journal.sequence);
  std::snprintf(dest, size, "%s", name);
}
