// listing_write of a full store (999,999 records: a conversation, a split run, busy reads) in a temporary
// folder: time per listing (put on the disk) and MB/s of listing text; beside it the time-line formatting of
// the same store alone, the writer's largest part, and the blocks' writing alone. Then the journal and the spill under two sources appending as fast as they can or at set rates: stores
// filled, journaled and listed, or discarded when the one before was still held for the journal's writer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "listing/journal.h"
#include "listing/listing.h"
#include "platform/files.h"
#include "presentation/text_forms.h"
#include "services/ui_services.h"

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

// Busy lines as the port readers store them: reads of 1,200 bytes, each port in turn, the first byte of a read
// timed from the read before and the others 0, as they arrived together.
void fill_busy_reads() {
  constexpr int32_t kRead = 1200;
  for (int32_t i = 0; i < kFullStore; ++i) {
    const bool kasa = (i / kRead) % 2 == 0;
    capture_store.records[i] = {kasa ? KasaByte : KompByte, static_cast<uint8_t>(i * 7), 0x30,
                                i % kRead == 0 ? 1000 + i % 97 : 0};
  }
  capture_store.count = kFullStore;
}

// The store of `shape`: 0 a conversation, 1 a split run, 2 busy reads.
const char* fill_store(int64_t shape) {
  capture_init();
  switch (shape) {
    case 0: fill_conversation(); return "conversation";
    case 1: fill_split_run(); return "split run";
    default: fill_busy_reads(); return "busy reads";
  }
}

// A folder of the run's own for the listings, made at the first benchmark that writes and removed with
// everything in it at the end of the run (the spill's benchmarks leave gigabytes of listings there).
std::string temp_folder;

void leave_temp_folder() {
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(temp_folder, ignored);
}

void enter_temp_folder() {
  if (!temp_folder.empty()) return;
  temp_folder = (std::filesystem::temp_directory_path() / "kasamon-bench-XXXXXX").string();
  if (mkdtemp(temp_folder.data()) == nullptr) std::abort();
  std::filesystem::current_path(temp_folder);
  std::atexit(leave_temp_folder);
}

void BM_ListingWrite(benchmark::State& state) {
  enter_temp_folder();
  const char* shape = fill_store(state.range(0));
  uintmax_t bytes = 0;
  for (auto _ : state) {
    listing_write_file(capture_store.records, capture_view().count, listing_line_in_force(), "FALDOVA.tmp", false);
    state.PauseTiming();
    bytes = std::filesystem::file_size("FALDOVA.tmp");
    std::filesystem::remove("FALDOVA.tmp");  // a listing is never written over an existing file
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["listing_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel(shape);
}
BENCHMARK(BM_ListingWrite)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time lines of the same stores, formatted run by run as the listing does, and nothing else.
void BM_TimeLinesOfStore(benchmark::State& state) {
  state.SetLabel(fill_store(state.range(0)));
  constexpr int32_t kLines = 1024;
  static char text[kLines * (kTimeLineMin + 1)];
  for (auto _ : state) {
    TimeLineRun run{};
    for (int32_t i = 0; i < kFullStore;) {
      size_t written = 0;
      i += format_time_lines_of_kind(text, i, capture_store.records + i, std::min(kFullStore - i, kLines), run,
                                     &written);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFullStore);
}
BENCHMARK(BM_TimeLinesOfStore)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The journal's blocks of the same stores, as the writer encodes them (64 K records a block) and as a store's
// listing decodes them again: ns a record each way, and the journal's bytes a record.
void BM_JournalBlocks(benchmark::State& state) {
  state.SetLabel(fill_store(state.range(0)));
  constexpr int32_t kBlock = 64 * 1024;
  std::vector<uint8_t> journal(kJournalHeader + static_cast<size_t>(kFullStore / kBlock + 1) * journal_block_bound(kBlock));
  journal_header_encode(0, journal.data());
  std::vector<CaptureRecord> decoded(kCaptureCapacity);
  std::vector<uint8_t> room;
  double encode_s = 0, decode_s = 0;
  size_t size = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    size = kJournalHeader;
    for (int32_t i = 0; i < kFullStore; i += kBlock) {
      size += journal_block_encode(capture_store.records + i, std::min(kBlock, kFullStore - i), {true, 9600, 8, 'N', 1},
                                   journal.data() + size);
    }
    const auto encoded = std::chrono::steady_clock::now();
    const JournalRead read = journal_decode(journal.data(), size, decoded.data(), kCaptureCapacity, room);
    if (read.records != kFullStore) state.SkipWithError("the blocks did not decode whole");
    encode_s += std::chrono::duration<double>(encoded - begin).count();
    decode_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - encoded).count();
  }
  const double records = static_cast<double>(state.iterations()) * kFullStore;
  state.counters["encode_ns_a_record"] = encode_s * 1e9 / records;
  state.counters["decode_ns_a_record"] = decode_s * 1e9 / records;
  state.counters["bytes_a_record"] = static_cast<double>(size) / kFullStore;
}
BENCHMARK(BM_JournalBlocks)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store's listing as its blocks reach the disk, and nothing else: 54 blocks of 1 MB written past the file
// cache from ordinary aligned memory (0) and from the memory file_buffer_create gives (1), the file put on
// the disk; the CPU each takes, most of it the system's.
void BM_DirectBlocks(benchmark::State& state) {
  enter_temp_folder();
  constexpr size_t kBlock = 1024 * 1024;
  alignas(kFileBlock) static char ordinary[kBlock];
  static char* const made = file_buffer_create(kBlock);
  char* const block = state.range(0) != 0 ? made : ordinary;
  if (block == nullptr) {
    state.SkipWithError("no memory for the blocks");
    return;
  }
  std::memset(block, 'x', kBlock);
  for (auto _ : state) {
    const FileHandle file = file_create_new_uncached("blocks.tmp");
    for (int i = 0; i < 54; ++i) {
      if (!file_write(file, block, kBlock)) std::abort();
    }
    file_sync(file);
    file_close(file);
    state.PauseTiming();
    file_remove("blocks.tmp");
    state.ResumeTiming();
  }
  state.SetLabel(state.range(0) != 0 ? "file_buffer_create" : "ordinary memory");
}
BENCHMARK(BM_DirectBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// [SECTION] spill
void no_box(const char*, const char*, bool, bool) {}

// Two sources append `range(0)` stores' worth of records between them, each as fast as it can (range(1) 0) or
// at range(1) records a second, while the journal takes every record and its lister writes each store that
// fills as a listing (range(2) 1; 0: no journal, the store starts over as it did before). Counters: the
// stores filled, the ones written as listings (the rest were discarded: the store before was still held for
// the journal's writer), the journal's bytes a record, the append rate, the longest single append and the appends that
// took over 100 us (the system taking the core away shows here too, spill or not), and the time the writer
// needed after the last append to finish.
void BM_SpillUnderLoad(benchmark::State& state) {
  enter_temp_folder();
  UiServices table{};
  table.message_box = no_box;
  ui_services_install(table);
  const int64_t records = state.range(0) * kCaptureCapacity;
  const int64_t rate = state.range(1);
  const bool spill = state.range(2) != 0;
  double journal_bytes = 0, journal_records = 0;
  double filled = 0, written = 0, append_s = 0, drain_s = 0, longest_us = 0, slow = 0;
  for (auto _ : state) {
    std::filesystem::remove_all("LOGS");
    std::filesystem::remove("FALDOVA.log");
    capture_init();
    if (spill) journal_start();
    std::atomic<int64_t> longest_ns{0};
    std::atomic<int64_t> slow_appends{0};
    const auto begin = std::chrono::steady_clock::now();
    auto feed = [&](int32_t kind) {
      int64_t worst = 0, over = 0;
      const int64_t own = records / 2;
      for (int64_t i = 0; i < own; ++i) {
        if (rate != 0 && i % 1000 == 0) {
          std::this_thread::sleep_until(begin + std::chrono::nanoseconds(i * 1000000000 / rate));
        }
        const auto t0 = std::chrono::steady_clock::now();
        capture_append(static_cast<int32_t>(i & 0xFF), kind, 0x30);
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        if (ns > worst) worst = ns;
        if (ns > 100000) ++over;
      }
      slow_appends.fetch_add(over);
      int64_t seen = longest_ns.load();
      while (worst > seen && !longest_ns.compare_exchange_weak(seen, worst)) {}
    };
    std::thread kasa(feed, KasaByte);
    std::thread komp(feed, KompByte);
    kasa.join();
    komp.join();
    const auto appended = std::chrono::steady_clock::now();
    // The journal of the store in use, once its writer has taken every record (it looks five times a
    // second), before the close lists that store and lets its journal go.
    if (spill) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      if (e.path().extension() == ".jrn") {
        journal_bytes += static_cast<double>(e.file_size());
        journal_records += static_cast<double>(capture_view().count);
      }
    }
    const auto closing = std::chrono::steady_clock::now();
    if (spill) journal_close();
    const auto drained = std::chrono::steady_clock::now() - (closing - appended);  // less the wait above
    filled += capture_view().generation;  // raised at every start-over (and nothing here clears the store)
    int listings = std::filesystem::exists("FALDOVA.log") ? 1 : 0;
    if (std::filesystem::exists("LOGS")) {
      for (const auto& e : std::filesystem::directory_iterator("LOGS")) listings += e.is_regular_file() ? 1 : 0;
    }
    written += listings - (spill && capture_view().count > 0 ? 1 : 0);  // the close's listing of the store in use
    append_s += std::chrono::duration<double>(appended - begin).count();
    drain_s += std::chrono::duration<double>(drained - appended).count();
    longest_us = std::max(longest_us, static_cast<double>(longest_ns.load()) / 1000);
    slow += static_cast<double>(slow_appends.load());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stores_filled"] = filled / n;
  state.counters["stores_written"] = written / n;
  if (journal_records > 0) state.counters["journal_bytes_a_record"] = journal_bytes / journal_records;
  state.counters["append_Mrec_s"] = static_cast<double>(records) / (append_s / n) / 1e6;
  state.counters["longest_append_us"] = longest_us;
  state.counters["appends_over_100us"] = slow / n;
  state.counters["drain_s"] = drain_s / n;
  ui_services_install({});
}
BENCHMARK(BM_SpillUnderLoad)
    ->Args({16, 0, 1})
    ->Args({8, 4800000, 1})
    ->Args({8, 2400000, 1})
    ->Args({8, 2400000, 0})
    ->Args({4, 1200000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
