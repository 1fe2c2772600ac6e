// ns per capture_append (one appender, and two contending) and per format_time_line.
#include <benchmark/benchmark.h>

#include "capture/capture.h"
#include "presentation/text_forms.h"

namespace {

void setup_store(const benchmark::State& state) {
  // With two threads, only the first index may reset the store and the clock they share.
  if (state.thread_index() == 0) {
    capture_init();
    clock_elapsed_us(true);
  }
}

void BM_CaptureAppend(benchmark::State& state) {
  // The two contending threads append records of different kinds.
  const int32_t kind = state.thread_index() == 0 ? KlawByte : UdpByte;
  int32_t v = 0;
  for (auto _ : state) capture_append(++v, kind);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureAppend)->Setup(setup_store)->Threads(1)->Threads(2)->UseRealTime();

void BM_FormatTimeLine(benchmark::State& state) {
  const CaptureRecord r = {KasaByte, 0x41, 0x30, 520};
  char dest[kTimeLineMin];
  int32_t i = 1;
  for (auto _ : state) {
    // The mask keeps the line number between 0 and 65535 however long the run lasts.
    format_time_line(dest, i++ & 0xFFFF, r);
    // Keeps the compiler from dropping the formatting, whose result is not otherwise used.
    benchmark::DoNotOptimize(dest);
  }
}
BENCHMARK(BM_FormatTimeLine);

}  // namespace

BENCHMARK_MAIN();
