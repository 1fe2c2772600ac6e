// The capture store: every observed event as one timed record, and the microsecond clock.
//
// Writers: capture_append (port readers, modem watchers, the window thread, file sending, replay, the UDP
// server) and capture_clear (Reset). Readers: the renderer, the status strip, the listing writer, the replay.
// All of them are serialised by the capture lock, held for a constant, allocation-free step. The restart
// generation tells a reader that keeps a cursor that the store has started over or been cleared beneath it.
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

inline bool kind_is_modem(int32_t kind) { return kind == KasaModem || kind == KompModem; }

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
  // KasaByte and KompByte records appended since start-up; wraps past 2^32. Readers compare by difference.
  std::atomic<uint32_t> received_byte_count;
};

extern CaptureStore capture_store;

// Allocates the records (once) and sets the whole store to zero. Start-up, before any thread runs.
void capture_init();

// Microseconds since the previous call; with `read_frequency` the counter frequency is read first.
// Exact for any gap the counter can hold. 0 when the platform has no counter.
int64_t clock_elapsed_us(bool read_frequency);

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

// Empties the store (count 0); records and received_byte_count stay.
void capture_clear();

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

// The store's spill. While a writer runs, a store that fills is not discarded: its records are handed to the
// writer whole, and the store goes on at once in a spare array, the append taking constant time as ever.
// The writer (one thread) writes them out and gives the array back. A start-over that finds no spare
// array (no writer, or every array allowed in use) discards the records as before. The warning is shown
// either way.
//
// The writer: capture_spill_start once, then in a loop capture_spill_take (waits for a full store; null once
// stopped and none is left), writing it out, and capture_spill_done. capture_spill_prepare(n) makes n spare
// arrays ready, allocating them off the capture path while fewer than the limit are in use. The writer calls
// capture_spill_prepare_for_writing while it writes: one spare, and a second once the store is three quarters
// full, so that stores filling faster than one is written still find an array to go on in.
// capture_spill_stop, by another thread, lets the writer finish what was handed over and end.
void capture_spill_start();
void capture_spill_prepare(int32_t spares);
void capture_spill_prepare_for_writing();
CaptureRecord* capture_spill_take();
void capture_spill_done(CaptureRecord* records);
void capture_spill_stop();

inline uint32_t capture_received_byte_count() {
  return capture_store.received_byte_count.load(std::memory_order_acquire);
}
