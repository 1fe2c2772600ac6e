// The load of the capture benchmarks, shared by their front-ends (none, or the Qt window) and by the run beside
// the peer reader: linesim's lines, the rates, the gaps and the figures. Runs on one thread of its own
// choosing, the caller's; the front-end has installed its UiServices table and left both channels closed.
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
// linesim's arguments for a rate on both lines for `seconds`, its traffic starting once both are open.
std::string linesim_rate_arguments(double rate, double seconds);

// Closes Port1 and Port2 under the channel sequence lock.
void channels_close();

// The settings the load runs with: the defaults, the port threads at the normal level in the normal class.
void capture_load_settings(Settings& to);

// A message box the core asked for: the warnings that the store or the screen started over. Counted; a
// front-end that shows boxes calls this from its own entry.
void capture_load_count_message(const char* text, const char* caption, bool owned, bool wait);

double seconds_now();  // the monotonic clock
double cpu_seconds();  // user and system time of this process so far
// Waits until `count()` has stood still for kSettleSeconds: whatever the lines took has been read.
constexpr double kSettleSeconds = 0.2;
void wait_settles(uint64_t (*count)());

// One rate on both ports at once: what linesim offered, the lines took and refused, what the reader
// captured, and the CPU it spent over the run (the settling wait left out of the time).
struct RateFigures {
  bool ran = false;  // linesim and the reader started
  double rate = 0;
  unsigned long long offered = 0, written = 0, refused = 0, captured = 0, lost = 0;
  double cpu_seconds = 0, wall_seconds = 0;
  double paints_per_second = 0;
  bool lossless() const { return ran && refused == 0 && lost == 0 && captured == written; }
  double core_share() const { return wall_seconds > 0 ? cpu_seconds / wall_seconds : 0; }
};
// Fills in `lost` and the sums of a finished linesim run.
void rate_figures_finish(RateFigures* f, const LinesimRun& run);
// kasamon's capture path on the rate. `paint_count`, when given, reads how many paints the window has made.
// `before_open`, when given, runs on the calling thread once linesim has started and before the channels open
// (their threads start with what it leaves in force, such as the caller's processor affinity).
RateFigures capture_load_rate(double rate, double seconds, int64_t (*paint_count)(), void (*before_open)() = nullptr);

// Single bytes on line 1 with gaps of 1, 2, 3 and 5 ms in turn, and the error of each byte's captured elapsed
// time against its gap.
struct GapFigures {
  bool ran = false;
  size_t sent = 0, stamped = 0;  // bytes sent; bytes with a stamp
  int merged = 0;                // stamped far below their gap: read together with the byte before
  int over_300us = 0;            // errors above 300 us
  int64_t median_us = 0, p99_us = 0, largest_us = 0;
};
// The linesim script of the gaps, written to a fresh file; empty when it could not be written.
std::string gap_script_write();
// The figures of the elapsed times of the bytes in the order sent; the first one runs from before the traffic
// and is left out.
GapFigures gap_figures(const std::vector<int64_t>& elapsed_us);
// kasamon's capture path on the gaps; `before_open` as for capture_load_rate.
GapFigures capture_load_gaps(void (*before_open)() = nullptr);

void rate_print_header(bool with_paints);
void rate_print(const RateFigures& f, bool with_paints);
void gaps_print(const GapFigures& g);

// Both passes (hexadecimal rows, then time lines), each over the rising rates and then the gaps, with the
// figures printed. `paint_count`, when given, reads how many paints the window has made so far; each rate
// then also prints the paints a second.
void capture_load_run(double seconds, int64_t (*paint_count)());
