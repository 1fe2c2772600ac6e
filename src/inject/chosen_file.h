// What file sending and the replay share: the choice of a file and its opening. Worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "services/ui_services.h"

// Room for a path as the file system gives it.
constexpr size_t kInjectPathSize = 4096;

// Asks for a file in the open-file dialog with `filters`, then puts the current folder back as it was before
// the dialog, so that a device path typed relative to it names the same device (setup.dat, the listings and
// LOGS are named in the program's folder, whatever is current). False, with nothing changed, when no file
// was chosen.
bool inject_choose_file(const FileFilter* filters, int32_t filter_count, char (&path)[kInjectPathSize]);
// Opens `path` for reading as raw bytes. Null when it cannot be opened or is no regular file (a pipe or a
// device could hold the worker, and the close with it, for ever), after "Blad otwarcia pliku" has been shown
// and dismissed (not once the close has begun).
std::FILE* inject_open_file(const char* path);
