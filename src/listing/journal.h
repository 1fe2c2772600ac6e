// The capture journal: every record of the capture store reaches a file in the program's folder as it comes,
// so that an abnormal end (a kill, a crash, a power cut, a lost display) loses at most about the last second.
//
// The journal's writer, a thread of its own, takes the records from the store (capture_take) a few times a
// second and whenever a store fills, and appends them to the store's journal file, FALDOVA-nnnnnn.jrn, in
// checksummed blocks of a few bytes a record; it puts the file on the disk at least once a second. No
// capturing thread waits for it: a full store (or one a Reset handed over) is held for it while capture goes
// on in the spare array (capture.h's hold). Each such store ends its file. The journal's lister, a second
// thread, is the one writer of the chain of listings (listing/chain.h): it first turns the journal files an
// earlier run left into listings, then each file that ended, and at the close the store in use.
//
// Calls: journal_start and journal_close on the window thread (start-up and the close sequence);
// journal_port_level and journal_whole from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/capture.h"
#include "listing/chain.h"
#include "listing/listing.h"

// [SECTION] the file's form
// A journal file is the 8 bytes of kJournalMagic and the wall clock (microseconds since 1970, little-endian
// 64 bits) at which the time before its first record begins, 0 when not known (kJournalHeader bytes in all);
// then blocks. A block is a header of kJournalBlockHeader bytes (little-endian: the "KJB1" tag, the
// payload's bytes, its records, the baud rate, the data bits, parity and stop bits, a byte 0, and the CRC-32
// of the header's first 20 bytes and the payload), then the payload: each record as a tag byte (kind << 5,
// 0x10 when a status byte follows, the low 4 bits the delta's form: 0 a delta of 0; 1-8 one byte follows, the
// delta being (form - 1) << 8 | that byte; 9-15 the delta in form - 7 little-endian bytes), the byte for data
// kinds, the status byte, the delta's bytes. A Kasa or Komp byte record carries its status only when it
// differs from the one before of its port in the block; a modem record always carries it. A run of 3 to 258
// data records of one kind, each with a delta of 0 and the status it would carry without a status byte (a
// read's bytes after its first), is the tag 0xE0 | kind, a byte n (the run's length less 3) and their bytes. Files that begin
// with "KASAJRN1" (written before the wall clock was recorded) have the blocks straight after the magic.
constexpr char kJournalMagic[8] = {'K', 'A', 'S', 'A', 'J', 'R', 'N', '2'};
constexpr size_t kJournalHeader = 16;
constexpr size_t kJournalBlockHeader = 24;
// The most bytes `records` records take in a block, its header included.
constexpr size_t journal_block_bound(int32_t records) {
  return kJournalBlockHeader + static_cast<size_t>(records) * 11;
}
// The file's first kJournalHeader bytes into `out`.
void journal_header_encode(int64_t wall_base_us, uint8_t* out);
// Encodes `n` records (at least one) as one block into `out` (journal_block_bound(n) bytes); returns its size.
size_t journal_block_encode(const CaptureRecord* records, int32_t n, const ListingLine& line, uint8_t* out);

// What a journal file's bytes hold, read from its start.
struct JournalRead {
  int32_t records;      // records decoded into `out`, whole blocks only
  ListingLine line;     // the line parameters of the last whole block
  bool readable;        // the file begins as a journal does (or is empty or torn within its header)
  bool damaged;         // something after the last whole block is not a whole, good block: a torn or damaged
                        // tail, or more records than the room
  int64_t wall_end_us;  // the wall clock of the last record decoded; 0 when the file does not say
};
// Where a journal is read from: `read` puts up to `size` bytes into `into` and returns how many, fewer only
// at the end (or a read error).
struct JournalSource {
  size_t (*read)(void* context, uint8_t* into, size_t size);
  void* context;
};
// Decodes the blocks read from `from` into `out` (room for `max` records) up to the first one that is torn,
// damaged or would pass `max`, one block at a time through `block` (grown to the largest block's payload at
// most: a few megabytes, whatever the file's size).
JournalRead journal_read(JournalSource& from, CaptureRecord* out, int32_t max, std::vector<uint8_t>& block);
// The same over `size` bytes in memory.
JournalRead journal_decode(const uint8_t* bytes, size_t size, CaptureRecord* out, int32_t max,
                           std::vector<uint8_t>& block);

// [SECTION] the journal in the program
// Starts the writer and the lister, which first lists what an earlier run left; without them (no memory, no
// thread) capture goes on in memory alone, as it does when the journal's file cannot be written (a box says
// so once), and the close lists what the earlier run left before its own listing. Start-up, after the
// settings are loaded and the clock started, before the ports open.
void journal_start();
// The close sequence, after every capture source has stopped: the writer puts every record appended so far
// on the disk and ends; the lister makes the listings still to be made, then the close's listing of the
// store in use (from memory), and ends. What became of the close's listing.
ChainClosed journal_close();
// The port threads' priority level, which the journal's writer takes as a capture thread at its next look at
// the store: never above the port threads, which it would hold back, and never below them, where it could
// fall a whole store behind and the store be lost. The lister takes the lowest level, as a replay runs at, or
// the port threads' own where that is lower still, so that capture and display keep precedence over the
// listings, until the close, which waits for it with nothing captured any more. Any thread.
void journal_port_level(int32_t level);
// True while the journal's file holds every record of the store in use (no write has failed).
bool journal_whole();
