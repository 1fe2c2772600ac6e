#include "listing/listing.h"

#include <cstdio>
#include <cstring>

#include "capture/capture.h"
#include "config/settings.h"
#include "platform/files.h"
#include "presentation/text_forms.h"
#include "services/ui_services.h"

namespace {

// The listing's file names are formed from this one base name, so that the file is created and later moved
// under the same name on every file system: "%s.tmp" while written, "%s.log" when complete,
// "LOGS/%s.%03d" for the listings of earlier runs.
constexpr const char* kListingBase = "FALDOVA";
constexpr int kNameSize = 64;
constexpr int kLineSize = 256;     // a value row, a time line or a header, NUL included
constexpr int32_t kRowBytes = 16;  // bytes of one value row
constexpr int32_t kRowText = 51;   // characters of a value row besides its n shown characters

constexpr const char* kValueTitle = "################# LISTING WARTOSCIOWY ##################################";
constexpr const char* kTimeTitle = "################# LISTING CZASOWY ##################################";

// [SECTION] output
// The listing while it is written: the open file and a buffer of finished lines handed to the file in large
// blocks. Used by listing_write alone, on the window thread while nothing appends to the store.
struct ListingOutput {
  std::FILE* file;
  size_t used;                // characters in `buffer`
  bool failed;                // a write to the file fell short: the listing is not whole
  char buffer[256 * 1024];
};
ListingOutput listing_output;

void output_flush() {
  ListingOutput& o = listing_output;
  if (!o.failed && o.used != 0 && std::fwrite(o.buffer, 1, o.used, o.file) != o.used) o.failed = true;
  o.used = 0;
}

// Appends one line of `length` (< kLineSize) characters and its CR LF.
void output_line(const char* text, size_t length) {
  ListingOutput& o = listing_output;
  if (sizeof o.buffer - o.used < length + 2) output_flush();
  std::memcpy(o.buffer + o.used, text, length);
  o.buffer[o.used + length] = '\r';
  o.buffer[o.used + length + 1] = '\n';
  o.used += length + 2;
}

void output_text(const char* text) { output_line(text, std::strlen(text)); }

bool is_data_kind(int32_t kind) { return kind == KasaByte || kind == KompByte || kind == KlawByte; }

void output_group_header(int32_t kind, int32_t run_length) {
  static const char* const names[] = {"", "Kasa:", "Komputer:", "Klawiatura:"};
  static const char* const counted[] = {"", "Kasa:      ", "Komputer:  ", "Klawiatura:  "};
  if (run_length < 6) {
    output_text(names[kind]);
    return;
  }
  char line[kLineSize];
  const int n = std::snprintf(line, sizeof line, "%s%d bytes", counted[kind], run_length);
  output_line(line, static_cast<size_t>(n));
}

// [SECTION] runs
int32_t run_length(int32_t start, int32_t kind, int32_t count) {
  int32_t length = 0;
  for (int32_t i = start; i < count; ++i) {
    const int32_t k = capture_store.records[i].kind;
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

int32_t run_tracker_length(RunTracker& t, int32_t position, int32_t kind, int32_t count) {
  if (t.left[kind] < 0) t.left[kind] = run_length(position, kind, count);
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

int32_t hex_row(int32_t start, char* row, int32_t kind, int32_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::memset(row, ' ', kLineSize);
  int32_t n = 0;
  while (n < kRowBytes && start + n < count && capture_store.records[start + n].kind == kind) {
    const uint8_t byte = capture_store.records[start + n].value;
    row[3 * n] = digits[byte >> 4];
    row[3 * n + 1] = digits[byte & 0x0F];
    row[49 + n] = static_cast<char>(printable_char(byte));
    ++n;
  }
  row[kRowText + n] = '\0';
  return n;
}

// The source whose time group a record belongs to (its data kind), 0 for records the time listing skips.
int32_t time_group_kind(int32_t kind) {
  switch (kind) {
    case KasaByte: case KasaModem: return KasaByte;
    case KompByte: case KompModem: return KompByte;
    case KlawByte: return KlawByte;
    default: return 0;
  }
}

// [SECTION] listing
// Byte groups of each source in hexadecimal rows; modem and UDP records are left out and end a group.
void output_value_listing(int32_t count) {
  const CaptureRecord* records = capture_store.records;
  RunTracker runs;
  run_tracker_reset(runs);
  char row[kLineSize];
  int32_t i = 0;
  while (i < count) {
    const int32_t kind = records[i].kind;
    if (!is_data_kind(kind)) {
      run_tracker_pass(runs, kind, 1);
      ++i;
      continue;
    }
    output_group_header(kind, run_tracker_length(runs, i, kind, count));
    int32_t n;
    do {
      n = hex_row(i, row, kind, count);
      output_line(row, static_cast<size_t>(kRowText + n));
      run_tracker_pass(runs, kind, n);
      i += n;
    } while (n == kRowBytes && i < count && records[i].kind == kind);
  }
}

// One time line per record except the UDP ones, grouped by port (modem records with their port's bytes).
void output_time_listing(int32_t count) {
  const CaptureRecord* records = capture_store.records;
  RunTracker runs;
  run_tracker_reset(runs);
  // The run counts start afresh with the listing, also when its first record is one the listing skips.
  time_line_run.run_count = 0;
  char line[kLineSize];
  int32_t i = 0;
  while (i < count) {
    const int32_t group = time_group_kind(records[i].kind);
    if (group == 0) {
      run_tracker_pass(runs, records[i].kind, 1);
      ++i;
      continue;
    }
    output_group_header(group, run_tracker_length(runs, i, group, count));
    do {
      format_time_line(line, i, records[i]);
      output_text(line);
      run_tracker_pass(runs, records[i].kind, 1);
      ++i;
    } while (i < count && time_group_kind(records[i].kind) == group);
  }
}

// "%s.tmp" or "%s.log" in the current folder.
void listing_name(char* dest, const char* extension) {
  std::snprintf(dest, kNameSize, "%s.%s", kListingBase, extension);
}

// The listing of an earlier run, `number` runs back (0 the newest).
void logs_name(char* dest, int32_t number) { std::snprintf(dest, kNameSize, "LOGS/%s.%03d", kListingBase, number); }

}  // namespace

int32_t listing_run_length(int32_t start, int32_t kind) { return run_length(start, kind, capture_view().count); }

int32_t listing_hex_row(int32_t start, char* row, int32_t kind) {
  return hex_row(start, row, kind, capture_view().count);
}

void listing_write() {
  char name[kNameSize];
  listing_name(name, "tmp");
  ListingOutput& o = listing_output;
  o.file = std::fopen(name, "wb");  // binary: the lines carry their own CR LF
  if (o.file == nullptr) {
    ui_services.message_box("Blad otwarcia LOG-u !!!!", "Koniec", false, true);
    return;
  }
  o.used = 0;
  o.failed = false;

  // Nothing appends while the listing is written (the close sequence has stopped every source), so the
  // records are read in place after one look at the count.
  const int32_t count = capture_view().count;
  char line[kLineSize];
  const int n = std::snprintf(line, sizeof line, "baud=%lu data=%i parity=%c stop=%i",
                              static_cast<unsigned long>(settings.baud), settings.data_bits, settings.parity,
                              settings.stop_bits);
  output_line(line, static_cast<size_t>(n));
  output_text(kValueTitle);
  output_value_listing(count);
  output_text("");
  output_text(kTimeTitle);
  output_time_listing(count);

  output_flush();
  if (std::fflush(o.file) != 0) o.failed = true;
  if (std::fclose(o.file) != 0) o.failed = true;
  o.file = nullptr;
  if (o.failed) ui_services.message_box("Blad otwarcia LOG-u !!!!", "Koniec", false, true);
}

void logs_rotate(int32_t depth) {
  // Each step goes on whatever became of the one before, and none replaces an existing file, so a step
  // that fails leaves every listing where it was.
  folder_make("LOGS");
  char from[kNameSize];
  char to[kNameSize];
  logs_name(to, depth);
  file_remove(to);
  // Only the oldest is deleted: a listing still found at a lower number is there because its own move up
  // failed, and deleting it would lose it.
  for (int32_t k = depth; k >= 1; --k) {
    logs_name(from, k - 1);
    logs_name(to, k);
    file_rename_new(from, to);
  }
  listing_name(from, "log");
  logs_name(to, 0);
  file_rename_new(from, to);
  listing_name(from, "tmp");
  listing_name(to, "log");
  file_rename_new(from, to);
}
