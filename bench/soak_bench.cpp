// The soak: the built program (its window on Qt's offscreen platform) watching two linesim lines that carry
// a byte pattern both ways (Kasa on line 1, Komputer on line 2) for a long time, so that the store fills and
// is spilled several times. The program's memory (RSS) and CPU are sampled while it runs; after SIGTERM has
// run its close sequence, the listings in LOGS/ (oldest first) and FALDOVA.log are read back and every byte
// the lines carried must be found there, in order. Figures only; the exit status says whether a byte was
// missing (1) or the run could not be made (2).
//
// Usage: bench_soak [--short] [--seconds S] [--rate BYTES_PER_S]
//   default: an hour at 960 bytes a second on each line (9600 baud, 8N1): a store fills about every nine
//   minutes. --short: 20 s at 100,000 bytes a second, four stores, for a quick run.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_load.h"
#include "config/settings.h"
#include "support/listing_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
  double t;
  double rss_mb;
  double cpu_s;  // user + system since the program started
};

bool sample(pid_t pid, double t, Sample* out) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double rss_kb = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::atof(line.c_str() + 6);
  }
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  *out = {t, rss_kb / 1024, static_cast<double>(utime + stime) / ticks};
  return true;
}


// Waits until the program has read every byte its lines hold (their device ends, opened here beside it,
// report nothing unread for a while), or a few seconds have passed.
void wait_drained(const std::vector<std::string>& devices) {
  std::vector<int> fds;
  for (const std::string& d : devices) fds.push_back(open(d.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  int quiet = 0;
  for (int round = 0; round < 1000 && quiet < 40; ++round) {
    bool empty = true;
    for (int fd : fds) {
      int pending = 0;
      if (fd < 0 || ioctl(fd, FIONREAD, &pending) != 0 || pending != 0) empty = false;
    }
    quiet = empty ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// The listings of the run, oldest first: LOGS/FALDOVA.nnn from the highest number down, then FALDOVA.log.
std::vector<fs::path> listings_in_order() {
  std::map<int, fs::path, std::greater<int>> logs;
  if (fs::is_directory("LOGS")) {
    for (const auto& e : fs::directory_iterator("LOGS")) {
      const std::string name = e.path().filename().string();
      if (name.rfind("FALDOVA.", 0) == 0) logs[std::atoi(name.c_str() + 8)] = e.path();
    }
  }
  std::vector<fs::path> order;
  for (const auto& [number, path] : logs) order.push_back(path);
  if (fs::exists("FALDOVA.log")) order.push_back("FALDOVA.log");
  return order;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How much of `found` is the pattern 00 01 .. FF from its start, and whether it is all of it.
uint64_t pattern_prefix(const std::string& found) {
  uint64_t i = 0;
  while (i < found.size() && static_cast<uint8_t>(found[i]) == static_cast<uint8_t>(i & 0xFF)) ++i;
  return i;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3600;
  double rate = 960;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      seconds = 20;
      rate = 100000;
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--rate" && i + 1 < argc) {
      rate = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_soak [--short] [--seconds S] [--rate BYTES_PER_S]\n");
      return 2;
    }
  }

  std::string folder = (fs::temp_directory_path() / "kasamon-soak-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 2;
  fs::current_path(folder);
  Settings s;
  settings_defaults(s);
  std::strcpy(s.port1_name, "COM1");  // the links linesim makes in this folder
  std::strcpy(s.port2_name, "COM2");
  uint8_t image[kSettingsFileSize];
  settings_to_image(s, image);
  std::ofstream("setup.dat", std::ios::binary).write(reinterpret_cast<const char*>(image), sizeof image);

  char arguments[512];
  std::snprintf(arguments, sizeof arguments, "--folder %s --count 2 --rate %.0f --duration %.0f --wait-open",
                folder.c_str(), rate, seconds);
  LinesimRun lines;
  if (!linesim_begin(&lines, arguments) || lines.devices.size() != 2) {
    std::fprintf(stderr, "bench_soak: linesim did not make its lines\n");
    return 2;
  }
  const pid_t monitor = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
  if (monitor < 0) {
    std::fprintf(stderr, "bench_soak: %s did not start\n", KASAMON_PROGRAM);
    return 2;
  }
  std::printf("soak: %.0f s at %.0f bytes a second on each of 2 lines, in %s\n", seconds, rate, folder.c_str());
  std::printf("%8s %8s %8s %10s\n", "t_s", "rss_MB", "cpu_%", "listings");

  // linesim's "played" comes once the traffic is over; meanwhile a sampler thread reads the program's figures.
  std::vector<Sample> samples;
  std::atomic<bool> played{false};
  const double start = seconds_now();
  const double every = seconds > 600 ? 60 : 2;
  std::thread sampler([&] {
    double next = 0;
    while (!played.load()) {
      Sample now;
      if (sample(monitor, seconds_now() - start, &now)) {
        const double cpu = samples.empty() ? 0 : (now.cpu_s - samples.back().cpu_s) / (now.t - samples.back().t) * 100;
        samples.push_back(now);
        if (now.t >= next) {
          std::printf("%8.0f %8.1f %8.1f %10zu\n", now.t, now.rss_mb, cpu, listings_in_order().size());
          std::fflush(stdout);
          next += every;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  linesim_wait(&lines, "played");
  played.store(true);
  sampler.join();
  wait_drained(lines.devices);
  Sample last{};
  sample(monitor, seconds_now() - start, &last);
  kill(monitor, SIGTERM);
  int status = 0;
  waitpid(monitor, &status, 0);
  linesim_end(&lines);

  const std::vector<fs::path> listings = listings_in_order();
  std::string kasa, komp;
  for (const fs::path& p : listings) {
    const ListingBytes b = listing_bytes(read_all(p));
    kasa += b.kasa;
    komp += b.komp;
  }
  double peak_rss = 0, cpu_mean = 0;
  for (const Sample& x : samples) peak_rss = std::max(peak_rss, x.rss_mb);
  if (!samples.empty() && last.t > samples.front().t) cpu_mean = (last.cpu_s - samples.front().cpu_s) / (last.t - samples.front().t) * 100;
  const uint64_t each = lines.written / 2;
  const uint64_t kasa_in_order = pattern_prefix(kasa), komp_in_order = pattern_prefix(komp);
  std::printf("monitor exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  std::printf("lines: offered %llu, written %llu, refused %llu (both lines)\n", lines.offered, lines.written,
              lines.refused);
  std::printf("listings: %zu (LOGS and FALDOVA.log); stores spilled: %zu\n", listings.size(),
              listings.empty() ? 0 : listings.size() - 1);
  std::printf("Kasa: %zu bytes listed, %llu in order of %llu carried\n", kasa.size(),
              static_cast<unsigned long long>(kasa_in_order), static_cast<unsigned long long>(each));
  std::printf("Komputer: %zu bytes listed, %llu in order of %llu carried\n", komp.size(),
              static_cast<unsigned long long>(komp_in_order), static_cast<unsigned long long>(each));
  std::printf("RSS peak %.1f MB, last %.1f MB; CPU %.2f%% of a core on average\n", peak_rss, last.rss_mb, cpu_mean);
  const bool whole = lines.refused == 0 && kasa.size() == each && komp.size() == each && kasa_in_order == each &&
                     komp_in_order == each;
  std::printf("%s\n", whole ? "every byte the lines carried is in the listings, in order" : "BYTES MISSING");
  fs::current_path(fs::temp_directory_path());
  if (whole) fs::remove_all(folder);
  return whole ? 0 : 1;
}
