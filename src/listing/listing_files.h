// What the listing's writing and its rotation share.
#pragma once

#include <mutex>

// The listings' file names are formed from this one base name, so that a file is created and later moved
// under the same name on every file system: "%s.tmp" while written, "%s.log" when complete, "LOGS/%s.%03d"
// for the listings of earlier runs, "%s-nnn.log" while one waits for its place.
constexpr const char* kListingBase = "FALDOVA";
constexpr int kNameSize = 64;

// Held while a listing is written and rotated into place, so that two never share the file or the names.
inline std::mutex listing_file_lock;
