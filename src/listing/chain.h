// The chain of listings (FALDOVA.log, LOGS/, the waiting FALDOVA-nnn.log) and its one writer.
//
// The records of each store of a run, numbered n, live first in the store's journal, FALDOVA-nnnnnn.jrn; its
// listing is made as FALDOVA-nnnnnn.tmp and then rotated into the chain. The rule: a journal is the truth
// until its listing is whole and on the disk; only then does the journal go (removed, or kept aside as
// FALDOVA-nnn.bad when it was damaged), and only after that is the listing put in its place. So at any moment
// a store is in exactly one of these states, and a start tells them apart by the names alone:
//
//   .jrn alone        not listed yet: list it
//   .jrn and .tmp     the listing was being made (a kill, a full disk): the .tmp goes, the journal is listed
//   .tmp alone        the listing is whole and on the disk, not yet in its place: rotate it in
//   neither           listed (or nothing was captured)
//
// Stores are settled in the order of their numbers, and a store whose listing cannot be made or placed stops
// the newer ones, so that the chain reads as the captures in order in every case. An empty store makes no
// listing and rotates nothing. The writer is the journal's lister thread, or the close where none runs; one
// thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/capture.h"
#include "listing/listing.h"
#include "platform/files.h"

constexpr int kChainNameSize = 64;

// The name, as messages give it, and the full name of store `sequence`'s journal.
void chain_journal_name(char* dest, size_t size, uint32_t sequence);
// The full name of a store's journal (".jrn") or of its listing being made (".tmp").
void chain_file_path(char* dest, size_t size, uint32_t sequence, const char* extension);

// A store's room, for a journal read back: kCaptureCapacity records and the reader's block.
struct ChainRoom {
  CaptureRecord* records;
  std::vector<uint8_t> block;
};
// A store's records in memory (the close's store in use), with the line and the wall clock of its last
// record (0: not known).
struct ChainStore {
  const CaptureRecord* records;
  int32_t count;
  ListingLine line;
  int64_t wall_end_us;
};

enum class ChainSettled : int32_t {
  Listed,   // its listing is whole and in its place
  Nothing,  // nothing to list (no records, no files); an unreadable journal is kept aside
  NotMade,  // its listing could not be made whole, or its journal not let go: the journal stays
  Waiting,  // its listing is whole and on the disk but not in its place: it stays under its own name
};
struct ChainResult {
  ChainSettled settled;
  ListingWritten written;  // the listing's writing, for NotMade
  int32_t records;         // records listed (or in the listing that failed)
  bool damaged;            // the journal was torn or damaged part way: kept aside after its good part
  bool unreadable;         // the journal was no journal at all: kept aside
  char kept_name[kChainNameSize];  // where it was kept aside, "" when it could not be moved
};

// The stores an earlier run left in the program's folder (a journal or a listing in the making), oldest
// first; one past the highest number into `*next`. A FALDOVA.tmp left by an older version is rotated in
// first when no journal is there, and kept aside otherwise (it may be a torn copy of a journal's listing).
void chain_left(std::vector<uint32_t>& sequences, uint32_t* next);
// Settles store `sequence` by the rule above: lists its journal (read back into `room`), or `memory` where
// given (the store's records are all there; its journal, if any, may hold fewer), and puts the listing in its
// place. `spilling`: capture goes on meanwhile. With `report`, a recovered store gives a line on the screen
// (and one before it when its journal is large).
ChainResult chain_settle(uint32_t sequence, const ChainStore* memory, ChainRoom& room, bool spilling, bool report);

// What became of the close's listing (journal_close).
enum class ChainClosedAs : int32_t {
  Listed,     // in its place (or waiting for it, whole), or nothing was captured
  InJournal,  // not made, but the journal holds every record: the next start in the folder lists it
  Elsewhere,  // not made, and the journal does not hold every record: written in the temporary folder
  Lost,       // not made here nor in the temporary folder
};
struct ChainClosed {
  ChainClosedAs as;
  ListingWritten written;          // why it was not made here
  char journal[kChainNameSize];    // the journal's name, for InJournal
  char elsewhere[kFilePathSize];   // the listing's full name, for Elsewhere
};
