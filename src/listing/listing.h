// The listing written at window close (FALDOVA.log), the listing of each store that fills (the spill), and the
// rotation of earlier listings through LOGS/. The close's listing runs on the window thread while nothing
// appends to the capture store, the spill's while capture goes on; one listing is written and rotated at a
// time.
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

// Writes the listing of the whole capture store as a new "FALDOVA.tmp" and puts it on the disk. A file of
// that name left from before (a crash, a rotation that could not place it) first waits as FALDOVA-nnn.log.
// A listing that cannot be created, or is cut short (a full disk), is reported in a message box, which the
// call waits for when `wait`. True when the listing is whole.
bool listing_write(bool wait = true);
// Writes the same listing as the first free FALDOVA-000.log .. FALDOVA-999.log in the system's folder for
// temporary files, its name into `path` (`size` characters): where the program's folder refused it. False
// when it could not be written whole there either.
bool listing_write_elsewhere(char* path, size_t size);
// The number of records of `kind` from `start` on, passing over modem records, up to another kind.
int32_t listing_run_length(int32_t start, int32_t kind);
// Shifts LOGS/FALDOVA.000..depth up one, FALDOVA.log to LOGS/FALDOVA.000, the new listing to FALDOVA.log, and
// the listings waiting as FALDOVA-nnn.log into the slots between. Only the oldest is deleted. A listing that
// cannot move stays, and no newer one passes it: a new listing finding no slot waits as FALDOVA-nnn.log.
void logs_rotate(int32_t depth);

// The spill: the listing of `count` records (a store that filled) headed by `line`, written as a close's
// is and rotated into place (FALDOVA.log, the one before to LOGS/) while capture goes on; the writer gives
// way to waiting threads as it goes. A failure is reported in a box nobody waits for. True when it is whole.
// One thread at a time (the journal's lister, or start-up before the ports open).
bool listing_spill(const CaptureRecord* records, int32_t count, const ListingLine& line);
