// The built program in a temporary folder, watching two lines that linesim makes and plays a script on,
// stopped by SIGTERM: its listing holds exactly the bytes each line carried, in order.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/listing_bytes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"
#include "support/udp_client.h"

namespace {

using Clock = std::chrono::steady_clock;

class KasamonEndToEnd : public TempFolderTest {};

TEST_F(KasamonEndToEnd, ListingHoldsEveryByteOfBothLinesInOrder) {
  // A script of bursts on both lines, every byte value among them.
  std::string sent[2];
  write_traffic_script("script.txt", 400, 5, sent);
  write_setup_dat("./kasa", "./komp");

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t linesim = program_start({LINESIM_PROGRAM, "--link", "./kasa", "--link", "./komp", "--script",
                                       "script.txt", "--wait-open"},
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

  // Qt's offscreen platform in place of a display.
  const pid_t kasamon = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(kasamon, 0);
  const bool played = read_until_line(out[0], said, "played", std::chrono::seconds(120), kasamon);
  EXPECT_TRUE(played) << said;
  EXPECT_TRUE(wait_drained(held[0], std::chrono::seconds(30)));
  EXPECT_TRUE(wait_drained(held[1], std::chrono::seconds(30)));

  kill(kasamon, SIGTERM);
  EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
  close(held[0]);
  close(held[1]);
  EXPECT_EQ(program_wait_exit(linesim, std::chrono::seconds(60)), 0);
  char rest[512];
  for (ssize_t n; (n = read(out[0], rest, sizeof rest)) > 0;) said.append(rest, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_NE(said.find("refused=0"), std::string::npos) << said;

  const ListingBytes got = listing_bytes(read_file_bytes("FALDOVA.log"));
  EXPECT_EQ(got.kasa, sent[0]);
  EXPECT_EQ(got.komp, sent[1]);
  EXPECT_EQ(got.odd_lines, 0);
  EXPECT_TRUE(got.crlf);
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

  // Qt's offscreen platform in place of a display.
  const pid_t kasamon = program_start({KASAMON_PROGRAM}, -1, -1, {"QT_QPA_PLATFORM=offscreen"});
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
  EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
  EXPECT_FALSE(read_file_bytes("FALDOVA.log").empty());
  udp_client_close(peer);
  pty_pair_close(kasa);
  pty_pair_close(komp);
}

}  // namespace
