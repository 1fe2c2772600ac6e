// The whole capture path under load with the real main window live (capture_window.h). The CPU figures are
// the whole process's, the window thread's included; each rate also prints the page's paints a second.
// Figures only.
//
// Usage: bench_capture_window [seconds per rate, default 2]
#include <cstdlib>

#include "capture_load.h"
#include "capture_window.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  return capture_window_run(argc, argv, [seconds](int64_t (*paint_count)()) { capture_load_run(seconds, paint_count); });
}
