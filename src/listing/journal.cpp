#include "listing/journal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/priority.h"
#include "platform/thread_start.h"
#include "platform/word_wait.h"
#include "services/ui_services.h"

namespace {

constexpr int32_t kTakeRecords = 4096;         // records copied from the store under its lock at a time
constexpr int32_t kBlockRecords = 64 * 1024;   // records of one block at most
constexpr int32_t kWriterPeriodMs = 200;       // the writer looks at the store at least this often
constexpr int64_t kSyncPeriodUs = 500 * 1000;  // and puts the file on the disk at least this often
constexpr int32_t kRetryMs = 5000;             // a listing that could not be made is tried again this often

struct Journal {
  std::thread writer;
  std::thread lister;
  std::atomic<int32_t> stopping{0};
  std::atomic<int32_t> closing{0};      // the lister makes the close's listing and ends
  std::atomic<int32_t> whole{0};        // the file in use holds every record taken so far
  // Every journal file numbered below it has ended (its store filled or was reset): the lister lists up to it.
  std::atomic<uint32_t> listable{0};
  std::atomic<uint32_t> lister_wake{0};  // raised when `listable` moves and at the close; the lister waits on it
  std::atomic<int32_t> port_level{kThreadPriorityNormal};  // journal_port_level's
  std::vector<uint32_t> left;  // the stores an earlier run left, oldest first (the lister's once started)
  uint32_t sequence = 0;       // the file in use (the writer's; read by others once it has ended)
  // The writer's own.
  FileHandle file = kFileInvalid;
  CaptureCursor cursor{};
  CaptureRecord* pending = nullptr;  // kBlockRecords records taken, not yet written
  int32_t pending_count = 0;
  uint8_t* block = nullptr;          // journal_block_bound(kBlockRecords) bytes
  bool unsynced = false;
  bool name_unsynced = false;  // the file in use is new: its name in the folder is not on the disk yet
  int64_t synced_at = 0;
  bool warned = false;
  int64_t elapsed_taken = 0;  // the time of every record taken in the run: where the next file's time begins
  int64_t wall_base = 0;      // the wall clock at which the file in use's time begins, 0 when not known
  // The lister's own (the close's, where no lister runs).
  ChainRoom room{nullptr, {}};
  size_t left_next = 0;       // the next of `left` to settle
  uint32_t next = 0;          // the next of the run's stores to settle
  uint32_t warned_for = 0xFFFFFFFFu;  // the store whose failed listing was last reported
  ChainClosed closed{};
};
Journal journal;

void wake_lister() {
  journal.lister_wake.fetch_add(1, std::memory_order_release);
  word_wake_all(journal.lister_wake);
}

// [SECTION] the writer

// The journal's file cannot be written: capture goes on in memory, and the operator is told once.
void writer_failed() {
  Journal& j = journal;
  j.whole.store(0);
  if (j.file != kFileInvalid) file_close(j.file);
  j.file = kFileInvalid;
  if (j.warned) return;
  j.warned = true;
  char name[kChainNameSize];
  chain_journal_name(name, sizeof name, j.sequence);
  char text[200];
  std::snprintf(text, sizeof text, "Blad zapisu dziennika %s !!!!\nPrzechwytywanie trwa tylko w pamieci.", name);
  ui_warn(text, "Uwaga", false);
}

// Full stores were discarded before the writer could take them (it was a whole store behind): their records
// are in no journal and no listing, and the operator is told so, with how many, at each such loss.
void writer_lost(long long records) {
  char text[200];
  std::snprintf(text, sizeof text, "Dziennik nie nadazyl za przechwytywaniem !!!!\nUtracono %lld zapisow, nie ma ich w LOG-ach.",
                records);
  ui_warn(text, "Uwaga", false);
}

// Opens the next journal file, numbered above every one in the folder, and puts its name on the disk.
void journal_file_open() {
  Journal& j = journal;
  FileName name;
  for (;;) {
    chain_file_path(name, sizeof name, j.sequence, ".jrn");
    if (!file_exists(name)) break;
    ++j.sequence;
  }
  const int64_t start = capture_clock_start_wall_us();
  j.wall_base = start == 0 ? 0 : start + j.elapsed_taken;
  uint8_t header[kJournalHeader];
  journal_header_encode(j.wall_base, header);
  j.file = file_create_new(name);
  if (j.file == kFileInvalid || !file_write(j.file, header, sizeof header)) {
    writer_failed();
    return;
  }
  // The file and its name in the folder reach the disk at the next sync, as its records do.
  j.unsynced = true;
  j.name_unsynced = true;
  j.whole.store(1);
}

void journal_file_sync() {
  Journal& j = journal;
  j.synced_at = platform_clock_now_us();
  if (!j.unsynced || j.file == kFileInvalid) return;
  j.unsynced = false;
  if (!file_sync(j.file)) {
    writer_failed();
    return;
  }
  if (!j.name_unsynced) return;
  j.name_unsynced = false;
  FileName folder;
  program_file_name(folder, ".");
  if (!folder_sync(folder)) writer_failed();
}

void write_block() {
  Journal& j = journal;
  if (j.pending_count == 0) return;
  for (int32_t i = 0; i < j.pending_count; ++i) j.elapsed_taken += j.pending[i].elapsed_us;
  if (j.file != kFileInvalid) {
    const size_t size = journal_block_encode(j.pending, j.pending_count, listing_line_in_force(), j.block);
    if (file_write(j.file, j.block, size)) j.unsynced = true;
    else writer_failed();
  }
  j.pending_count = 0;
}

// The held store is all in the file in use: it ends, on the disk, for the lister, and the next store goes on
// in a new one.
void journal_file_end() {
  Journal& j = journal;
  write_block();
  journal_file_sync();
  if (j.file != kFileInvalid) file_close(j.file);
  j.file = kFileInvalid;
  ++j.sequence;
  j.listable.store(j.sequence, std::memory_order_release);
  wake_lister();
  journal_file_open();
}

// Takes every record the store holds beyond the cursor and writes it.
void writer_take_all() {
  Journal& j = journal;
  for (;;) {
    CaptureTaken taken;
    const int32_t room = std::min(kBlockRecords - j.pending_count, kTakeRecords);
    const CaptureCursor before = j.cursor;
    const int32_t n = capture_take(j.cursor, j.pending + j.pending_count, room, &taken);
    // Every store the cursor passed was a full one discarded, its records from the cursor on lost.
    if (taken == CaptureTaken::Lost) {
      writer_lost(static_cast<long long>(j.cursor.generation - before.generation) * kCaptureCapacity - before.index);
    }
    j.pending_count += n;
    // A port reader woken behind the writer on its processor runs first, instead of waiting for the rest of
    // the writer's time slice while its line fills.
    if (n == kTakeRecords) priority_give_way();
    if (j.pending_count == kBlockRecords) write_block();
    if (taken == CaptureTaken::StoreEnd) journal_file_end();
    else if (n == 0 && taken == CaptureTaken::Records) break;
  }
  write_block();
}

void writer_main() {
  Journal& j = journal;
  j.synced_at = platform_clock_now_us();
  int32_t level = INT32_MIN;  // none taken yet
  for (;;) {
    if (const int32_t wanted = j.port_level.load(); wanted != level) {
      level = wanted;
      priority_set_capture_level(level);
    }
    const bool stopping = j.stopping.load(std::memory_order_acquire) != 0;
    const uint32_t seen = capture_writer_wakes();
    writer_take_all();
    if (stopping || platform_clock_now_us() - j.synced_at >= kSyncPeriodUs) journal_file_sync();
    if (stopping) break;
    capture_wait_writer_wake(seen, kWriterPeriodMs);
  }
}

// [SECTION] the lister: the chain's one writer

// Settles one store (chain_settle); false when its listing could not be made or placed, so that every newer
// store waits.
bool lister_settle(uint32_t sequence, bool recovered) {
  Journal& j = journal;
  if (j.room.records == nullptr) j.room.records = new (std::nothrow) CaptureRecord[kCaptureCapacity];
  if (j.room.records == nullptr) return false;  // no room to read it back: it stays for a later start
  const ChainResult done = chain_settle(sequence, nullptr, j.room, true, recovered);
  if (done.settled == ChainSettled::NotMade && !recovered && j.warned_for != sequence) {
    // A full store's listing that failed, once for each store: nobody waits for the box, capture goes on.
    j.warned_for = sequence;
    ui_warn(done.written == ListingWritten::CutShort ? "Blad zapisu LOG-u !!!!" : "Blad otwarcia LOG-u !!!!", "Koniec",
            false);
  }
  return done.settled == ChainSettled::Listed || done.settled == ChainSettled::Nothing;
}

// Settles, in order, what an earlier run left and the run's stores that ended; false when one stopped.
bool lister_work() {
  Journal& j = journal;
  for (; j.left_next < j.left.size(); ++j.left_next) {
    if (!lister_settle(j.left[j.left_next], true)) return false;
  }
  for (const uint32_t listable = j.listable.load(std::memory_order_acquire); j.next != listable; ++j.next) {
    if (!lister_settle(j.next, false)) return false;
  }
  return true;
}

// The close's listing, of the store in use, from memory (nothing appends now), after every store before it.
// Where it cannot be made, the journal keeps the capture when it holds all of it; otherwise the listing is
// written in the temporary folder.
void lister_close(bool in_order) {
  Journal& j = journal;
  ChainClosed& c = j.closed;
  c = {ChainClosedAs::Listed, ListingWritten::Whole, {}, {}};
  const CaptureView view = capture_view();
  if (in_order) {
    int64_t elapsed = 0;
    for (int32_t i = 0; i < view.count; ++i) elapsed += capture_store.records[i].elapsed_us;
    const ChainStore store = {capture_store.records, view.count, listing_line_in_force(),
                              j.wall_base == 0 ? 0 : j.wall_base + elapsed};
    const ChainResult done = chain_settle(j.sequence, &store, j.room, false, false);
    if (done.settled != ChainSettled::NotMade) return;
    c.written = done.written;
  } else {
    c.written = ListingWritten::NotCreated;  // it may not pass the store before it
  }
  FileName name;
  chain_file_path(name, sizeof name, j.sequence, ".jrn");
  chain_journal_name(c.journal, sizeof c.journal, j.sequence);
  if (journal_whole() && file_exists(name)) {
    c.as = ChainClosedAs::InJournal;
    return;
  }
  if (!listing_write_elsewhere(c.elsewhere, sizeof c.elsewhere)) {
    c.as = ChainClosedAs::Lost;
    return;
  }
  // The listing elsewhere holds every record: what the journal holds of them must not be listed again.
  c.as = ChainClosedAs::Elsewhere;
  file_remove(name);
}

void lister_main() {
  Journal& j = journal;
  for (;;) {
    const uint32_t seen = j.lister_wake.load(std::memory_order_acquire);
    const bool closing = j.closing.load(std::memory_order_acquire) != 0;
    // The lowest level, or the port threads' where theirs is lower, so that the capture and the window keep
    // precedence over the listings; the normal level once the close waits for them, with nothing captured any
    // more. Not the idle policy: on a kernel that does not preempt a thread inside a system call, the
    // scheduler takes a processor where the lister writes a listing for an idle one and wakes a port reader
    // there, to wait for the write's end.
    priority_set_thread_level(closing ? kThreadPriorityNormal : std::min(j.port_level.load(), kThreadPriorityLowest));
    const bool in_order = lister_work();
    if (closing) {
      lister_close(in_order);
      return;
    }
    if (in_order) word_wait(j.lister_wake, seen);
    else word_wait_for(j.lister_wake, seen, kRetryMs);
  }
}

}  // namespace

void journal_port_level(int32_t level) {
  journal.port_level.store(level);
  capture_wake_writer();  // the writer takes it at once
}

void journal_start() {
  Journal& j = journal;
  if (j.writer.joinable()) return;
  j.stopping.store(0);
  j.closing.store(0);
  uint32_t first = 0;
  chain_left(j.left, &first);
  j.left_next = 0;
  j.sequence = first;
  j.next = first;
  j.listable.store(first);
  j.cursor = {capture_view().generation, 0, 0};
  j.pending_count = 0;
  j.warned = false;
  j.warned_for = 0xFFFFFFFFu;
  j.elapsed_taken = 0;
  j.wall_base = 0;
  j.whole.store(0);
  if (j.pending == nullptr) j.pending = new (std::nothrow) CaptureRecord[kBlockRecords];
  if (j.block == nullptr) j.block = new (std::nothrow) uint8_t[journal_block_bound(kBlockRecords)];
  if (j.pending == nullptr || j.block == nullptr || !capture_hold_start()) return;
  journal_file_open();
  // Where the system cannot start the threads, capture goes on in memory alone.
  if (!thread_start(j.lister, lister_main) || !thread_start(j.writer, writer_main)) {
    capture_hold_stop();
    if (j.lister.joinable()) {
      j.closing.store(1);
      wake_lister();
      j.lister.join();
    }
    if (j.file != kFileInvalid) file_close(j.file);
    j.file = kFileInvalid;
    j.whole.store(0);
  }
}

ChainClosed journal_close() {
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
    j.closing.store(1, std::memory_order_release);
    wake_lister();
    j.lister.join();
  } else {
    // No lister ran: the close settles what the earlier run left, then its own store.
    lister_close(lister_work());
  }
  j.left.clear();
  return j.closed;
}

bool journal_whole() { return journal.whole.load() != 0; }
