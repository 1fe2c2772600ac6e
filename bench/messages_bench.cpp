// ns per byte of the message reader, which the window's timer (or the headless loop) runs over every record:
// bytes no family frames, and an exchange of POSNET frames and ACKs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "analysis/messages.h"
#include "capture/capture.h"

namespace {

void count(const Message& m, void* context) { *static_cast<size_t*>(context) += m.size; }

void read_stream(benchmark::State& state, const std::string& stream) {
  auto reader = std::make_unique<MessageReader>();
  size_t handed = 0;
  message_reader_start(*reader, MessageAuto, 3646, count, &handed);
  int64_t t = 0, position = 0;
  for (auto _ : state) {
    for (char b : stream) {
      message_reader_byte(*reader, (position & 0x3FF) < 0x200 ? KompByte : KasaByte, static_cast<uint8_t>(b), t += 1000,
                          position);
      ++position;
    }
  }
  benchmark::DoNotOptimize(handed);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_UnframedBytes(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 4096; ++i) stream.push_back(static_cast<char>(0x20 + (i * 37) % 0x5F));
  read_stream(state, stream);
}
BENCHMARK(BM_UnframedBytes);

void BM_PosnetFrames(benchmark::State& state) {
  std::string stream;
  while (stream.size() < 4096) stream += std::string("\x02" "trline\tnaBulka\tvt0\tpr150\t#0000\x03\x06");
  read_stream(state, stream);
}
BENCHMARK(BM_PosnetFrames);

}  // namespace

BENCHMARK_MAIN();
