// The capture store: every observed event as one timed record, and the microsecond clock.
//
// Writers: capture_append (port readers, modem watchers, the window thread, file sending, replay, the UDP
// server) and capture_clear (Reset, window thread). Readers: the renderer, the status strip, the listing writer, the replay,
// the journal's writer and the console's JSON lines. All of them are serialised by the capture lock, held
// for a constant, allocation-free step. The restart generation tells a reader that keeps a cursor that the
// store has started over or been cleared beneath it.
#pragma once

#include <atomic>
#include <cstdint>

enum RecordKind : int32_t {
  RecordNone = 0,  // never stored; "no kind seen yet"
  KasaByte = 1,    // byte received on Port1
  KompByte = 2,    // byte received on Port2
  KlawByte = 3,    // byte produced locally (typed, sent from a file, replayed), with local echo on
  KasaModem = 4,   // change of Port1's modem lines
  KompModem = 5,   // change of Port2's modem lines
  UdpByte = 6,     // data byte received over the UDP control port
};

// The modem lines of a status word: the port's lines with a received byte, the new state in a modem record.
constexpr uint32_t kModemCts = 0x10;
constexpr uint32_t kModemDsr = 0x20;
constexpr uint32_t kModemRing = 0x40;
constexpr uint32_t kModemCd = 0x80;

constexpr bool kind_is_modem(int32_t kind) { return kind == KasaModem || kind == KompModem; }

// 16 bytes: the modem lines a record carries are the four bits of its status's low byte, so the status is kept
// in 8 bits beside the value; a store is then 16 MB, and the listing and the renderer read a third less.
struct CaptureRecord {
  int32_t kind;
  uint8_t value;          // the byte; 0 for modem records
  uint8_t modem_status;   // 0x10 CTS, 0x20 DSR, 0x40 RING, 0x80 CD
  int64_t elapsed_us;     // microseconds since the previous clock reading
};
static_assert(sizeof(CaptureRecord) == 16);

constexpr int32_t kCaptureCapacity = 1000000;

// Written by every appender: a cache line of its own, shared with nothing another thread writes.
struct alignas(64) CaptureStore {
  int32_t count;                // valid records, 0..999,999 between appends
  CaptureRecord* records;       // kCaptureCapacity records, allocated once by capture_init
  uint32_t generation;          // raised at every start-over and every clear
  // The time of the last record appended since the clock's start (every record's elapsed_us summed), and
  // that of the record before the store's first: so the time of a store's records is known without the
  // records before it.
  int64_t time_us;
  int64_t start_us;
  // KasaByte and KompByte records appended since start-up; wraps past 2^32. Readers compare by difference.
  std::atomic<uint32_t> received_byte_count;
};

extern CaptureStore capture_store;

// Allocates the records (once) and sets the whole store to zero. Start-up, before any thread runs.
void capture_init();

// Microseconds since the previous call; with `read_frequency` the counter frequency is read first and the
// wall clock noted: the clock starts. Exact for any gap the counter can hold. 0 when the platform has no
// counter.
int64_t clock_elapsed_us(bool read_frequency);
// The wall clock (microseconds since 1970) when the clock started: the first record's time counts from it.
// 0 before it started.
int64_t capture_clock_start_wall_us();

// Appends one record of `kind`: the low 8 bits of `value` as the byte, or for modem kinds as the status.
// `port_status` is the receiving port's modem lines for KasaByte and KompByte (their reader reads them with
// the bytes); other kinds ignore it. When the store fills it starts over and the operator is warned without
// the caller waiting.
void capture_append(int32_t value, int32_t kind, uint32_t port_status = 0);

// Appends the `n` bytes of one read of a port as `n` records of `kind` (KasaByte or KompByte), in one step:
// the clock is read once, the first record carries the time since the event before it and the others 0, as
// they arrived together; every one carries `port_status`. The store starts over inside the step exactly
// where appending them one by one would have it.
void capture_append_read(const uint8_t* bytes, int32_t n, int32_t kind, uint32_t port_status);

// Reset: empties the store without discarding a record. While the journal holds full stores and none is
// held now, the store starts over as a full one does, its records held for the journal's writer (which lists
// them), without the limit's warning; true then, and when the store was empty already. Otherwise (no journal,
// or a full store still held) nothing changes, and false. received_byte_count stays.
bool capture_clear();

// The count and restart generation, read together.
struct CaptureView {
  int32_t count;
  uint32_t generation;
};
CaptureView capture_view();

// Copies record `index` into `out` when it lies below the count and the store is still at `generation`.
// `seen`, when given, receives the count and generation read together with it.
bool capture_get(int32_t index, uint32_t generation, CaptureRecord* out, CaptureView* seen = nullptr);
// Copies up to `max` records from `first` on into `out`, as capture_get does one, and returns how many: none
// when the store is no longer at `generation` or holds nothing from `first` on.
int32_t capture_get_run(int32_t first, uint32_t generation, CaptureRecord* out, int32_t max,
                        CaptureView* seen = nullptr);

// The hold: the journal's feed. While the journal runs (capture_hold_start), a store that fills is not
// discarded at once: the store goes on in a spare array, fixed for the run, and the full one is *held* until
// the journal's writer has taken its last record; the append stays constant-time (two pointers change hands
// under the lock). A Reset hands the store over the same way (capture_clear), with the records it holds. The
// warning of a full store is shown either way.
//
// Words. *Held*: the full store (or the one a Reset handed over) that the writer has not taken to its end;
// nothing writes it. *Last full store*: the store held most recently, whole and readable by a follower while it
// is held and, once the writer has given its array back as the spare, until the next start-over writes there.
// *Spare*: the array the next start-over goes on in.
//
//   state     held   spare  a start-over (store full, or a Reset)       capture_take at the held store's end
//   Off       any    any    discards in place; a Reset changes nothing  gives the array back as the spare
//   Waiting   none   yes    holds the store, goes on in the spare       -
//   Holding   yes    none   full: discards in place (the writer a       gives the array back as the spare:
//                           whole store behind, its take sees Lost);    -> Waiting
//                           a Reset changes nothing
//
// capture_hold_start: Off -> Waiting, the spare allocated on the first start (Holding when a store is still
// held). capture_hold_stop: -> Off, the writer woken; a store still held stays for the writer to finish.
// Every start-over and every Reset that hands over raises the store's generation; a Reset that hands over
// also raises the hold's count of clears. A follower that passes over stores counts the records it missed
// from the generations (a whole store each), and counts none across a Reset (the clears changed).
//
// The writer (one thread) takes the records in store order with capture_take from a cursor that starts at
// {0, 0, 0} after capture_init; a call copies a bounded run under the lock. capture_hold_stop, by another
// thread, ends the holding and wakes the writer.
struct CaptureCursor {
  uint32_t generation;  // the store the cursor is in
  int32_t index;        // the next record to take in it
  uint32_t clears;      // capture_clear calls seen
};
enum class CaptureTaken : int32_t {
  Records,   // records at the cursor (none when it has reached the count)
  StoreEnd,  // the records taken end a held store (full, or handed over by a Reset); the next call goes on
             // in the store after it
  Lost,      // a full store was discarded before the writer took it
};
// Copies up to `max` records from the cursor on into `out`, moves the cursor past them and returns how many;
// `*taken` says what they are or what happened (Lost takes none and moves the cursor to the start of the
// store in use). The writer's thread only.
int32_t capture_take(CaptureCursor& at, CaptureRecord* out, int32_t max, CaptureTaken* taken);
// A follower's read (the console's JSON lines, the live messages), beside the writer's take: the records in
// store order from the cursor on, across start-overs, the last full store among them while it is readable;
// the follower never gives a store back nor keeps one longer, and a call copies a bounded run under the lock. Copies up
// to `max` records into `out`, moves the cursor past them (from a full store's end to the store after it)
// and returns how many; 0 only once the cursor has reached the count of the store in use. When the cursor's
// store is gone (overwritten or discarded before the follower reached its end, or emptied by a Reset), the
// cursor first moves to the start of the oldest store still readable, and `*missed` receives how many
// records of full stores it passed over, none counted when a Reset came between; `*missed` is 0 otherwise. A
// follower's cursor starts at the store in use, {generation, 0, 0}. On such a move `*resumed_us` receives the
// time (since the clock's start) of the record before the one the cursor moved to, so that a follower that
// sums the records' times stays exact across what it passed over; -1 when the cursor did not move so.
int32_t capture_follow(CaptureCursor& at, CaptureRecord* out, int32_t max, int64_t* missed, int64_t* resumed_us);
// Allocates the second array (the caller's thread) and holds full stores from now on; false when there is no
// memory for it (full stores are then discarded as without the journal).
bool capture_hold_start();
void capture_hold_stop();
// The writer's wake-ups: raised by capture_wake_writer, which every start-over, every Reset that hands the
// store over and capture_hold_stop call, and so may any thread that has work for the writer. The writer
// reads the count, looks for work, and waits while the count is still what it read, at most `timeout_ms`.
uint32_t capture_writer_wakes();
void capture_wait_writer_wake(uint32_t seen, int32_t timeout_ms);
void capture_wake_writer();

inline uint32_t capture_received_byte_count() {
  return capture_store.received_byte_count.load(std::memory_order_seq_cst);
}
// Sleeps until the received-byte count is no longer `seen`, or `stopping()` is true after a
// capture_wake_received_waiters. Any thread but a capturing one.
void capture_wait_received(uint32_t seen, bool (*stopping)());
// Wakes every capture_wait_received, to look at its `stopping` again (and the appenders, at new bytes).
void capture_wake_received_waiters();
