// Files and the current folder: what the listing, its rotation, setup.dat and the file dialogs need of the file
// system. Paths are relative to the current folder or absolute; '/' separates folders on every platform.
// Plain calls, callable from any thread; the only state is the program's folder, set once at start. A file
// being written is one handle, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Room for a full file name, NUL included.
constexpr size_t kFilePathSize = 4096;

// The program's folder holds setup.dat, the listings and LOGS/: it is the current folder at start, taken once
// (program_folder_resolve, on the window thread before any other thread of the run starts and before any of
// those files is named), so that a file dialog that moves the current folder later moves none of them.
// False when the current folder cannot be read; names then stay relative to the current folder, as they are
// before the first call.
bool program_folder_resolve();
// The full name of `name` in the program's folder into `dest` (`size` characters, NUL included); false when it
// does not fit.
bool program_path(const char* name, char* dest, size_t size);
// A full file name's room.
using FileName = char[kFilePathSize];
// The full name of `name` in the program's folder into `dest`; empty when the folder's name is too long for
// it (nothing is then found or made under it).
inline void program_file_name(FileName& dest, const char* name) {
  if (!program_path(name, dest, sizeof dest)) dest[0] = '\0';
}

using FileHandle = intptr_t;
constexpr FileHandle kFileInvalid = -1;

// Creates `path` for writing; never opens an existing file (kFileInvalid when it exists or cannot be created).
FileHandle file_create_new(const char* path);
// Creates `path` as file_create_new does, for a large file written once from start to end in blocks: where
// the system can, blocks of whole kFileBlock multiples from memory aligned to kFileBlock go to the disk past
// the system's file cache (no copy into it, no cache to fill and later empty: far less CPU a megabyte). Any
// other write, such as the file's last, shorter block, goes through the cache, and so does every write after
// it, as everything does where the system offers no such path.
FileHandle file_create_new_uncached(const char* path);
constexpr size_t kFileBlock = 4096;
// Memory to write such a file's blocks from: `size` bytes aligned to kFileBlock, kept for the program's life;
// null when the system has none to give. On Linux in huge pages (2 MB; `size` is rounded up to them) where
// the system offers them: a direct write from one reaches the device as a few large pieces, not one for
// every 4 KB page.
char* file_buffer_create(size_t size);
// Writes all `size` bytes; false when the file took fewer (a full disk, an I/O error).
bool file_write(FileHandle file, const void* data, size_t size);
// Puts everything written so far on the disk; false when the system could not.
bool file_sync(FileHandle file);
// Closes the file; false when the system reports that what was written may not all have reached the file.
bool file_close(FileHandle file);

// Opens the regular file `path` for reading its raw bytes; null when it cannot be opened or is no regular
// file (a folder, a device, a pipe: opening or reading one could wait for ever, or touch a line). Never waits
// for a writer, and never opens what is not a regular file.
std::FILE* file_open_regular(const char* path);

// True when something (a file or a folder) is named `path`.
bool file_exists(const char* path);
// Renames `from` to `to`, never replacing an existing `to`: false, with nothing changed, when `to` exists or
// the rename fails for any other reason.
bool file_rename_new(const char* from, const char* to);
// Renames `from` to `to` in one step, replacing `to` when it exists: a reader finds either the old `to` or
// the new one, never a part of either.
bool file_replace(const char* from, const char* to);
// Removes the file `path` (never a folder); false when it is absent or cannot be removed.
bool file_remove(const char* path);
// Sets the modification time of the file `path` to `unix_us` (microseconds since 1970-01-01 00:00 UTC).
bool file_set_time(const char* path, int64_t unix_us);
// Creates the folder `path`; false when it exists already or cannot be created.
bool folder_make(const char* path);
// Puts the folder's own entries (names created, renamed or removed in it) on the disk; false when the system
// reports that it could not. A file system that cannot put a folder on the disk by itself counts as done.
bool folder_sync(const char* path);

// A lock on a folder: the file `path` (made when missing) locked exclusively for as long as the handle is
// held, never waiting. Held by another process (or another handle of this one): FolderLock::Held. A lock file
// that cannot be made or opened (a read-only folder with none in it): FolderLock::NoFile, nothing held.
enum class FolderLock : int32_t { Taken, Held, NoFile };
FolderLock folder_lock(const char* path, FileHandle* held);
// Lets the lock go and closes its handle.
void folder_unlock(FileHandle held);
// Calls `visit` with the name of each entry of the folder `path` ("." and ".." left out), in no particular
// order; false when the folder cannot be read.
bool folder_each_entry(const char* path, void (*visit)(const char* name, void* context), void* context);
// The system's folder for temporary files, '/' at its end, into `dest` (`size` characters, NUL included);
// false when it does not fit.
bool folder_temporary(char* dest, size_t size);
// The current folder into `dest` (`size` characters, NUL included); false when it does not fit.
bool folder_current(char* dest, size_t size);
// Makes `path` the current folder.
bool folder_set_current(const char* path);
