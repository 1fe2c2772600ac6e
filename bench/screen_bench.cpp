// ns per rendered record: hexadecimal, ASCII and time-line layouts, each an append followed by its render.
#include <benchmark/benchmark.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"

namespace {

void setup_screen(int32_t ascii_mode, int32_t byte_time_mode) {
  capture_init();
  clock_elapsed_us(true);
  screen_init();
  // The defaults are loaded before the two modes, which would otherwise be overwritten by them.
  settings_defaults(settings);
  settings.ascii_mode = ascii_mode;
  settings.byte_time_mode = byte_time_mode;
}

// setup_screen starts no renderer thread, so the append and its render both run here, inside the
// timed loop.
void render_pairs(benchmark::State& state) {
  int32_t v = 0;
  for (auto _ : state) {
    capture_append(++v, KasaByte);
    screen_render_backlog();
  }
  // One record an iteration, so 1000 iterations count as 1000 items.
  state.SetItemsProcessed(state.iterations());
}

void BM_RenderHex(benchmark::State& state) { render_pairs(state); }
// Setup runs outside the timed loop, before each run of the benchmark, so no run inherits
// another's records or layout.
BENCHMARK(BM_RenderHex)->Setup([](const benchmark::State&) { setup_screen(0, 0); });

void BM_RenderAscii(benchmark::State& state) { render_pairs(state); }
BENCHMARK(BM_RenderAscii)->Setup([](const benchmark::State&) { setup_screen(1, 0); });

void BM_RenderTimeLine(benchmark::State& state) { render_pairs(state); }
BENCHMARK(BM_RenderTimeLine)->Setup([](const benchmark::State&) { setup_screen(0, 1); });

}  // namespace

BENCHMARK_MAIN();
