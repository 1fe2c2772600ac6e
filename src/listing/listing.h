// The listing's text (a value listing, then a time listing of the records), written as a new file
// (listing.cpp), and the rotation of the listings through LOGS/ (rotation.cpp). The chain's one writer (listing/chain.h) writes and rotates the
// listings of a run; one listing is written and rotated at a time, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "listing/listing_reader.h"

struct CaptureRecord;

// The titles of the listing's two parts: the value listing (hexadecimal rows), then the time listing (a time
// line a record).
constexpr const char* kValueTitle = "################# LISTING WARTOSCIOWY ##################################";
constexpr const char* kTimeTitle = "################# LISTING CZASOWY ##################################";

// Listings kept in LOGS/ besides FALDOVA.log: LOGS/FALDOVA.000 to LOGS/FALDOVA.030.
constexpr int32_t kListingsKept = 30;

// The line parameters of the settings in force, as a listing's first line gives them.
ListingLine listing_line_in_force();

enum class ListingWritten : int32_t {
  Whole,
  NotCreated,  // the file could not be made (a read-only folder)
  CutShort,    // a write fell short (a full disk): what the file holds is not the whole listing
};
// Writes the listing of `count` records from `records`, headed by `line`, as the new file `path` (never over
// an existing one) and puts it on the disk. `spilling`: capture goes on meanwhile, and the writer gives way to
// waiting threads as it goes.
ListingWritten listing_write_file(const CaptureRecord* records, int32_t count, const ListingLine& line,
                                  const char* path, bool spilling);
// Writes the listing of the capture store as the first free FALDOVA-000.log .. FALDOVA-999.log in the
// system's folder for temporary files, its name into `path` (`size` characters): where the program's folder
// refused it. Nothing appends meanwhile. False when it could not be written whole there either.
bool listing_write_elsewhere(char* path, size_t size);
// The number of records of `kind` from `start` on, passing over modem records, up to another kind.
int32_t listing_run_length(int32_t start, int32_t kind);
// Rotates the new listing `listing` in: LOGS/FALDOVA.000..depth shift up one, FALDOVA.log goes to
// LOGS/FALDOVA.000, `listing` becomes FALDOVA.log, and the listings waiting as FALDOVA-nnn.log take the slots
// between. Only the oldest is deleted. A listing that cannot move stays, and no newer one passes it: a new
// listing finding no slot waits as FALDOVA-nnn.log. True when `listing` has its place (FALDOVA.log, or
// waiting) and the folders' entries are on the disk; false when it is still under its own name.
bool logs_rotate_in(const char* listing, int32_t depth);
