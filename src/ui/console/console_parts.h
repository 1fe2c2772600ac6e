// The headless program's pieces, the main thread's alone: its outputs (standard output, or the JSON lines'
// own descriptor, and standard error) with the console's services, the screen's lines as text, and the
// records as JSON lines. headless.cpp runs them.
#pragma once

#include <cstdint>
#include <string>

#include "capture/capture.h"

// Lines and records printed at most per look, so that a stop signal is seen in time on a busy line.
constexpr int32_t kRecordsALook = 65536;

struct Output {
  int fd;
  const char* name;  // "standard output", "standard error"
  bool colour;       // ANSI colours: the output is a terminal
  // A write failed (the reader went away), or the reader took nothing while the program closed: capture
  // goes on, nothing more is printed.
  bool broken;
  int stop_fd;       // readable while a stop signal waits to be seen
  bool closing;      // a stop signal has come: the reader is waited for kCloseOutputWaitMs at most
};

// The console's one record, the main thread's alone: its two outputs (standard output, or the JSON lines'
// own descriptor; standard error), whether it prints JSON lines, and the descriptor its wake-up makes
// readable.
struct Console {
  Output out;
  Output err;
  bool jsonl;
  int wake_fd;
};
extern Console console;

// [SECTION] outputs and services (console_output.cpp)
// Writes the lines of `text` as the reader takes them; a reader that takes nothing is waited for until a stop
// signal comes, and from then on for a bounded time, after which the output is given up.
void console_write(Output& out, const std::string& text);
// A box as a line on standard error.
void console_write_box(const char* text, const char* caption);
// The services' message box: on the main thread a line on standard error, from another thread a request.
void console_message_box(const char* text, const char* caption, bool owned, bool wait);
// Wakes the sleeping main thread; any thread, never waits.
void console_wake();
// Shows what the other threads asked for (boxes, lines), each answered at once.
void console_show_requests();
// From the close on, standard error never holds the program.
void console_stderr_stop_blocking();
// Whether something waits for the main thread: records rendered, a request.
bool console_has_work();

// [SECTION] the screen's lines as text (console_text.cpp)
struct ScreenFollower {
  uint32_t generation;
  int32_t next_line;       // the first line not yet printed
  // The line in progress as seen at the last look, and since when it is so.
  int32_t seen_line;
  int32_t seen_record;
  int64_t seen_since_us;  // the counter in microseconds
};
// Prints the lines that are whole; returns how long the main thread may sleep before it looks again unless
// woken: 0 while lines wait to be printed, the time until the line in progress turns quiet, or -1.
int console_follow_screen(ScreenFollower& f, Output& out, bool closing);

// [SECTION] the records as JSON lines (console_json.cpp)
struct RecordFollower {
  CaptureCursor at;  // the next record to print
  int64_t t_us;      // the time of the last record printed, since the start
};
// Prints the records that came since the last look, up to kRecordsALook, and returns how many; with `finish`
// also the message in progress.
int32_t console_follow_records(RecordFollower& f, Output& out, bool finish = false);
