#include "listing/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/listing_files.h"
#include "platform/files.h"
#include "platform/priority.h"
#include "presentation/text_forms.h"

namespace {

constexpr int kLineSize = 256;     // a value row, a time line or a header, NUL included
constexpr int32_t kRowBytes = 16;  // bytes of one value row
constexpr int32_t kRowText = 51;   // characters of a value row besides its n shown characters

// [SECTION] output
// The listing while it is written: the new file and a buffer of finished lines handed to the file in large
// blocks, whole kFileBlock multiples from the buffer's start (the file takes them past the system's cache),
// the rest kept for the next block; only the listing's last block is of any length. One listing is written
// at a time (listing_file_lock).
constexpr size_t kOutputBuffer = 1024 * 1024;
// While a full store's listing is written, capture goes on: after every this many characters (about 0.1 ms of
// formatting) the writer lets a thread waiting for its processor run first. A port reader woken behind it on
// the same processor then waits that long, not for the rest of the writer's time slice (a lower level does
// not preempt at once on every system).
constexpr size_t kGiveWayChars = 64 * 1024;
// The time lines formatted in one step at most: about kGiveWayChars.
constexpr int32_t kTimeLinesAStep = 1024;
struct ListingOutput {
  FileHandle file;
  size_t used;                // characters in `buffer`
  size_t since_give_way;      // characters put in `buffer` since the writer last gave way
  bool failed;                // a write to the file fell short: the listing is not whole
  bool spilling;              // the listing of a full store: capture goes on meanwhile
  char* buffer;               // kOutputBuffer characters from file_buffer_create, made for the first listing
};
ListingOutput listing_output;


// Hands the buffer's whole blocks to the file (`last`: all of it).
void output_flush(bool last = false) {
  ListingOutput& o = listing_output;
  const size_t block = last ? o.used : o.used / kFileBlock * kFileBlock;
  // After a failed write nothing more goes to the file: what it holds stays a listing cut short.
  if (!o.failed && block != 0 && !file_write(o.file, o.buffer, block)) o.failed = true;
  o.used -= block;
  std::memmove(o.buffer, o.buffer + block, o.used);
}

// Counts `length` characters just put in the buffer, and gives way after each kGiveWayChars of a spill.
void output_put(size_t length) {
  ListingOutput& o = listing_output;
  o.used += length;
  o.since_give_way += length;
  if (o.since_give_way >= kGiveWayChars) {
    o.since_give_way = 0;
    if (o.spilling) priority_give_way();
  }
}

// Appends one line of `length` (< kLineSize) characters and its CR LF.
void output_line(const char* text, size_t length) {
  ListingOutput& o = listing_output;
  if (kOutputBuffer - o.used < length + 2) output_flush();
  std::memcpy(o.buffer + o.used, text, length);
  o.buffer[o.used + length] = '\r';
  o.buffer[o.used + length + 1] = '\n';
  output_put(length + 2);
}

void output_text(const char* text) { output_line(text, std::strlen(text)); }

// The time lines of the records from `records[0]`, at store position `index`, on while they are of its kind
// (`max` at most, and kTimeLinesAStep), formatted straight into the buffer, each with its CR LF. Returns how
// many it wrote.
int32_t output_time_lines(const CaptureRecord* records, int32_t index, int32_t max, TimeLineRun& counts) {
  ListingOutput& o = listing_output;
  constexpr size_t kLineRoom = kTimeLineMin + 1;  // a time line and its CR LF
  constexpr size_t kLinesAtLeast = 256;
  if (kOutputBuffer - o.used < kLinesAtLeast * kLineRoom) output_flush();
  const int32_t room = std::min(static_cast<int32_t>((kOutputBuffer - o.used) / kLineRoom), kTimeLinesAStep);
  size_t written = 0;
  const int32_t n = format_time_lines_of_kind(o.buffer + o.used, index, records, std::min(max, room), counts,
                                              &written);
  output_put(written);
  return n;
}

bool is_data_kind(int32_t kind) { return kind == KasaByte || kind == KompByte || kind == KlawByte; }

void output_group_header(int32_t kind, int32_t run_length) {
  const KindForms& names = kind_forms(kind);
  if (run_length < 6) {
    output_text(names.group);
    return;
  }
  // "<counted group><count> bytes"
  char line[kLineSize];
  const size_t name = std::strlen(names.counted_group);
  std::memcpy(line, names.counted_group, name);
  char* const count_end = put_count(line + name, static_cast<uint32_t>(run_length));
  std::memcpy(count_end, " bytes", 6);
  output_line(line, static_cast<size_t>(count_end + 6 - line));
}

// [SECTION] runs
// The records a listing is written from: a store's first `count` records.
struct ListingSource {
  const CaptureRecord* records;
  int32_t count;
};

int32_t run_length(const ListingSource& from, int32_t start, int32_t kind) {
  int32_t length = 0;
  for (int32_t i = start; i < from.count; ++i) {
    const int32_t k = from.records[i].kind;
    if (kind_is_modem(k)) continue;
    if (k != kind) break;
    ++length;
  }
  return length;
}

// The run length of each data kind from the writer's position on, carried along as the writer moves through
// the store. Modem records may split one run into many groups; carrying the length counts each record once
// instead of once per group. -1: not known at this position.
struct RunTracker {
  int32_t left[KlawByte + 1];
};

void run_tracker_reset(RunTracker& t) {
  for (int32_t& left : t.left) left = -1;
}

int32_t run_tracker_length(RunTracker& t, const ListingSource& from, int32_t position, int32_t kind) {
  if (t.left[kind] < 0) t.left[kind] = run_length(from, position, kind);
  return t.left[kind];
}

// The writer moves past `times` records of `kind`.
void run_tracker_pass(RunTracker& t, int32_t kind, int32_t times) {
  for (int32_t k = KasaByte; k <= KlawByte; ++k) {
    if (t.left[k] < 0) continue;
    if (k == kind) t.left[k] -= times;
    else if (!kind_is_modem(kind)) t.left[k] = -1;  // a record of another kind ends that run
  }
}

int32_t hex_row(const ListingSource& from, int32_t start, char* row, int32_t kind) {
  std::memset(row, ' ', kRowText + kRowBytes);  // the widest row; its NUL goes where it ends
  int32_t n = 0;
  while (n < kRowBytes && start + n < from.count && from.records[start + n].kind == kind) {
    const uint8_t byte = from.records[start + n].value;
    put_hex_pair(row + 3 * n, byte);
    row[49 + n] = static_cast<char>(printable_char(byte));
    ++n;
  }
  row[kRowText + n] = '\0';
  return n;
}

// The source whose time group a record belongs to (its port's data kind), 0 for records the time listing
// skips.
int32_t time_group_kind(int32_t kind) {
  const KindForms& forms = kind_forms(kind);
  return forms.group != nullptr ? forms.source : RecordNone;
}

// [SECTION] listing
// Byte groups of each source in hexadecimal rows; modem and UDP records are left out and end a group.
void output_value_listing(const ListingSource& from) {
  RunTracker runs;
  run_tracker_reset(runs);
  char row[kLineSize];
  int32_t i = 0;
  while (i < from.count) {
    const int32_t kind = from.records[i].kind;
    if (!is_data_kind(kind)) {
      run_tracker_pass(runs, kind, 1);
      ++i;
      continue;
    }
    output_group_header(kind, run_tracker_length(runs, from, i, kind));
    int32_t n;
    do {
      n = hex_row(from, i, row, kind);
      output_line(row, static_cast<size_t>(kRowText + n));
      run_tracker_pass(runs, kind, n);
      i += n;
    } while (n == kRowBytes && i < from.count && from.records[i].kind == kind);
  }
}

// One time line per record except the UDP ones, grouped by port (modem records with their port's bytes).
// The run counts are the listing's own: they start afresh with it, also when its first record is one the
// listing skips, and the screen's are left alone.
void output_time_listing(const ListingSource& from) {
  RunTracker runs;
  run_tracker_reset(runs);
  TimeLineRun counts = {RecordNone, 0};
  int32_t i = 0;
  while (i < from.count) {
    const int32_t group = time_group_kind(from.records[i].kind);
    if (group == 0) {
      run_tracker_pass(runs, from.records[i].kind, 1);
      ++i;
      continue;
    }
    output_group_header(group, run_tracker_length(runs, from, i, group));
    do {
      // The records of one kind in a row, and the run tracker moved past them at once.
      const int32_t kind = from.records[i].kind;
      const int32_t first = i;
      do {
        i += output_time_lines(from.records + i, i, from.count - i, counts);
      } while (i < from.count && from.records[i].kind == kind);
      run_tracker_pass(runs, kind, i - first);
    } while (i < from.count && time_group_kind(from.records[i].kind) == group);
  }
}

// [SECTION] writing
// Writes the listing of `from`, headed by `line`, as the new file `name` and puts it on the disk.
// `spilling`: capture goes on meanwhile. Caller holds listing_file_lock.
ListingWritten write_listing(const ListingSource& from, const ListingLine& line, const char* name, bool spilling) {
  ListingOutput& o = listing_output;
  if (o.buffer == nullptr) o.buffer = file_buffer_create(kOutputBuffer);
  if (o.buffer == nullptr) return ListingWritten::NotCreated;
  o.file = file_create_new_uncached(name);
  if (o.file == kFileInvalid) return ListingWritten::NotCreated;
  o.used = 0;
  o.since_give_way = 0;
  o.failed = false;
  o.spilling = spilling;

  char text[kLineSize];
  const int n = std::snprintf(text, sizeof text, "baud=%lu data=%i parity=%c stop=%i",
                              static_cast<unsigned long>(line.baud), static_cast<int>(line.data_bits), line.parity,
                              static_cast<int>(line.stop_bits));
  output_line(text, static_cast<size_t>(n));
  output_text(kValueTitle);
  output_value_listing(from);
  output_text("");
  output_text(kTimeTitle);
  output_time_listing(from);

  output_flush(true);
  if (!file_sync(o.file)) o.failed = true;
  if (!file_close(o.file)) o.failed = true;
  o.file = kFileInvalid;
  return o.failed ? ListingWritten::CutShort : ListingWritten::Whole;
}

}  // namespace

ListingLine listing_line_in_force() {
  return {true, settings.baud, settings.data_bits, static_cast<char>(settings.parity), settings.stop_bits};
}

ListingWritten listing_write_file(const CaptureRecord* records, int32_t count, const ListingLine& line,
                                  const char* path, bool spilling) {
  std::lock_guard<std::mutex> hold(listing_file_lock);
  return write_listing({records, count}, line, path, spilling);
}

int32_t listing_run_length(int32_t start, int32_t kind) {
  return run_length({capture_store.records, capture_view().count}, start, kind);
}

bool listing_write_elsewhere(char* path, size_t size) {
  FileName folder;
  if (!folder_temporary(folder, sizeof folder)) return false;
  std::lock_guard<std::mutex> hold(listing_file_lock);
  for (int32_t n = 0; n < 1000; ++n) {
    std::snprintf(path, size, "%s%s-%03d.log", folder, kListingBase, n);
    if (file_exists(path)) continue;
    return write_listing({capture_store.records, capture_view().count}, listing_line_in_force(), path, false) ==
           ListingWritten::Whole;
  }
  return false;
}
