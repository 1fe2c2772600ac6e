// The per-byte cost of the capture path's own work, append and render, as a port reader and the renderer do
// it for each read of its port, without the port: instructions and simulated first-level data-cache misses
// per byte of both threads (the program runs itself under valgrind's cachegrind, with two counts of bytes,
// and takes the difference, so start-up drops out), then the time per byte until everything is rendered with
// one reader alone and with two readers at once, one a port, which shows what the threads cost each other in
// shared cache lines, and what a paced reader pays for each read. Figures only.
//
// Usage: bench_per_byte           all of it
//        bench_per_byte --paced [BYTES_PER_READ]
//                                 the time per byte of reads a millisecond apart alone (of one read size)
//        bench_per_byte --run MODE BYTES_PER_READ BYTES
//                                 one run of the path (what the measurement runs under cachegrind)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"

namespace {

// The store and the screen fresh, in the layout of `time_lines` (0 hexadecimal rows, 1 a time line a byte),
// and the renderer running.
void path_setup(int32_t time_lines) {
  capture_init();
  clock_elapsed_us(true);
  screen_init();
  settings_defaults(settings);
  settings.byte_time_mode = time_lines;
  screen_renderer_start();
}

// `bytes` bytes of `kind` in reads of `per_read`, appended and handed to the renderer as the reader does.
void path_run(int32_t kind, int64_t per_read, int64_t bytes) {
  uint8_t buffer[4096];
  for (int64_t i = 0; i < per_read; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
  for (int64_t done = 0; done < bytes; done += per_read) {
    capture_append_read(buffer, static_cast<int32_t>(per_read), kind, 0);
    screen_render_pending(static_cast<int32_t>(per_read));
  }
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Counts {
  double instructions = 0, data_refs = 0, d1_misses = 0;
};

double number_after(const std::string& text, const char* label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = at + std::strlen(label); i < text.size() && text[i] != '\n' && text[i] != '('; ++i) {
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
  }
  return digits.empty() ? -1 : std::atof(digits.c_str());
}

// One run under cachegrind; false when valgrind is not there or did not report.
bool counted_run(const char* self, int32_t time_lines, int64_t per_read, int64_t bytes, Counts* out) {
  const std::string command = "valgrind --tool=cachegrind --cache-sim=yes --cachegrind-out-file=/dev/null " +
                              std::string(self) + " --run " + std::to_string(time_lines) + " " +
                              std::to_string(per_read) + " " + std::to_string(bytes) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  pclose(pipe);
  out->instructions = number_after(text, "I   refs:");
  out->data_refs = number_after(text, "D   refs:");
  out->d1_misses = number_after(text, "D1  misses:");
  return out->instructions > 0 && out->data_refs > 0 && out->d1_misses >= 0;
}

void print_counts(const char* self) {
  constexpr int64_t kBytes = 200000;
  std::printf("instructions and simulated D1 misses per byte, append and render (cachegrind, %lld and %lld bytes)\n",
              static_cast<long long>(kBytes), static_cast<long long>(2 * kBytes));
  std::printf("%-18s %14s %12s %14s %14s\n", "layout", "bytes a read", "instr/B", "data refs/B", "D1 misses/B");
  for (int32_t time_lines : {0, 1}) {
    for (int64_t per_read : {1, 16, 256}) {
      Counts one, two;
      if (!counted_run(self, time_lines, per_read, kBytes, &one) ||
          !counted_run(self, time_lines, per_read, 2 * kBytes, &two)) {
        std::printf("valgrind's cachegrind did not run\n");
        return;
      }
      std::printf("%-18s %14lld %12.1f %14.1f %14.3f\n", time_lines ? "time lines" : "hexadecimal rows",
                  static_cast<long long>(per_read), (two.instructions - one.instructions) / kBytes,
                  (two.data_refs - one.data_refs) / kBytes, (two.d1_misses - one.d1_misses) / kBytes);
      std::fflush(stdout);
    }
  }
}

// ns per byte with `readers` threads at once (Port1's kind, then Port2's), each `bytes` in reads of `per_read`.
double timed_ns_per_byte(int readers, int64_t per_read, int64_t bytes) {
  path_setup(0);
  const double start = now_seconds();
  std::thread second;
  if (readers == 2) second = std::thread([=] { path_run(KompByte, per_read, bytes); });
  path_run(KasaByte, per_read, bytes);
  if (second.joinable()) second.join();
  screen_renderer_stop();  // once everything is rendered
  return (now_seconds() - start) * 1e9 / static_cast<double>(bytes);
}

void print_times() {
  constexpr int64_t kBytes = 400000;  // a port; the two together stay below the store's capacity
  std::printf("time per byte until rendered, append and render, hexadecimal rows (best of 5 runs of %lld bytes a reader)\n",
              static_cast<long long>(kBytes));
  std::printf("%14s %18s %26s\n", "bytes a read", "one reader, ns/B", "two readers at once, ns/B");
  for (int64_t per_read : {1, 16, 256}) {
    double alone = 1e18, both = 1e18;
    for (int run = 0; run < 5; ++run) {
      alone = std::min(alone, timed_ns_per_byte(1, per_read, kBytes));
      both = std::min(both, timed_ns_per_byte(2, per_read, kBytes));
    }
    std::printf("%14lld %18.1f %26.1f\n", static_cast<long long>(per_read), alone, both);
    std::fflush(stdout);
  }
}

// Time per byte with two readers at once, each a read of `per_read` bytes every millisecond, as a busy line
// gives them: between reads the caches go to others, so what a read costs is mostly the wait for memory,
// which the back-to-back runs above hide behind the bandwidth. Only what the reader does for a read is timed
// (its append and the renderer's wake-up), not the sleep between reads nor the renderer's own work.
double paced_ns_per_byte(int64_t per_read, double seconds) {
  path_setup(0);
  const int64_t reads = static_cast<int64_t>(seconds * 1000);
  auto reader = [=](int32_t kind, double* busy_ns) {
    uint8_t buffer[4096];
    for (int64_t i = 0; i < per_read; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    double busy = 0;
    for (int64_t r = 0; r < reads; ++r) {
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      const double start = now_seconds();
      capture_append_read(buffer, static_cast<int32_t>(per_read), kind, 0);
      screen_render_pending(static_cast<int32_t>(per_read));
      busy += now_seconds() - start;
    }
    *busy_ns = busy * 1e9;
  };
  double first = 0, second = 0;
  std::thread other(reader, KompByte, &second);
  reader(KasaByte, &first);
  other.join();
  screen_renderer_stop();
  return (first + second) / static_cast<double>(2 * reads * per_read);
}

void print_paced(int64_t only_per_read) {
  constexpr double kSeconds = 2;
  std::printf("time per byte of a reader, append and wake-up, hexadecimal rows, two readers at once each reading every 1 ms "
              "(median of 5 runs of %g s)\n", kSeconds);
  std::printf("%14s %18s\n", "bytes a read", "ns/B a reader");
  for (int64_t per_read : {16, 256, 1200}) {
    if (only_per_read != 0 && per_read != only_per_read) continue;
    double runs[5];
    for (double& run : runs) run = paced_ns_per_byte(per_read, kSeconds);
    std::sort(runs, runs + 5);
    std::printf("%14lld %18.1f\n", static_cast<long long>(per_read), runs[2]);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
    path_setup(std::atoi(argv[2]));
    path_run(KasaByte, std::atoll(argv[3]), std::atoll(argv[4]));
    screen_renderer_stop();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--paced") == 0) {
    print_paced(argc == 3 ? std::atoll(argv[2]) : 0);
    return 0;
  }
  print_counts(argv[0]);
  print_times();
  print_paced(0);
  return 0;
}
