// The built program in a temporary folder, watching two lines that linesim makes and plays a script on,
// stopped by SIGTERM: its listing holds exactly the bytes each line carried, in order.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "support/udp_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts a program; the monitor gets Qt's offscreen platform in place of a display.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  static char offscreen[] = "QT_QPA_PLATFORM=offscreen";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.push_back(*e);
  }
  env.push_back(offscreen);
  env.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(error, 0) << args[0];
  return error == 0 ? pid : -1;
}

// Waits for the child's end; its exit status, or -1 when it did not end within the deadline (it is killed).
int wait_exit(pid_t pid, std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Reads the child's output until a line equal to `want` has come; false at the deadline or once `watched`
// (when given) has ended.
bool read_until_line(int fd, std::string& seen, const std::string& want, std::chrono::seconds deadline,
                     pid_t watched = -1) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    if (watched > 0) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(watched), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == watched)
        return false;
    }
    if (("\n" + seen).find("\n" + want + "\n") != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

// The test's own hold of a line's device end, opened before the program opens it: the program holds its
// ports exclusively, and once it does, only root may open the device again. The test never reads from it;
// it only asks how many bytes wait unread.
int hold_device_end(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

// Waits until the device end the test holds as `fd` has no byte the program has not yet read.
bool wait_drained(int fd, std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  int quiet = 0;
  while (Clock::now() < until && quiet < 20) {
    int pending = 0;
    quiet = ioctl(fd, FIONREAD, &pending) == 0 && pending == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return quiet >= 20;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of each source in the listing's time listing: [0] Kasa, [1] Komputer.
void time_listing_bytes(const std::string& listing, std::string out[2]) {
  const size_t title = listing.find("################# LISTING CZASOWY ");
  ASSERT_NE(title, std::string::npos);
  size_t at = listing.find("\r\n", title) + 2;
  int side = -1;
  while (at < listing.size()) {
    const size_t end = listing.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    const std::string line = listing.substr(at, end - at);
    at = end + 2;
    if (line.rfind("Kasa:", 0) == 0) {
      side = 0;
    } else if (line.rfind("Komputer:", 0) == 0) {
      side = 1;
    } else {
      ASSERT_GE(side, 0) << line;
      ASSERT_GE(line.size(), 4u);
      const int high = hex_digit(line[0]), low = hex_digit(line[1]);
      ASSERT_TRUE(high >= 0 && low >= 0) << line;
      out[side].push_back(static_cast<char>(high * 16 + low));
    }
  }
}

class KasamonEndToEnd : public TempFolderTest {};

TEST_F(KasamonEndToEnd, ListingHoldsEveryByteOfBothLinesInOrder) {
  // A script of bursts on both lines, every byte value among them.
  std::string sent[2];
  {
    std::ofstream script("script.txt");
    std::mt19937 random(5);
    for (int event = 0; event < 400; ++event) {
      const int line = static_cast<int>(random() % 2);
      script << 200 + random() % 1500 << ' ' << line + 1;
      const int n = 1 + static_cast<int>(random() % 6);
      for (int i = 0; i < n; ++i) {
        const auto byte = static_cast<uint8_t>((event * 7 + i * 31 + static_cast<int>(random() % 3)) & 0xFF);
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        script << hex;
        sent[line].push_back(static_cast<char>(byte));
      }
      script << '\n';
    }
  }
  Settings stored;
  settings_defaults(stored);
  std::strcpy(stored.port1_name, "./kasa");
  std::strcpy(stored.port2_name, "./komp");
  uint8_t image[kSettingsFileSize];
  settings_to_image(stored, image);
  write_file_bytes("setup.dat", std::string(reinterpret_cast<char*>(image), sizeof image));

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t linesim = spawn({LINESIM_PROGRAM, "--link", "./kasa", "--link", "./komp", "--script", "script.txt",
                               "--wait-open"},
                              out[1]);
  close(out[1]);
  ASSERT_GT(linesim, 0);
  std::string said;
  ASSERT_TRUE(read_until_line(out[0], said, "ready", std::chrono::seconds(30))) << said;
  // linesim plays once both device ends are open, that is from here: what comes before the program has
  // opened its ports waits in the lines, as on a line whose device is open.
  const int held[2] = {hold_device_end("./kasa"), hold_device_end("./komp")};
  ASSERT_GE(held[0], 0);
  ASSERT_GE(held[1], 0);

  const pid_t kasamon = spawn({KASAMON_PROGRAM}, -1);
  ASSERT_GT(kasamon, 0);
  const bool played = read_until_line(out[0], said, "played", std::chrono::seconds(120), kasamon);
  EXPECT_TRUE(played) << said;
  EXPECT_TRUE(wait_drained(held[0], std::chrono::seconds(30)));
  EXPECT_TRUE(wait_drained(held[1], std::chrono::seconds(30)));

  kill(kasamon, SIGTERM);
  EXPECT_EQ(wait_exit(kasamon, std::chrono::seconds(60)), 0);
  close(held[0]);
  close(held[1]);
  EXPECT_EQ(wait_exit(linesim, std::chrono::seconds(60)), 0);
  char rest[512];
  for (ssize_t n; (n = read(out[0], rest, sizeof rest)) > 0;) said.append(rest, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_NE(said.find("refused=0"), std::string::npos) << said;

  std::string got[2];
  time_listing_bytes(read_file_bytes("FALDOVA.log"), got);
  EXPECT_EQ(got[0], sent[0]);
  EXPECT_EQ(got[1], sent[1]);
  EXPECT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);
}

TEST_F(KasamonEndToEnd, RemotePeerTestsSendsAndClosesThePorts) {
  // The ports are COM3 and COM4, links in the folder to the test's own lines.
  PtyPair kasa = pty_pair_open();
  PtyPair komp = pty_pair_open();
  ASSERT_GE(kasa.master, 0);
  ASSERT_GE(komp.master, 0);
  std::filesystem::create_symlink(kasa.path, "COM3");
  std::filesystem::create_symlink(komp.path, "COM4");
  Settings stored;
  settings_defaults(stored);
  std::strcpy(stored.port1_name, "COM3");
  std::strcpy(stored.port2_name, "COM4");
  stored.keys_to_port1 = 1;
  stored.keys_to_port2 = 1;
  stored.udp_server_on = 1;
  stored.udp_port = udp_free_port();
  const auto port = static_cast<uint16_t>(stored.udp_port);
  uint8_t image[kSettingsFileSize];
  settings_to_image(stored, image);
  write_file_bytes("setup.dat", std::string(reinterpret_cast<char*>(image), sizeof image));
  UdpClient peer = udp_client_open();
  ASSERT_GE(peer.fd, 0);

  const pid_t kasamon = spawn({KASAMON_PROGRAM}, -1);
  ASSERT_GT(kasamon, 0);
  // The server starts after both ports are open: its first answer to TEST is 1.
  int answer = -1;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (answer < 0 && Clock::now() < until) {
    udp_client_send(peer, port, "\x1bTEST\r");
    answer = udp_client_reply(peer, std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answer, 1);
  udp_client_send(peer, port, "hello\x1b\x1b");
  for (const PtyPair* line : {&kasa, &komp}) {
    std::string got;
    for (int byte; got.size() < 6 && (byte = pty_read_byte(*line, std::chrono::seconds(10))) >= 0;)
      got.push_back(static_cast<char>(byte));
    EXPECT_EQ(got, "hello\x1b");
  }
  udp_client_send(peer, port, "\x1b" "CLOSE\r\x1bTEST\r");
  // Answers to TESTs sent twice while the server was starting may come before it.
  for (answer = 1; answer == 1;) answer = udp_client_reply(peer);
  EXPECT_EQ(answer, 0);

  kill(kasamon, SIGTERM);
  EXPECT_EQ(wait_exit(kasamon, std::chrono::seconds(60)), 0);
  EXPECT_FALSE(read_file_bytes("FALDOVA.log").empty());
  udp_client_close(peer);
  pty_pair_close(kasa);
  pty_pair_close(komp);
}

}  // namespace
