/*
 * Starts programs with posix_spawn, follows them through their output or the files they leave, and
 * writes the settings and scripts they are given. A caller keeps the pid from the start and hands
 * it to the waits, which poll until a steady-clock deadline. Those that watch a pid only look at
 * it, so program_wait_exit can still collect its status. Text read so far stays in the caller's
 * `seen`, which lets read_until_line and linesim_written follow each other on one descriptor.
 * Settings and listings are named relative to the current folder.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/journal.h"
#include "support/journal_files.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The name part of "NAME=value", '=' included.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

}  // namespace

pid_t program_start(const std::vector<std::string>& args, int stdout_fd, int stderr_fd,
                    const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not carry close-on-exec, so a pipe end opened with that flag still
  // reaches the program.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  std::vector<char*> argv;
  // The pointers borrow the caller's strings, which stay alive until posix_spawn has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& entry : environment) {
      const std::string name = name_of(entry);
      // The name is compared with its '=', so an entry for "PATH=" drops the inherited PATH but
      // not a variable such as PATHEXT.
      replaced = replaced || std::strncmp(*e, name.c_str(), name.size()) == 0;
    }
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  // The error is the return value, not errno. argv[0] is taken as a path, with no search through
  // PATH, and `args` must not be empty.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(error, 0) << args[0];
  return error == 0 ? pid : -1;
}

pid_t program_start_raised(const std::vector<std::string>& args, int stdout_fd, int stderr_fd,
                           const std::vector<std::string>& environment) {
  // A child takes the nice value of the thread that starts it; this thread's own is put back after.
  errno = 0;
  // -1 is also a valid nice value, so only errno, cleared before the call, tells a failure.
  const int own = getpriority(PRIO_PROCESS, 0);
  // Nothing is raised when the own level could not be read, as it could not be put back.
  const bool raised = errno == 0 && setpriority(PRIO_PROCESS, 0, -20) == 0;
  const pid_t pid = program_start(args, stdout_fd, stderr_fd, environment);
  if (raised) setpriority(PRIO_PROCESS, 0, own);
  return pid;
}

int program_wait_exit(pid_t pid, std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    int status = 0;
    // An end by signal is told as a shell does: SIGKILL, signal 9, gives 137.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught, so the blocking wait that follows comes to an end and leaves no
  // zombie.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

namespace {

// Adds what `fd` gives within 50 ms to `seen`; false once the output has ended.
bool read_some(int fd, std::string& seen) {
  pollfd p{fd, POLLIN, 0};
  // A timeout or an interrupted poll counts as "nothing yet", which takes the caller back to its
  // deadline check.
  if (poll(&p, 1, 50) <= 0) return true;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  seen.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

bool read_until_line(int fd, std::string& seen, const std::string& want, std::chrono::seconds deadline,
                     pid_t watched) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    if (watched > 0) {
      siginfo_t info{};
      // WNOWAIT leaves the ended program to be reaped later. waitid also returns 0 while the
      // program still runs, and the zeroed si_pid then tells the two apart.
      if (waitid(P_PID, static_cast<id_t>(watched), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == watched)
        return false;
    }
    // The added line ends make only a whole line match: "played" is found in "ready\nplayed\n",
    // but not in "replayed\n" or before its own line end has come.
    if (("\n" + seen).find("\n" + want + "\n") != std::string::npos) return true;
    if (!read_some(fd, seen)) return false;
  }
  return false;
}

// O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_CLOEXEC keeps
// this hold out of the programs started later.
int hold_device_end(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

bool linesim_written(int fd, std::string& seen, uint64_t written[2], std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    int found = 0;
    for (int line = 1; line <= 2; ++line) {
      const std::string key = "\nwritten line=" + std::to_string(line) + " bytes=";
      const size_t at = ("\n" + seen).find(key);
      // `at` counts in the text with a line end put before it, one ahead of `seen`, hence the -1.
      // For "written line=1 bytes=42\n" the key has 22 characters and the number starts at 0 + 22
      // - 1 = 21. Without the closing line end the number may be cut short, so it is not parsed
      // yet.
      const size_t end = at == std::string::npos ? at : seen.find('\n', at + key.size() - 1);
      if (end == std::string::npos) break;
      written[line - 1] = std::stoull(seen.substr(at + key.size() - 1, end - (at + key.size() - 1)));
      ++found;
    }
    if (found == 2) return true;
    // The deadline is checked after the search, so lines already in `seen` count even when no time
    // is left.
    if (Clock::now() >= until || !read_some(fd, seen)) return false;
  }
}

namespace {

// Calls `visit` with the name and the file's state of each listing in the current folder: the LOGS from the
// highest number down, then FALDOVA.log.
template <typename Visit>
void each_listing(Visit visit) {
  for (int n = 30; n >= -1; --n) {
    char name[32];
    // 5 gives LOGS/FALDOVA.005; -1 gives FALDOVA.log, whose format leaves the number unused.
    std::snprintf(name, sizeof name, n < 0 ? "FALDOVA.log" : "LOGS/FALDOVA.%03d", n);
    struct stat info;
    if (stat(name, &info) == 0) visit(name, info);
  }
}

}  // namespace

std::set<ino_t> listings_before() {
  std::set<ino_t> inodes;
  each_listing([&](const char*, const struct stat& info) { inodes.insert(info.st_ino); });
  return inodes;
}

bool wait_captured(const uint64_t want[2], const std::set<ino_t>& earlier, std::chrono::seconds deadline,
                   pid_t watched) {
  // A listing, once in place, does not change (the rotation moves it under another name): each file is read
  // once.
  std::map<std::pair<ino_t, off_t>, ListingBytes> listings;
  std::vector<CaptureRecord> records(kCaptureCapacity);
  std::vector<uint8_t> block;
  const auto until = Clock::now() + deadline;
  for (;;) {
    // Both counts start again each round, because the journal files are read anew; only the
    // listings' counts are kept.
    uint64_t got[2] = {0, 0};
    each_listing([&](const char* name, const struct stat& info) {
      if (earlier.count(info.st_ino) != 0) return;
      // Inode and size, not the name, identify a listing, so one that was rotated meanwhile is not
      // read again.
      const std::pair<ino_t, off_t> file = {info.st_ino, info.st_size};
      auto known = listings.find(file);
      if (known == listings.end()) known = listings.emplace(file, listing_bytes(read_file_bytes(name))).first;
      got[0] += known->second.kasa.size();
      got[1] += known->second.komp.size();
    });
    for (const std::string& name : journal_files()) {
      const std::string bytes = read_file_bytes(name);
      const JournalRead read = journal_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                              records.data(), kCaptureCapacity, block);
      for (int32_t i = 0; i < read.records; ++i) {
        if (records[i].kind == KasaByte) ++got[0];
        if (records[i].kind == KompByte) ++got[1];
      }
    }
    // Equal, not more: while a full store's listing is being put in place its journal file may still be
    // there, and its records are then counted twice.
    if (got[0] == want[0] && got[1] == want[1]) return true;
    // Checked after the counts, as is `watched`: a program that ended with everything captured
    // still gives true.
    if (Clock::now() >= until) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(watched), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == watched) {
      return false;
    }
    // The journal's writer takes the new records a few times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool wait_drained(int fd, std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  int quiet = 0;
  while (Clock::now() < until && quiet < 20) {
    int pending = 0;
    // A waiting byte or a failed ioctl starts the count over. Twenty empty looks in a row, 5 ms
    // apart, are needed, so success takes about 100 ms at least.
    quiet = ioctl(fd, FIONREAD, &pending) == 0 && pending == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return quiet >= 20;
}

void write_setup_dat(const char* port1, const char* port2) {
  Settings stored;
  settings_defaults(stored);
  // A name longer than its field is cut to fit, terminator included.
  std::snprintf(stored.port1_name, sizeof stored.port1_name, "%s", port1);
  std::snprintf(stored.port2_name, sizeof stored.port2_name, "%s", port2);
  write_setup_dat(stored);
}

void write_setup_dat(const Settings& stored) {
  uint8_t image[kSettingsFileSize];
  settings_to_image(stored, image);
  // The length is passed along, so zero bytes in the image do not end the string.
  write_file_bytes("setup.dat", std::string(reinterpret_cast<char*>(image), sizeof image));
}

void write_traffic_script(const std::string& path, int events, unsigned seed, std::string sent[2]) {
  std::ofstream script(path);
  std::mt19937 random(seed);
  for (int event = 0; event < events; ++event) {
    const int line = static_cast<int>(random() % 2);
    // The remainder ends at 1499, so the gap is 200 to 1699 us; lines count from 1 in the script
    // and from 0 in `sent`.
    script << 200 + random() % 1500 << ' ' << line + 1;
    const int n = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < n; ++i) {
      // Event 3, byte 2 and a draw of 1 give 21 + 62 + 1 = 84, written as " 54".
      const auto byte = static_cast<uint8_t>((event * 7 + i * 31 + static_cast<int>(random() % 3)) & 0xFF);
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", byte);
      script << hex;
      // Bytes are added to what `sent` holds, so the caller starts with empty strings.
      sent[line].push_back(static_cast<char>(byte));
    }
    script << '\n';
  }
}

std::vector<PacedBurst> write_paced_script(const std::string& path, int bursts, unsigned seed) {
  // The stream closes on return, so the script is complete before the caller can start linesim on
  // it.
  std::ofstream script(path);
  std::mt19937 random(seed);
  std::vector<PacedBurst> played;
  for (int burst = 0; burst < bursts; ++burst) {
    // A braced list is evaluated from left to right, so line and gap take their draws in a fixed
    // order and a seed repeats its script.
    PacedBurst b{1 + static_cast<int>(random() % 2), {}, static_cast<int32_t>(15000 + random() % 30000)};
    script << b.gap_us << ' ' << b.line;
    const int n = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) {
      const auto byte = static_cast<uint8_t>(random() & 0xFF);
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", byte);
      script << hex;
      b.bytes.push_back(static_cast<char>(byte));
    }
    script << '\n';
    played.push_back(b);
  }
  return played;
}
