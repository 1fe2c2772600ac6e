// The built program in a temporary folder, watching two lines that linesim makes and plays a script on,
// stopped by SIGTERM: its listing holds exactly the bytes each line carried, in order, and a paced exchange
// line by line with its gaps.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/listing_bytes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "support/udp_client.h"

namespace {

using Clock = std::chrono::steady_clock;

class KasamonEndToEnd : public TempFolderTest {
 protected:
  // One run of the program while linesim plays `script` on ./kasa and ./komp, stopped by SIGTERM once every
  // byte is read. linesim plays once every device end is open: the test's holds of both lines are open from
  // before the program starts, so that the first bytes wait in the lines for the ports' opening. `gated`:
  // linesim has a third line, whose device end the test opens once the program's UDP server answers TEST
  // with both ports open, so that every byte comes while the readers read.
  void run_on_lines(const char* script, bool gated) {
    Settings stored;
    settings_defaults(stored);
    std::strcpy(stored.port1_name, "./kasa");
    std::strcpy(stored.port2_name, "./komp");
    stored.udp_server_on = gated ? 1 : 0;
    stored.udp_port = udp_free_port();
    if (gated) {
      // The port threads at the highest level in the real-time class, as on a busy machine.
      stored.priority_level = 6;
      stored.base_priority_level = 3;
    }
    write_setup_dat(stored);
    std::vector<std::string> args = {LINESIM_PROGRAM, "--link", "./kasa", "--link", "./komp", "--script", script,
                                     "--wait-open"};
    if (gated) args.insert(args.end(), {"--link", "./gate"});
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // linesim raised, so that it plays a paced exchange on time on a busy machine.
    const pid_t linesim = (gated ? program_start_raised : program_start)(args, out[1], -1, {});
    close(out[1]);
    ASSERT_GT(linesim, 0);
    std::string said;
    ASSERT_TRUE(read_until_line(out[0], said, "ready", std::chrono::seconds(30))) << said;
    int held[3] = {hold_device_end("./kasa"), hold_device_end("./komp"), -1};
    EXPECT_GE(held[0], 0);
    EXPECT_GE(held[1], 0);

    // Qt's offscreen platform in place of a display.
    const std::set<ino_t> earlier = listings_before();
    const pid_t kasamon = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(kasamon, 0);
    if (gated) {
      UdpClient peer = udp_client_open();
      EXPECT_EQ(test_answer(peer, static_cast<uint16_t>(stored.udp_port)), 1);
      udp_client_close(peer);
      held[2] = hold_device_end("./gate");
      EXPECT_GE(held[2], 0);
    }
    const bool played = read_until_line(out[0], said, "played", std::chrono::seconds(120), kasamon);
    EXPECT_TRUE(played) << said;
    uint64_t written[2] = {0, 0};
    EXPECT_TRUE(linesim_written(out[0], said, written, std::chrono::seconds(60))) << said;
    EXPECT_TRUE(wait_captured(written, earlier, std::chrono::seconds(120), kasamon))
        << written[0] << " and " << written[1];

    kill(kasamon, SIGTERM);
    EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
    for (int fd : held) {
      if (fd >= 0) close(fd);
    }
    // Its stop signal ends linesim at once, with its result lines.
    kill(linesim, SIGTERM);
    EXPECT_EQ(program_wait_exit(linesim, std::chrono::seconds(60)), 0);
    char rest[512];
    for (ssize_t n; (n = read(out[0], rest, sizeof rest)) > 0;) said.append(rest, static_cast<size_t>(n));
    close(out[0]);
    EXPECT_NE(said.find("refused=0"), std::string::npos) << said;
  }

  // The server's first answer to TEST (1 both ports open, 0 not), sent until it answers; -1 when it has not
  // answered within 60 s.
  static int test_answer(const UdpClient& peer, uint16_t port) {
    int answer = -1;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (answer < 0 && Clock::now() < until) {
      udp_client_send(peer, port, "\x1bTEST\r");
      answer = udp_client_reply(peer, std::chrono::milliseconds(100));
    }
    return answer;
  }
};

TEST_F(KasamonEndToEnd, ListingHoldsEveryByteOfBothLinesInOrder) {
  // A script of bursts on both lines, every byte value among them.
  std::string sent[2];
  write_traffic_script("script.txt", 400, 5, sent);
  ASSERT_NO_FATAL_FAILURE(run_on_lines("script.txt", false));
  const ListingBytes got = listing_bytes(read_file_bytes("FALDOVA.log"));
  EXPECT_EQ(got.kasa, sent[0]);
  EXPECT_EQ(got.komp, sent[1]);
  EXPECT_EQ(got.odd_lines, 0);
  EXPECT_TRUE(got.crlf);
  EXPECT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);
}

// A paced exchange on both lines is listed line by line as it was played, in its order across the two
// lines, each burst's first byte timed with its gap.
TEST_F(KasamonEndToEnd, ListingFollowsAPacedExchangeLineByLineWithItsGaps) {
  const std::vector<PacedBurst> played = write_paced_script("paced.txt", 60, 7);
  ASSERT_NO_FATAL_FAILURE(run_on_lines("paced.txt", true));
  EXPECT_EQ(paced_listing_mismatch(read_file_bytes("FALDOVA.log"), played, 5.0, 25.0), "");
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

  // Qt's offscreen platform in place of a display.
  const pid_t kasamon = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(kasamon, 0);
  // The server starts after both ports are open: its first answer to TEST is 1.
  int answer = test_answer(peer, port);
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
  EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
  EXPECT_FALSE(read_file_bytes("FALDOVA.log").empty());
  udp_client_close(peer);
  pty_pair_close(kasa);
  pty_pair_close(komp);
}

}  // namespace
