/*
 * Opens two pty pairs and names their slave paths as the ports in default settings, which stay in
 * memory until write_stored_settings puts them into the test's folder.
 */
#include "support/two_lines.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

void TwoLinesTest::SetUp() {
  TempFolderTest::SetUp();
  // TearDown runs even when an assertion stops SetUp here; a pair that was not opened has master
  // -1, and closing it does nothing.
  kasa_ = pty_pair_open();
  ASSERT_GE(kasa_.master, 0);
  komp_ = pty_pair_open();
  ASSERT_GE(komp_.master, 0);
  settings_defaults(stored_);
  std::strcpy(stored_.port1_name, kasa_.path.c_str());
  std::strcpy(stored_.port2_name, komp_.path.c_str());
}

void TwoLinesTest::TearDown() {
  pty_pair_close(kasa_);
  pty_pair_close(komp_);
  TempFolderTest::TearDown();
}

void TwoLinesTest::write_stored_settings() const {
  uint8_t image[kSettingsFileSize];
  settings_to_image(stored_, image);
  write_file_bytes("setup.dat", std::string(reinterpret_cast<char*>(image), sizeof image));
}

void send_from_far_end(const PtyPair& line, const std::string& bytes) {
  // The master is non-blocking: a line without room for all the bytes fails the test instead of
  // waiting.
  ASSERT_EQ(write(line.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string read_at_far_end(const PtyPair& line, size_t count) {
  std::string got;
  while (got.size() < count) {
    const int byte = pty_read_byte(line, std::chrono::seconds(10));
    if (byte < 0) break;
    got.push_back(static_cast<char>(byte));
  }
  return got;
}
