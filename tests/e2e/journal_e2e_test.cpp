// The built program killed (SIGKILL) while traffic flows on linesim's lines, then started again in the same
// folder: every byte received more than a second before the kill is in the listings, in order, and nothing
// that was not received.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "listing/journal.h"
#include "support/listing_bytes.h"
#include "support/pty_pair.h"
#include "support/small_disk.h"
#include "support/program_run.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The script: nothing for `lead_ms` (the program starts meanwhile), then phase A (`a_bytes` a line, in 32-byte
// writes `a_step_us` apart, the lines alternating), a silence of `gap_ms`, then phase B (`b_bytes` a line at
// 40 KB/s a line), which is still playing when the program is killed. `sent` gets each line's A and B bytes.
void write_phases(const std::string& path, int lead_ms, int a_bytes, int a_step_us, int gap_ms, int b_bytes,
                  std::string sent[2]) {
  std::ofstream script(path);
  int64_t delay_us = int64_t{lead_ms} * 1000;
  auto phase = [&](int bytes, int step_us, int seed) {
    for (int at = 0; at < bytes; at += 32) {
      for (int line = 0; line < 2; ++line) {
        script << delay_us << ' ' << line + 1;
        delay_us = step_us / 2;
        for (int i = at; i < at + 32 && i < bytes; ++i) {
          const auto byte = static_cast<uint8_t>((i * 7 + line * 101 + seed) & 0xFF);
          char hex[4];
          std::snprintf(hex, sizeof hex, " %02X", byte);
          script << hex;
          sent[line].push_back(static_cast<char>(byte));
        }
        script << '\n';
      }
    }
  };
  phase(a_bytes, a_step_us, 0);
  delay_us += int64_t{gap_ms} * 1000;
  phase(b_bytes, 800, 55);
}

std::set<std::string> journal_files() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().extension() == ".jrn") names.insert(entry.path().filename().string());
  }
  return names;
}

// Waits until the program `pid` holds the devices the links name open.
bool wait_ports_open(pid_t pid, const char* const links[2], std::chrono::seconds deadline) {
  std::set<std::string> wanted;
  for (int i = 0; i < 2; ++i) wanted.insert(fs::canonical(links[i]).string());
  const auto until = Clock::now() + deadline;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  while (Clock::now() < until) {
    std::set<std::string> open;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (!error) open.insert(target.string());
    }
    if (std::includes(open.begin(), open.end(), wanted.begin(), wanted.end())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// linesim on the lines ./kasa and ./komp (named so in setup.dat) playing script.txt once both device ends
// are open; `out` is its output, read up to "ready". linesim -1 when it could not be started.
struct Played {
  pid_t linesim = -1;
  int out = -1;
  std::string said;
};
Played play_script() {
  write_setup_dat("./kasa", "./komp");
  Played played;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return played;
  played.linesim = program_start({LINESIM_PROGRAM, "--link", "./kasa", "--link", "./komp", "--script",
                                  "script.txt", "--wait-open"},
                                 out[1]);
  close(out[1]);
  played.out = out[0];
  if (!read_until_line(played.out, played.said, "ready", std::chrono::seconds(30))) played.linesim = -1;
  return played;
}

// Once the program `kasamon` has both ports open, the test holds their device ends too, into `held`, and
// the traffic starts (linesim waits for every device end).
void hold_lines(pid_t kasamon, int held[2]) {
  const char* const links[2] = {"./kasa", "./komp"};
  EXPECT_TRUE(wait_ports_open(kasamon, links, std::chrono::seconds(60)));
  held[0] = hold_device_end("./kasa");
  held[1] = hold_device_end("./komp");
}

// Waits until nothing of `left` (what an ended run left in the folder) is there any more and the new run has
// made its own journal (its stop signals are watched by then); false at the deadline.
bool wait_left_listed(const std::set<std::string>& left) {
  auto listed = [&left] {
    for (const std::string& name : left) {
      if (fs::exists(name)) return false;
    }
    for (const std::string& name : journal_files()) {
      if (left.count(name) == 0) return true;
    }
    return false;
  };
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!listed() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return listed();
}

// The folder's listings hold what each line carried, in order, once and nothing else: all of it with
// `whole`, else at least its first `at_least` bytes (those received a second before a kill).
void expect_listed_in_order(const std::string sent[2], size_t at_least, bool whole) {
  std::string got[2];
  int odd_lines = 0;
  listed_bytes(got, &odd_lines);
  EXPECT_EQ(odd_lines, 0);
  for (int line = 0; line < 2; ++line) {
    SCOPED_TRACE(line == 0 ? "Kasa" : "Komputer");
    if (whole) {
      EXPECT_TRUE(got[line] == sent[line]) << got[line].size() << " bytes listed of " << sent[line].size();
      continue;
    }
    EXPECT_GE(got[line].size(), at_least) << "every byte read a second before the kill";
    EXPECT_TRUE(sent[line].compare(0, got[line].size(), got[line]) == 0 && got[line].size() <= sent[line].size())
        << "the listings hold what the line carried, in order, once (" << got[line].size() << " bytes listed)";
  }
}

class JournalEndToEnd : public TempFolderTest {};

TEST_F(JournalEndToEnd, KilledMidTrafficTheNextStartListsEveryByteReceivedASecondBefore) {
  const struct {
    const char* name;
    int a_bytes;     // a line's bytes that are all received more than a second before the kill
    int a_step_us;
    int kill_ms;     // the kill this long after A has been read, in B (or, without A, after B has begun)
  } cases[] = {
      {"before the first flush", 0, 0, 100},
      {"in the middle of a block", 4000, 3200, 1300},
      {"after the store's limit was passed", 640000, 64, 1300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    std::string sent[2];
    constexpr int kLeadMs = 300;
    constexpr int kGapMs = 1000;
    write_phases("script.txt", kLeadMs, c.a_bytes, c.a_step_us, kGapMs, 200000, sent);
    Played played = play_script();
    ASSERT_GT(played.linesim, 0) << played.said;
    const pid_t kasamon = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(kasamon, 0);
    int held[2];
    hold_lines(kasamon, held);
    const auto started = Clock::now();
    if (c.a_bytes > 0) {
      // Phase A is played and every byte of it read: the lines carry nothing more until B.
      const int a_ms = c.a_bytes / 32 * c.a_step_us / 1000;
      std::this_thread::sleep_until(started + std::chrono::milliseconds(kLeadMs + a_ms));
      EXPECT_TRUE(wait_drained(held[0], std::chrono::seconds(30)));
      EXPECT_TRUE(wait_drained(held[1], std::chrono::seconds(30)));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.kill_ms));
    } else {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(kLeadMs + kGapMs + c.kill_ms));
    }
    kill(kasamon, SIGKILL);
    EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(30)), 128 + SIGKILL);
    kill(played.linesim, SIGTERM);
    close(held[0]);
    close(held[1]);
    program_wait_exit(played.linesim, std::chrono::seconds(30));
    close(played.out);
    const std::set<std::string> left = journal_files();
    EXPECT_FALSE(left.empty()) << "the killed run's journal";

    // The next start turns the journal into listings before anything else; its own close follows.
    const pid_t again = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(again, 0);
    EXPECT_TRUE(wait_left_listed(left));
    kill(again, SIGTERM);
    EXPECT_EQ(program_wait_exit(again, std::chrono::seconds(60)), 0);
    EXPECT_TRUE(journal_files().empty()) << "a normal close leaves no journal";
    expect_listed_in_order(sent, static_cast<size_t>(c.a_bytes), false);
  }
}

// The name of a listing in the making (FALDOVA-nnnnnn.tmp) in the folder, "" when there is none.
std::string listing_in_the_making() {
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 18 && name.rfind("FALDOVA-", 0) == 0 && entry.path().extension() == ".tmp") return name;
  }
  return "";
}

// Waits up to `deadline` for a listing in the making to appear; true once one has.
bool wait_listing_in_the_making(std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    if (!listing_in_the_making().empty()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Whether the program `pid` holds a lock on a file (its folder's).
bool holds_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access;
    long holder = 0;
    fields >> number >> kind >> mode >> access >> holder;
    if (kind == "FLOCK" && holder == pid) return true;
  }
  return false;
}

// `kasamon --headless` started in the folder; `err` its standard error's file.
pid_t start_headless(const fs::path& err) {
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int said = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = program_start({KASAMON_PROGRAM, "--headless"}, out, said);
  close(out);
  close(said);
  return pid;
}

// A second program started in the folder of one that captures, closes or lists touches nothing there and
// ends at once; however the first then ends (a kill at any moment, a close) and a new start lists what it
// left, every byte received more than a second before the end is listed, in order, exactly once.
TEST_F(JournalEndToEnd, SecondProgramInTheFolderTouchesNothingAndEveryByteIsListedOnce) {
  enum class End { Kill, Close, KillWhileListing, KillWhileClosing };
  const struct {
    const char* name;
    int a_bytes;       // a line's bytes of phase A, all read before the second program starts
    int a_step_us;
    bool in_close;     // the second program starts once the first has been asked to close
    End end;
  } cases[] = {
      {"while it captures, then a kill", 4000, 3200, false, End::Kill},
      {"while it captures, then a close", 4000, 3200, false, End::Close},
      {"while it closes with a store's listing to write", 640000, 64, true, End::Close},
      {"while its lister lists a full store, then a kill then", 640000, 64, false, End::KillWhileListing},
      {"while it closes, then a kill while a listing is written", 640000, 64, true, End::KillWhileClosing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    std::string sent[2];
    constexpr int kLeadMs = 300;
    const bool closes = c.end == End::Close || c.end == End::KillWhileClosing;
    write_phases("script.txt", kLeadMs, c.a_bytes, c.a_step_us, 1000, closes ? 0 : 200000, sent);
    Played played = play_script();
    ASSERT_GT(played.linesim, 0) << played.said;
    const std::string setup = read_file_bytes("setup.dat");
    const pid_t first = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(first, 0);
    int held[2];
    hold_lines(first, held);
    const auto started = Clock::now();
    std::this_thread::sleep_until(started + std::chrono::milliseconds(kLeadMs + c.a_bytes / 32 * c.a_step_us / 1000));
    EXPECT_TRUE(wait_drained(held[0], std::chrono::seconds(30)));
    EXPECT_TRUE(wait_drained(held[1], std::chrono::seconds(30)));
    if (c.in_close) {
      // Caught in its close, while it makes a listing, and held there while the second program starts.
      kill(first, SIGTERM);
      EXPECT_TRUE(wait_listing_in_the_making(std::chrono::seconds(30)));
      kill(first, SIGSTOP);
      EXPECT_TRUE(holds_a_lock(first));
    }

    const pid_t second = start_headless("second.txt");
    ASSERT_GT(second, 0);
    EXPECT_EQ(program_wait_exit(second, std::chrono::seconds(30)), 1);
    EXPECT_NE(read_file_bytes("second.txt").find("jest uzywany przez inny kasamon"), std::string::npos)
        << read_file_bytes("second.txt");
    if (!c.in_close) {
      EXPECT_EQ(read_file_bytes("setup.dat"), setup) << "the second program wrote nothing";
    }

    if (c.in_close) kill(first, SIGCONT);
    switch (c.end) {
      case End::Kill:
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        kill(first, SIGKILL);
        break;
      case End::KillWhileListing:
        // At the moment a listing is being made, when the machine lets the test see it.
        wait_listing_in_the_making(std::chrono::seconds(30));
        kill(first, SIGKILL);
        break;
      case End::KillWhileClosing:
        kill(first, SIGKILL);  // it was making a listing when it was held
        break;
      case End::Close:
        if (!c.in_close) kill(first, SIGTERM);
        break;
    }
    const int status = program_wait_exit(first, std::chrono::seconds(60));
    EXPECT_EQ(status, c.end == End::Close ? 0 : 128 + SIGKILL);
    kill(played.linesim, SIGTERM);
    close(held[0]);
    close(held[1]);
    program_wait_exit(played.linesim, std::chrono::seconds(30));
    close(played.out);

    // A new start lists what the first left, and closes.
    std::set<std::string> left = journal_files();
    if (!listing_in_the_making().empty()) left.insert(listing_in_the_making());
    const pid_t again = start_headless("again.txt");
    ASSERT_GT(again, 0);
    EXPECT_TRUE(wait_left_listed(left));
    kill(again, SIGTERM);
    EXPECT_EQ(program_wait_exit(again, std::chrono::seconds(60)), 0);
    EXPECT_TRUE(journal_files().empty()) << "every journal went with its listing";
    EXPECT_EQ(listing_in_the_making(), "");
    expect_listed_in_order(sent, static_cast<size_t>(c.a_bytes), closes);
  }
}

// The most memory the program `pid` has held (its peak resident set), in kilobytes; -1 when not known.
long peak_memory_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word != "VmHWM:") continue;
    long kb = -1;
    status >> kb;
    return kb;
  }
  return -1;
}

// A journal far larger than a store's can be (a good block, then 3 GB the file system holds as a hole) is
// recovered in bounded memory: its good part listed, the file kept aside, a line shown while it is read.
TEST_F(JournalEndToEnd, HugeJournalIsRecoveredInBoundedMemory) {
  write_setup_dat("./nothing1", "./nothing2");
  std::string good(kJournalHeader, '\0');
  journal_header_encode(0, reinterpret_cast<uint8_t*>(good.data()));
  CaptureRecord records[64];
  for (int i = 0; i < 64; ++i) records[i] = {KasaByte, static_cast<uint8_t>(0x30 + i % 10), 0, 1000};
  std::vector<uint8_t> block(journal_block_bound(64));
  const size_t size = journal_block_encode(records, 64, {true, 9600, 8, 'N', 1}, block.data());
  good.append(reinterpret_cast<const char*>(block.data()), size);
  write_file_bytes("FALDOVA-000000.jrn", good);
  fs::resize_file("FALDOVA-000000.jrn", 3ULL << 30);

  const fs::path out = folder_ / "out.txt";
  const int said = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t kasamon = program_start({KASAMON_PROGRAM, "--headless"}, said);
  close(said);
  ASSERT_GT(kasamon, 0);
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (!fs::exists("FALDOVA-000.bad") && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists("FALDOVA-000.bad")) << "kept aside";
  const long peak = peak_memory_kb(kasamon);
  kill(kasamon, SIGTERM);
  EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 1024L * 1024) << "a gigabyte at most, for a file of three";
  EXPECT_EQ(listing_bytes(read_file_bytes("FALDOVA.log")).kasa.size(), 64u);
  EXPECT_EQ(fs::file_size("FALDOVA-000.bad"), 3ULL << 30) << "kept as it was";
  EXPECT_NE(read_file_bytes(out).find("Odzyskiwanie dziennika FALDOVA-000000.jrn (3072 MB)"), std::string::npos)
      << read_file_bytes(out);
}

// The X server the window is on goes away while the lines carry traffic: the toolkit ends the process, the
// close sequence runs on the way out, and the listing holds every byte read before.
TEST_F(JournalEndToEnd, DisplayLostWhileCapturingLeavesAListingOfEveryByte) {
  if (!fs::exists(XVFB_PROGRAM)) GTEST_SKIP() << "no Xvfb here";
  int display_out[2];
  ASSERT_EQ(pipe2(display_out, O_CLOEXEC), 0);
  const pid_t x_server = program_start({XVFB_PROGRAM, "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten",
                                        "tcp"},
                                       display_out[1], open("/dev/null", O_WRONLY | O_CLOEXEC));
  close(display_out[1]);
  ASSERT_GT(x_server, 0);
  std::string display;
  char c;
  while (read(display_out[0], &c, 1) == 1 && c != '\n') display.push_back(c);
  close(display_out[0]);
  ASSERT_FALSE(display.empty()) << "Xvfb gave no display";

  std::string sent[2];
  write_phases("script.txt", 300, 6000, 3200, 0, 0, sent);
  Played played = play_script();
  ASSERT_GT(played.linesim, 0) << played.said;
  const pid_t kasamon = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:" + display});
  ASSERT_GT(kasamon, 0);
  int held[2];
  hold_lines(kasamon, held);
  EXPECT_TRUE(read_until_line(played.out, played.said, "played", std::chrono::seconds(60), kasamon)) << played.said;
  EXPECT_TRUE(wait_drained(held[0], std::chrono::seconds(30)));
  EXPECT_TRUE(wait_drained(held[1], std::chrono::seconds(30)));

  kill(x_server, SIGKILL);
  program_wait_exit(x_server, std::chrono::seconds(30));
  const int status = program_wait_exit(kasamon, std::chrono::seconds(60));
  EXPECT_NE(status, 128 + SIGABRT) << "no thread left running at exit";
  EXPECT_NE(status, -1) << "the program ends";
  close(held[0]);
  close(held[1]);
  program_wait_exit(played.linesim, std::chrono::seconds(30));
  close(played.out);

  std::string got[2];
  int odd_lines = 0;
  listed_bytes(got, &odd_lines);
  EXPECT_TRUE(got[0] == sent[0]) << got[0].size() << " Kasa bytes of " << sent[0].size();
  EXPECT_TRUE(got[1] == sent[1]) << got[1].size() << " Komputer bytes of " << sent[1].size();
  EXPECT_TRUE(journal_files().empty()) << "the close ran: the journal went with the listing";
}

// A close that a signal asks for in a folder where the listing cannot be written (read-only from the start,
// or removed while the program runs) ends the program without waiting for anyone to answer its box, and the
// capture is kept elsewhere under a name of its own, which standard error gives.
class UnattendedCloseTest : public SmallDiskTest {};

TEST_F(UnattendedCloseTest, SignalledCloseWhereNoListingCanBeWrittenEndsAndKeepsTheCaptureElsewhere) {
  const fs::path elsewhere = folder_ / "elsewhere";
  const fs::path said = folder_ / "stderr.txt";
  fs::create_directory(elsewhere);
  for (const bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "the folder removed meanwhile" : "a read-only folder");
    PtyPair lines[2] = {pty_pair_open(), pty_pair_open()};
    ASSERT_GE(lines[0].master, 0);
    ASSERT_GE(lines[1].master, 0);
    fs::remove_all(elsewhere / "FALDOVA-000.log");
    if (removed) {
      fs::current_path(folder_);
      fs::create_directory("run");
      fs::current_path("run");
    } else {
      mount_small_disk(1024);
    }
    write_setup_dat(lines[0].path.c_str(), lines[1].path.c_str());
    if (!removed) make_read_only();
    const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t kasamon = program_start({KASAMON_PROGRAM}, -1, err,
                                        {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + elsewhere.string()});
    close(err);
    ASSERT_GT(kasamon, 0);
    const char* const paths[2] = {lines[0].path.c_str(), lines[1].path.c_str()};
    EXPECT_TRUE(wait_ports_open(kasamon, paths, std::chrono::seconds(60)));
    const int held[2] = {hold_device_end(lines[0].path), hold_device_end(lines[1].path)};
    ASSERT_EQ(write(lines[0].master, "kasa", 4), 4);
    ASSERT_EQ(write(lines[1].master, "komputer", 8), 8);
    EXPECT_TRUE(wait_drained(held[0], std::chrono::seconds(30)));
    EXPECT_TRUE(wait_drained(held[1], std::chrono::seconds(30)));
    if (removed) {
      fs::current_path(folder_);
      fs::remove_all("run");
    }

    kill(kasamon, SIGTERM);
    EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0) << "the close waits for nobody";
    for (int line = 0; line < 2; ++line) {
      close(held[line]);
      pty_pair_close(lines[line]);
    }
    const std::string listing = (elsewhere / "FALDOVA-000.log").string();
    EXPECT_NE(read_file_bytes(said).find(listing), std::string::npos) << read_file_bytes(said);
    const ListingBytes bytes = listing_bytes(read_file_bytes(listing));
    EXPECT_EQ(bytes.kasa, "kasa");
    EXPECT_EQ(bytes.komp, "komputer");
  }
}

}  // namespace
