/*
 * Turns a bare name into a path in the program's folder, then has the listing code write that file
 * or rotate it in.
 */
#include "support/store_listing.h"

#include "capture/capture.h"
#include "platform/files.h"

ListingWritten store_listing_write(const char* name) {
  FileName path;
  program_file_name(path, name);
  return listing_write_file(capture_store.records, capture_view().count, listing_line_in_force(), path, false);
}

bool store_listing_rotate_in(const char* name) {
  FileName path;
  program_file_name(path, name);
  return logs_rotate_in(path, kListingsKept);
}
