// The capture store's listing, as the close makes it, written and rotated in as a file of the program's
// folder.
#pragma once

#include "listing/listing.h"

// Writes the listing of the whole store, headed by the settings' line, as the new file `name` of the
// program's folder.
ListingWritten store_listing_write(const char* name = "FALDOVA.tmp");
// Rotates the listing `name` of the program's folder in (logs_rotate_in, keeping kListingsKept).
bool store_listing_rotate_in(const char* name = "FALDOVA.tmp");
