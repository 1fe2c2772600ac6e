// Every capture source at once, as the program runs them from its start-up to its close sequence: both port
// readers on pty lines, the UDP server taking data datagrams, a file sending and a replay on their workers,
// and typed keys on this thread (the window's). The listing written at the close holds every byte of each
// port in order and every locally produced byte; the store every UDP data byte. Built for ThreadSanitizer
// (label threaded).
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "inject/inject.h"
#include "remote/udp_server.h"
#include "resources/resources.h"
#include "support/capture_records.h"
#include "support/listing_bytes.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"
#include "support/udp_client.h"
#include "ui/app.h"

namespace {

std::string pattern(int seed, size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
  return bytes;
}

// Writes all of `bytes` to the line's far end, waiting while the line is full.
void write_line(const PtyPair& pair, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(pair.master, bytes.data() + sent, std::min<size_t>(1024, bytes.size() - sent));
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else {
      struct pollfd watch = {pair.master, POLLOUT, 0};
      poll(&watch, 1, 10);
    }
  }
}

class AllSourcesTest : public TempFolderTest {};

TEST_F(AllSourcesTest, EverySourceAtOnceFromStartToClose) {
  PtyPair kasa = pty_pair_open();
  PtyPair komp = pty_pair_open();
  ASSERT_GE(kasa.master, 0);
  ASSERT_GE(komp.master, 0);
  Settings s;
  settings_defaults(s);
  std::snprintf(s.port1_name, sizeof s.port1_name, "%s", kasa.path.c_str());
  std::snprintf(s.port2_name, sizeof s.port2_name, "%s", komp.path.c_str());
  s.udp_server_on = 1;
  s.udp_port = udp_free_port();
  s.local_echo = 1;           // local bytes are captured; they and the UDP data go to neither port
  s.sim_send_section = 0;     // the replay sends its Komp bytes and waits for its Kasa ones
  s.sim_expect_section = 1;
  s.priority_level = 3;       // normal
  s.base_priority_level = 1;  // normal
  uint8_t image[kSettingsFileSize];
  settings_to_image(s, image);
  write_file_bytes("setup.dat", std::string(reinterpret_cast<const char*>(image), sizeof image));
  recording_ui_install();
  app_start();
  ASSERT_TRUE(wait_until([] { return udp_server.server_socket.load() != kUdpInvalid; }));
  // The replay asks for its listing first, then the file sending for its file. The replay waits for Kasa
  // bytes received after it began, which the line's traffic brings: the traffic starts once the replay has
  // sent its first bytes (echoed as the only local bytes so far), so that it is waiting by then even where
  // its thread, at the lowest level, starts late.
  const std::string sent_file = pattern(5, 3000);
  write_file_bytes("send.bin", sent_file);
  write_file_bytes("SERIAL.log", "Komputer:\r\n41 42 43 \r\nKasa:\r\n4F 4B \r\nKomputer:\r\n44 \r\n");
  recording_ui_answer_files({(folder_ / "SERIAL.log").string(), (folder_ / "send.bin").string()});
  ASSERT_TRUE(window_on_command(CommandSimulation));
  ASSERT_TRUE(wait_until([] { return records_of(KlawByte) == "ABC"; }));
  ASSERT_TRUE(window_on_command(CommandSendFile));

  const std::string kasa_bytes = pattern(1, 20000), komp_bytes = pattern(2, 20000);
  const std::string typed = pattern(4, 500);
  std::string udp_bytes = pattern(3, 2000);
  for (char& c : udp_bytes) c = c == 0x1B ? 0x1C : c;  // data bytes only: an ESC would open a command line
  std::thread kasa_feed(write_line, std::cref(kasa), std::cref(kasa_bytes));
  std::thread komp_feed(write_line, std::cref(komp), std::cref(komp_bytes));
  std::thread udp_feed([&] {
    UdpClient client = udp_client_open();
    for (size_t at = 0; at < udp_bytes.size(); at += 10) {
      udp_client_send(client, static_cast<uint16_t>(s.udp_port), udp_bytes.substr(at, 10));
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a pace the socket's buffer keeps up with
    }
    udp_client_close(client);
  });
  for (char c : typed) key_inject(static_cast<uint8_t>(c));
  kasa_feed.join();
  komp_feed.join();
  udp_feed.join();
  ASSERT_TRUE(wait_until([&] {
    return records_of(KasaByte).size() == kasa_bytes.size() && records_of(KompByte).size() == komp_bytes.size() &&
           records_of(UdpByte).size() == udp_bytes.size() && recorded_messages().size() == 2;
  }));

  app_state.closing.store(0);
  ASSERT_TRUE(window_on_close());
  EXPECT_TRUE(records_of(UdpByte) == udp_bytes);
  const ListingBytes listed = listing_bytes(read_file_bytes("FALDOVA.log"));
  EXPECT_TRUE(listed.kasa == kasa_bytes) << listed.kasa.size() << " Kasa bytes";
  EXPECT_TRUE(listed.komp == komp_bytes) << listed.komp.size() << " Komputer bytes";
  // Typed keys, the file's bytes and the replayed ones interleave; each is there once.
  std::string local = typed + sent_file + "ABCD";
  std::string klaw = listed.klaw;
  std::sort(local.begin(), local.end());
  std::sort(klaw.begin(), klaw.end());
  EXPECT_TRUE(klaw == local) << listed.klaw.size() << " local bytes of " << local.size();
  std::vector<std::string> shown;
  for (const RecordedMessage& m : recorded_messages()) shown.push_back(m.text);
  std::sort(shown.begin(), shown.end());
  // No port is switched on for local bytes: none of the file's went out.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Wyslano 0 bajtow: zaden przelacznik \"Klawisze na Port\" nie jest wlaczony",
                       "Zakonczono symulacje"}));
  pty_pair_close(kasa);
  pty_pair_close(komp);
}

}  // namespace
