// The capture journal: every record of the capture store reaches a file in the program's folder as it comes,
// so that an abnormal end (a kill, a crash, a power cut, a lost display) loses at most about the last second.
//
// The journal's writer, a thread of its own, takes the records from the store (capture_take) a few times a
// second and whenever a store fills, and appends them to the store's journal file, FALDOVA-nnnnnn.jrn, in
// checksummed blocks of a few bytes a record; it puts the file on the disk at least once a second. No
// capturing thread waits for it: a full store is held for it in a second array while capture goes on.
// Each store that fills ends its file; the journal's lister, a second thread, turns that file into a
// listing rotated into place (the spill) and removes it. A normal close writes the listing of the store in
// use and then removes its file. A start that finds journal files turns each into a listing first, oldest
// first. Window thread for every call here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/capture.h"
#include "listing/listing.h"

// [SECTION] the file's form
// A journal file is the 8 bytes of kJournalMagic, then blocks. A block is a header of kJournalBlockHeader
// bytes (little-endian: the "KJB1" tag, the payload's bytes, its records, the baud rate, the data bits,
// parity and stop bits, a byte 0, and the CRC-32 of the header's first 20 bytes and the payload), then the
// payload: each record as a tag byte (kind << 5, 0x10 when a status byte follows, the low 4 bits the delta's
// form: 0 a delta of 0; 1-8 one byte follows, the delta being (form - 1) << 8 | that byte; 9-15 the delta in
// form - 7 little-endian bytes), the byte for data kinds, the status byte, the delta's bytes. A Kasa or Komp byte record carries its status only when it differs from the one
// before of its port in the block; a modem record always carries it.
constexpr char kJournalMagic[8] = {'K', 'A', 'S', 'A', 'J', 'R', 'N', '1'};
constexpr size_t kJournalBlockHeader = 24;
// The most bytes `records` records take in a block, its header included.
constexpr size_t journal_block_bound(int32_t records) {
  return kJournalBlockHeader + static_cast<size_t>(records) * 11;
}
// Encodes `n` records (at least one) as one block into `out` (journal_block_bound(n) bytes); returns its size.
size_t journal_block_encode(const CaptureRecord* records, int32_t n, const ListingLine& line, uint8_t* out);

// What a journal file's bytes hold, read from its start.
struct JournalRead {
  int32_t records;    // records decoded into `out`, whole blocks only
  ListingLine line;   // the line parameters of the last whole block
  bool readable;      // the file begins as a journal does (or is empty or torn within its first 8 bytes)
  bool damaged;       // something after the last whole block is not a whole, good block: a torn or damaged tail
};
// Decodes the blocks of `size` bytes into `out` (room for `max` records) up to the first one that is torn,
// damaged or would pass `max`.
JournalRead journal_decode(const uint8_t* bytes, size_t size, CaptureRecord* out, int32_t max);

// [SECTION] the journal in the program
// Turns the journal files left in the current folder by an earlier run that ended abnormally into listings,
// oldest first, each rotated into place as a close's listing is, and says on the screen what came back. A
// file damaged part way gives what precedes the damage and is then kept as FALDOVA-nnn.bad; one that cannot
// be read at all is kept so too, never removed or written over. Start-up, after the settings are loaded and
// before the ports open; uses the capture store's array and leaves the store empty.
void journal_recover();
// Starts the writer and the lister; without them (no memory, no thread) capture goes on in memory alone, as
// it does when the journal's file cannot be written (a box says so once).
void journal_start();
// Ends the writer after it has put every record appended so far on the disk, and the lister after it has
// made the listings of the stores that filled. The close sequence, after every capture source has stopped.
void journal_stop();
// The port threads' priority level, from which the journal's threads take theirs. The writer takes it as it
// is at its next look at the store: never above the port threads, which it would hold back, and never below
// them, where it could fall a whole store behind and the store be lost. The lister takes, for each store from
// the next on, the lowest level, as a replay runs at, so that capture and display keep precedence over a
// store's listing; the port threads' own where that is lower still, so that the listing never outranks them.
// Any thread.
void journal_port_level(int32_t level);
// Removes the journal's file once the close's listing is in place.
void journal_discard();
// True while the journal's file holds every record of the store in use (no write has failed).
bool journal_whole();
// The full name of the journal file of the store in use (`size` characters).
void journal_file_name(char* dest, size_t size);
