// listing_write of a full store (999,999 records) in a temporary folder: time per listing and MB/s of
// listing text; beside it the time-line formatting of the same store alone, the writer's largest part.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/capture.h"
#include "listing/listing.h"
#include "presentation/text_forms.h"

namespace {

constexpr int32_t kFullStore = kCaptureCapacity - 1;

// A register talking with its computer: Kasa runs of 5 to 40 bytes answered by Komp runs of 2 to 20, a byte
// time of about 1 ms within a run and longer pauses between runs; now and then a modem line changes.
void fill_conversation() {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % range;
  };
  int32_t i = 0;
  bool kasa = true;
  while (i < kFullStore) {
    const int32_t run = kasa ? 5 + static_cast<int32_t>(next(36)) : 2 + static_cast<int32_t>(next(19));
    for (int32_t j = 0; j < run && i < kFullStore; ++j, ++i) {
      CaptureRecord& r = capture_store.records[i];
      const bool modem = next(200) == 0;
      r.kind = modem ? (kasa ? KasaModem : KompModem) : (kasa ? KasaByte : KompByte);
      r.value = modem ? 0 : static_cast<uint8_t>(0x20 + next(0x60));
      r.modem_status = 0x30;
      r.elapsed_us = j == 0 ? 2000 + next(3000000) : 1000 + next(80);
    }
    kasa = !kasa;
  }
  capture_store.count = kFullStore;
}

// The store the writer finds hardest: every byte of one long Kasa run split off by a Komp modem record.
void fill_split_run() {
  for (int32_t i = 0; i < kFullStore; ++i) {
    capture_store.records[i] = i % 2 == 0 ? CaptureRecord{KasaByte, 0x41, 0x30, 1041}
                                          : CaptureRecord{KompModem, 0, 0x20, 3};
  }
  capture_store.count = kFullStore;
}

void enter_temp_folder() {
  static std::string folder;
  if (!folder.empty()) return;
  folder = (std::filesystem::temp_directory_path() / "kasamon-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  std::filesystem::current_path(folder);
}

void BM_ListingWrite(benchmark::State& state) {
  enter_temp_folder();
  capture_init();
  if (state.range(0) == 0) fill_conversation();
  else fill_split_run();
  for (auto _ : state) listing_write();
  const auto bytes = std::filesystem::file_size("FALDOVA.tmp");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["listing_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel(state.range(0) == 0 ? "conversation" : "split run");
  std::filesystem::remove("FALDOVA.tmp");
}
BENCHMARK(BM_ListingWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time lines of the same conversation, formatted and nothing else.
void BM_TimeLinesOfStore(benchmark::State& state) {
  capture_init();
  fill_conversation();
  char line[256];
  for (auto _ : state) {
    for (int32_t i = 0; i < kFullStore; ++i) {
      if (capture_store.records[i].kind == UdpByte) continue;
      format_time_line(line, i, capture_store.records[i]);
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFullStore);
}
BENCHMARK(BM_TimeLinesOfStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
