// Files and the current folder: what the listing rotation and the file dialogs need of the file system.
// Paths are relative to the current folder or absolute; '/' separates folders on every platform.
// Plain calls without state of their own; callable from any thread.
#pragma once

#include <cstddef>

// Renames `from` to `to`, never replacing an existing `to`: false, with nothing changed, when `to` exists or
// the rename fails for any other reason.
bool file_rename_new(const char* from, const char* to);
// Removes the file `path` (never a folder); false when it is absent or cannot be removed.
bool file_remove(const char* path);
// Creates the folder `path`; false when it exists already or cannot be created.
bool folder_make(const char* path);
// The current folder into `dest` (`size` characters, NUL included); false when it does not fit.
bool folder_current(char* dest, size_t size);
// Makes `path` the current folder.
bool folder_set_current(const char* path);
