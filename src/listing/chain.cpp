#include "listing/chain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "listing/journal.h"
#include "listing/listing_files.h"
#include "platform/files.h"
#include "platform/priority.h"
#include "presentation/screen.h"

namespace {

constexpr uint32_t kNoSequence = 0xFFFFFFFFu;
constexpr uint32_t kRecoveredColour = 0x00E6E6E6;  // light grey, as the label lines
// A journal larger than this gets a line before it is read back: reading it takes a moment.
constexpr int64_t kLargeJournal = 64LL * 1024 * 1024;

// The number of a store's file "FALDOVA-nnnnnn<extension>", kNoSequence for any other name.
uint32_t sequence_of(const char* name, const char* extension) {
  const size_t base = std::strlen(kListingBase);
  if (std::strncmp(name, kListingBase, base) != 0 || name[base] != '-' || std::strlen(name) != base + 11 ||
      std::strcmp(name + base + 7, extension) != 0) {
    return kNoSequence;
  }
  uint32_t sequence = 0;
  for (size_t i = base + 1; i < base + 7; ++i) {
    if (name[i] < '0' || name[i] > '9') return kNoSequence;
    sequence = sequence * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return sequence;
}

// The number of a kept-aside file "FALDOVA-n.bad" (three digits at least), -1 for any other name.
int64_t kept_number(const char* name) {
  const size_t base = std::strlen(kListingBase);
  const size_t length = std::strlen(name);
  if (std::strncmp(name, kListingBase, base) != 0 || name[base] != '-' || length < base + 8 || length > base + 14 ||
      std::strcmp(name + length - 4, ".bad") != 0) {
    return -1;
  }
  int64_t number = 0;
  for (size_t i = base + 1; i < length - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

struct Scan {
  std::vector<uint32_t> sequences;
  bool journals = false;
  int64_t last_kept = -1;
};

void visit(const char* name, void* context) {
  Scan& scan = *static_cast<Scan*>(context);
  const uint32_t journal = sequence_of(name, ".jrn");
  const uint32_t making = sequence_of(name, ".tmp");
  if (journal != kNoSequence) scan.journals = true;
  if (journal != kNoSequence) scan.sequences.push_back(journal);
  if (making != kNoSequence) scan.sequences.push_back(making);
  scan.last_kept = std::max(scan.last_kept, kept_number(name));
}

Scan scan_folder() {
  Scan scan;
  FileName folder;
  program_file_name(folder, ".");
  folder_each_entry(folder, visit, &scan);
  return scan;
}

bool sync_folder() {
  FileName folder;
  program_file_name(folder, ".");
  return folder_sync(folder);
}

// Moves a file that could not be listed whole out of the way, to FALDOVA-nnn.bad numbered above every one
// kept so far: kept for a person to look at, never written over. Its new name into `kept` ("" when it could
// not be moved).
bool keep_aside(const char* path, char* kept, size_t size) {
  FileName to;
  for (int64_t n = scan_folder().last_kept + 1, tries = 0; tries < 16; ++n, ++tries) {
    std::snprintf(kept, size, "%s-%03lld.bad", kListingBase, static_cast<long long>(n));
    program_file_name(to, kept);
    if (file_rename_new(path, to)) return true;
    if (!file_exists(to)) break;  // the rename itself failed, not the name
  }
  kept[0] = '\0';
  return false;
}

struct FileReader {
  std::FILE* file;
};

size_t read_file(void* context, uint8_t* into, size_t size) {
  std::FILE* file = static_cast<FileReader*>(context)->file;
  size_t got = 0;
  while (got < size) {
    const size_t n = std::fread(into + got, 1, std::min<size_t>(size - got, 1 << 20), file);
    if (n == 0) break;
    got += n;
    priority_give_way();  // capture goes on meanwhile
  }
  return got;
}

int64_t file_size(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file);
  std::rewind(file);
  return size < 0 ? 0 : size;
}

void report_recovered(uint32_t sequence, const ChainResult& done) {
  char name[kChainNameSize];
  chain_journal_name(name, sizeof name, sequence);
  char line[256];
  if (done.unreadable) {
    std::snprintf(line, sizeof line, "Dziennik %s nieczytelny, zachowany jako %s", name,
                  done.kept_name[0] != '\0' ? done.kept_name : name);
  } else if (done.settled == ChainSettled::NotMade) {
    std::snprintf(line, sizeof line, "Dziennik %s: %d zapisow, LOG nie zapisany, dziennik zachowany", name,
                  static_cast<int>(done.records));
  } else if (done.damaged) {
    std::snprintf(line, sizeof line, "Dziennik %s: odzyskano %d zapisow do LOG-u, reszta uszkodzona, zachowana jako %s",
                  name, static_cast<int>(done.records), done.kept_name);
  } else if (done.records > 0) {
    std::snprintf(line, sizeof line, "Dziennik %s: odzyskano %d zapisow do LOG-u", name, static_cast<int>(done.records));
  } else {
    return;
  }
  screen_put_at_current(line, kRecoveredColour);
}

// Puts the whole listing `tmp` in its place in the chain.
ChainSettled place(const char* tmp) {
  return logs_rotate_in(tmp, kListingsKept) ? ChainSettled::Listed : ChainSettled::Waiting;
}

}  // namespace

void chain_journal_name(char* dest, size_t size, uint32_t sequence) {
  std::snprintf(dest, size, "%s-%06u.jrn", kListingBase, static_cast<unsigned>(sequence));
}

void chain_file_path(char* dest, size_t size, uint32_t sequence, const char* extension) {
  char name[kChainNameSize];
  std::snprintf(name, sizeof name, "%s-%06u%s", kListingBase, static_cast<unsigned>(sequence), extension);
  if (!program_path(name, dest, size)) dest[0] = '\0';
}

void chain_left(std::vector<uint32_t>& sequences, uint32_t* next) {
  Scan scan = scan_folder();
  std::sort(scan.sequences.begin(), scan.sequences.end());
  scan.sequences.erase(std::unique(scan.sequences.begin(), scan.sequences.end()), scan.sequences.end());
  sequences = scan.sequences;
  *next = sequences.empty() ? 0 : sequences.back() + 1;
  // FALDOVA.tmp is what an older version wrote its listings as: a kill while it wrote one left it beside the
  // journal it came from, whose own listing is made now.
  FileName legacy;
  program_file_name(legacy, "FALDOVA.tmp");
  if (!file_exists(legacy)) return;
  if (scan.journals) {
    char kept[kChainNameSize];
    keep_aside(legacy, kept, sizeof kept);
  } else {
    place(legacy);
  }
}

ChainResult chain_settle(uint32_t sequence, const ChainStore* memory, ChainRoom& room, bool spilling, bool report) {
  ChainResult done = {ChainSettled::Nothing, ListingWritten::Whole, 0, false, false, {}};
  FileName journal;
  FileName tmp;
  chain_file_path(journal, sizeof journal, sequence, ".jrn");
  chain_file_path(tmp, sizeof tmp, sequence, ".tmp");
  const bool has_journal = file_exists(journal);
  if (file_exists(tmp)) {
    if (!has_journal) {
      done.settled = place(tmp);  // whole: its journal went once it was
      return done;
    }
    // Made while the journal still stood: it may be torn, and is never rotated in.
    if (!file_remove(tmp) || !sync_folder()) {
      done.settled = ChainSettled::NotMade;
      return done;
    }
  }
  if (!has_journal && memory == nullptr) return done;

  const CaptureRecord* records;
  int32_t count;
  ListingLine line;
  int64_t wall_end_us;
  if (memory != nullptr) {
    records = memory->records;
    count = memory->count;
    line = memory->line;
    wall_end_us = memory->wall_end_us;
  } else {
    std::FILE* file = file_open_regular(journal);
    if (file == nullptr) {
      // A journal's name on what cannot be read as one (a folder, a file we may not read): kept aside, so
      // that it holds back no listing; where even that fails, it stays for a later start.
      done.unreadable = keep_aside(journal, done.kept_name, sizeof done.kept_name);
      done.settled = done.unreadable ? ChainSettled::Nothing : ChainSettled::NotMade;
      done.written = ListingWritten::NotCreated;
      if (report) report_recovered(sequence, done);
      return done;
    }
    const int64_t size = report ? file_size(file) : 0;
    if (size > kLargeJournal) {
      char name[kChainNameSize];
      chain_journal_name(name, sizeof name, sequence);
      char text[160];
      std::snprintf(text, sizeof text, "Odzyskiwanie dziennika %s (%lld MB)...", name,
                    static_cast<long long>(size >> 20));
      screen_put_at_current(text, kRecoveredColour);
    }
    FileReader reader = {file};
    JournalSource from = {read_file, &reader};
    const JournalRead read = journal_read(from, room.records, kCaptureCapacity, room.block);
    std::fclose(file);
    // The block room goes back once a journal is read, so that a large block does not hold memory for the run.
    room.block = std::vector<uint8_t>();
    if (!read.readable) {
      done.unreadable = true;
      keep_aside(journal, done.kept_name, sizeof done.kept_name);
      if (report) report_recovered(sequence, done);
      return done;
    }
    records = room.records;
    count = read.records;
    line = read.line;
    wall_end_us = read.wall_end_us;
    done.damaged = read.damaged;
  }
  done.records = count;

  if (count > 0) {
    done.written = listing_write_file(records, count, line, tmp, spilling);
    if (done.written == ListingWritten::Whole && wall_end_us != 0) file_set_time(tmp, wall_end_us);
    if (done.written != ListingWritten::Whole || !sync_folder()) {
      file_remove(tmp);
      done.settled = ChainSettled::NotMade;
      if (report) report_recovered(sequence, done);
      return done;
    }
  }
  // The listing is whole and on the disk: the journal goes (kept aside when damaged), and only once that is
  // on the disk too does the listing take its place.
  if (has_journal) {
    const bool gone = done.damaged ? keep_aside(journal, done.kept_name, sizeof done.kept_name) : file_remove(journal);
    if (!gone || !sync_folder()) {
      if (!file_exists(journal)) {
        done.settled = ChainSettled::Waiting;  // let go, not yet known on the disk: the next start places it
      } else {
        file_remove(tmp);
        done.settled = ChainSettled::NotMade;
      }
      if (report) report_recovered(sequence, done);
      return done;
    }
  }
  done.settled = count > 0 ? place(tmp) : ChainSettled::Nothing;
  if (report) report_recovered(sequence, done);
  return done;
}
