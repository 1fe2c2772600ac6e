// The load of the capture benchmarks, shared by their front-ends (none, or the Qt window): linesim's lines,
// the rates, the gaps and the figures printed. Runs on one thread of its own choosing, the caller's; the
// front-end has installed its UiServices table and left both channels closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"

// A linesim run with its output; its lines' device ends in `devices`.
struct LinesimRun {
  FILE* out = nullptr;
  std::vector<std::string> devices;
  unsigned long long offered = 0, written = 0, refused = 0;  // summed over its lines
};

// Starts linesim with `arguments` and waits for its lines.
bool linesim_begin(LinesimRun* run, const std::string& arguments);
// Reads linesim's output until the line `wanted`; false when it ended first.
bool linesim_wait(LinesimRun* run, const char* wanted);
// Reads its result lines (it ends once both device ends are closed) and sums them.
void linesim_end(LinesimRun* run);

// Closes Port1 and Port2 under the channel sequence lock.
void channels_close();

// The settings the load runs with: the defaults, the port threads at the normal level in the normal class.
void capture_load_settings(Settings& to);

// A message box the core asked for: the warnings that the store or the screen started over. Counted; a
// front-end that shows boxes calls this from its own entry.
void capture_load_count_message(const char* text, const char* caption, bool owned, bool wait);

// Both passes (hexadecimal rows, then time lines), each over the rising rates and then the gaps, with the
// figures printed. `paint_count`, when given, reads how many paints the window has made so far; each rate
// then also prints the paints a second.
void capture_load_run(double seconds, int64_t (*paint_count)());
