// A file that the file system refuses to rename or remove while it is held, as Windows refuses it for a file
// that another program (a replay reading FALDOVA.log, say) has open: on Windows the file open without sharing
// its deletion, on Linux the immutable attribute (root, on a file system that has it: ext4, not tmpfs).
#pragma once

#include <cstdint>
#include <string>

struct HeldFile {
  std::string path;
  intptr_t handle = -1;
  bool held = false;
};

// Holds `path`; false when this system or file system cannot.
bool held_file_hold(HeldFile& file, const std::string& path);
// Lets the file move again; nothing when it is not held.
void held_file_release(HeldFile& file);
