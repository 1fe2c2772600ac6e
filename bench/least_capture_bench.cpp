// The least CPU a capture of two lines can take, beside the peer reader on the same load: a loop that does
// nothing but wait for the lines, read what they hold and read the clock once a wake-up (the bytes kept in
// memory, nothing rendered, journaled or listed), in one thread waiting for both lines in one poll and in two
// threads each waiting for its own line (as the port readers do), and jpnevulator (peer_load.h). A program that
// stamps every byte as it arrives is woken for every byte, or every pair of bytes that arrive together, and
// cannot take less than the first loop. Each repeat runs the three in turn on linesim's lines at 2 x 9600 baud
// (960 bytes a second a line, one byte at a time) and at 2 x 1.2 MB/s; the medians follow.
//
//   bench_least_capture [seconds a rate, default 8] [repeats, default 3]
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "capture_load.h"
#include "peer_load.h"

namespace {

constexpr double kRates[] = {960, 1200000};
const char* const kRateNames[] = {"2 x 9600 baud", "2 x 1.2 MB/s"};

std::atomic<uint64_t> bytes_read{0};
uint64_t bytes_read_count() { return bytes_read.load(); }

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits for the lines `fds` (and `stop`), reads what each holds and reads the clock at every wake-up, until
// `stop` is readable; the CPU it spent into `cpu`.
void wait_and_read(std::vector<int> fds, int stop, double* cpu) {
  const double start = thread_cpu_seconds();
  std::vector<pollfd> watch;
  for (int fd : fds) watch.push_back({fd, POLLIN, 0});
  watch.push_back({stop, POLLIN, 0});
  static thread_local uint8_t kept[1 << 20];
  size_t at = 0;
  uint8_t buffer[16384];
  int64_t last_us = 0;
  for (;;) {
    if (poll(watch.data(), watch.size(), -1) < 0) continue;
    if (watch.back().revents != 0) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t us = now.tv_sec * 1000000 + now.tv_nsec / 1000;
    kept[at++ % sizeof kept] = static_cast<uint8_t>(us - last_us);  // the gap, kept as a stamp would be
    last_us = us;
    for (size_t i = 0; i + 1 < watch.size(); ++i) {
      if ((watch[i].revents & POLLIN) == 0) continue;
      const ssize_t n = read(watch[i].fd, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t k = 0; k < n; ++k) kept[at++ % sizeof kept] = buffer[k];
      bytes_read.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
  }
  *cpu = thread_cpu_seconds() - start;
}

int open_raw(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios line;
  if (fd >= 0 && tcgetattr(fd, &line) == 0) {
    cfmakeraw(&line);
    tcsetattr(fd, TCSANOW, &line);
  }
  return fd;
}

// The loop on both lines at `rate` for `seconds`, in one thread or one for each line: its share of a core.
double loop_share(double rate, double seconds, bool one_thread) {
  LinesimRun run;
  if (!linesim_begin(&run, linesim_rate_arguments(rate, seconds)) || run.devices.size() != 2) {
    if (run.out != nullptr) pclose(run.out);
    return -1;
  }
  const int lines[2] = {open_raw(run.devices[0]), open_raw(run.devices[1])};
  const int stop = eventfd(0, EFD_CLOEXEC);
  bytes_read = 0;
  double cpu[2] = {0, 0};
  const double wall_before = seconds_now();
  std::vector<std::thread> threads;
  if (one_thread) {
    threads.emplace_back(wait_and_read, std::vector<int>{lines[0], lines[1]}, stop, &cpu[0]);
  } else {
    for (int i = 0; i < 2; ++i) threads.emplace_back(wait_and_read, std::vector<int>{lines[i]}, stop, &cpu[i]);
  }
  linesim_wait(&run, "played");
  wait_settles(bytes_read_count);
  const double wall = seconds_now() - wall_before - kSettleSeconds;
  const uint64_t one = 1;
  if (write(stop, &one, sizeof one) != sizeof one) std::fprintf(stderr, "the loops could not be stopped\n");
  for (std::thread& t : threads) t.join();
  close(lines[0]);
  close(lines[1]);
  close(stop);
  linesim_end(&run);
  if (bytes_read.load() != run.written) {
    std::fprintf(stderr, "the loop read %llu of %llu bytes\n", static_cast<unsigned long long>(bytes_read.load()),
                 run.written);
  }
  return wall > 0 ? (cpu[0] + cpu[1]) / wall : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  std::printf("the peer: %s\n", peer_command());
  std::printf("%-36s %12s %12s %12s %10s %10s\n", "% of a core", "one thread", "two threads", "jpnevulator",
              "one/peer", "two/peer");
  std::vector<double> shares[2][3];
  for (int r = 0; r < repeats; ++r) {
    for (int i = 0; i < 2; ++i) {
      const double one = loop_share(kRates[i], seconds, true);
      const double two = loop_share(kRates[i], seconds, false);
      long rss_kb = 0;
      const RateFigures peer = peer_rate(kRates[i], seconds, &rss_kb);
      const double p = peer.core_share();
      std::printf("%-36s %12.2f %12.2f %12.2f %10.2f %10.2f\n", kRateNames[i], 100 * one, 100 * two, 100 * p,
                  p > 0 ? one / p : 0, p > 0 ? two / p : 0);
      shares[i][0].push_back(one);
      shares[i][1].push_back(two);
      shares[i][2].push_back(p);
    }
  }
  std::printf("medians over %d repeats\n", repeats);
  for (int i = 0; i < 2; ++i) {
    const double one = median(shares[i][0]), two = median(shares[i][1]), p = median(shares[i][2]);
    std::printf("%-36s %12.2f %12.2f %12.2f %10.2f %10.2f\n", kRateNames[i], 100 * one, 100 * two, 100 * p,
                p > 0 ? one / p : 0, p > 0 ? two / p : 0);
  }
  return 0;
}
