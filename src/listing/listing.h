// The listing written at window close (FALDOVA.log) and the rotation of earlier listings through LOGS/.
// Both run on the window thread while nothing appends to the capture store; one listing is written and
// rotated at a time.
#pragma once

#include <cstdint>

// The titles of the listing's two parts: the value listing (hexadecimal rows), then the time listing (a time
// line a record).
constexpr const char* kValueTitle = "################# LISTING WARTOSCIOWY ##################################";
constexpr const char* kTimeTitle = "################# LISTING CZASOWY ##################################";

// Listings kept in LOGS/ besides FALDOVA.log: LOGS/FALDOVA.000 to LOGS/FALDOVA.030.
constexpr int32_t kListingsKept = 30;

// Writes the listing of the whole capture store as a new "FALDOVA.tmp" and puts it on the disk. A file of
// that name left from before (a crash, a rotation that could not place it) first waits as FALDOVA-nnn.log.
// A listing that cannot be created, or is cut short (a full disk), is reported in a message box.
void listing_write();
// The number of records of `kind` from `start` on, passing over modem records, up to another kind.
int32_t listing_run_length(int32_t start, int32_t kind);
// Shifts LOGS/FALDOVA.000..depth up one, FALDOVA.log to LOGS/FALDOVA.000, the new listing to FALDOVA.log, and
// the listings waiting as FALDOVA-nnn.log into the slots between. Only the oldest is deleted. A listing that
// cannot move stays, and no newer one passes it: a new listing finding no slot waits as FALDOVA-nnn.log.
void logs_rotate(int32_t depth);

// The store's spill: from listing_spill_start on, each store that fills is written as a listing on a thread of
// this subsystem and rotated into place like a close's listing (FALDOVA.log, the one before to LOGS/), while
// capture goes on in a second store. listing_spill_stop writes what is still handed over, then ends the
// thread; the close sequence calls it before its own listing. Window thread.
void listing_spill_start();
void listing_spill_stop();
// The port threads' priority level, from which the spill's writer takes its own for each store from the next
// on: the lowest level, as a replay runs at, so that capture and display keep precedence over a store's
// listing; the port threads' own where that is lower still, so that the listing never outranks them. Any
// thread.
void listing_spill_level(int32_t level);
