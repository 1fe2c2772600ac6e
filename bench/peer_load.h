// The peer reader on the capture benchmarks' load: jpnevulator (Debian's serial sniffer) reading both lines
// of a linesim run into a file in 4096-byte reads, as a second process. Its CPU and peak resident size come
// from its own resource use; what it captured is counted in its output.
#pragma once

#include "capture_load.h"

// The peer on one rate on both lines; `peak_rss_kb` receives its peak resident size.
RateFigures peer_rate(double rate, double seconds, long* peak_rss_kb);
// The peer on the gaps of capture_load_gaps, each byte stamped by the peer's own timing lines. `before_start`,
// when given, runs on the calling thread once linesim has started and before the peer starts (which starts
// with what it leaves in force, such as the processor affinity and the nice value).
GapFigures peer_gaps(long* peak_rss_kb, void (*before_start)() = nullptr);
// The peer's command line, for the report.
const char* peer_command();
