// The whole capture path under load with no window: a front-end that only counts the message boxes it is
// asked for. Figures only.
//
// Usage: bench_capture [seconds per rate, default 2]
#include <cstdlib>

#include "capture/capture.h"
#include "capture_load.h"
#include "presentation/screen.h"
#include "services/ui_services.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  UiServices table{};
  table.message_box = capture_load_count_message;
  ui_services_install(table);
  capture_init();
  clock_elapsed_us(true);
  screen_init();
  capture_load_settings(settings);
  capture_load_run(seconds, nullptr);
  return 0;
}
