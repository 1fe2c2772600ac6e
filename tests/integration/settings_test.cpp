/*
 * Checks the path of the settings record between memory and setup.dat in a temporary folder.
 * Images with known bytes are written, loaded into the global record, saved again and compared;
 * missing, short, long and unterminated input have their own cases. The window title is formatted
 * from the same global record, so it shows whether a load took effect. The last test reloads the
 * record while a second thread reads it.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace {

class SettingsTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
  }
  static std::string title() {
    char t[kWindowTitleSize];
    format_window_title(t);
    return t;
  }
  static void expect_defaults() {
    Settings d;
    settings_defaults(d);
    EXPECT_EQ(std::memcmp(&d, &settings, sizeof d), 0);
    EXPECT_STREQ(settings.port1_name, "COM1");
    EXPECT_EQ(settings.udp_port, 2003);
    EXPECT_EQ(settings.window_width, static_cast<int32_t>(0x80000000));
    EXPECT_EQ(title(), "COM1 COM2 9600 8N1");
  }
  // A file image whose every byte differs, with NUL-terminated names.
  static std::string patterned_image() {
    std::string image(kSettingsFileSize, '\0');
    // 7 is odd, so i * 7 + 3 repeats its low byte only after 256 steps and all 132 bytes differ: a
    // shifted or swapped field shows.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
    // Ten bytes take in the NUL. Bytes 10 to 19 keep the pattern, so a round trip must also
    // preserve what follows the name's end.
    std::memcpy(&image[0], "/tmp/kasa\0", 10);
    std::memcpy(&image[20], "/tmp/komp\0", 10);
    return image;
  }
};

TEST_F(SettingsTest, MissingOrShortFileGivesDefaultsAndWritesNothing) {
  settings_load();
  expect_defaults();
  EXPECT_FALSE(std::filesystem::exists("setup.dat"));

  // One byte short of a whole image.
  write_file_bytes("setup.dat", patterned_image().substr(0, 131));
  settings_load();
  expect_defaults();
}

TEST_F(SettingsTest, RoundTripIsByteForByteIncludingReservedBytes) {
  const std::string image = patterned_image();
  write_file_bytes("setup.dat", image);
  settings_load();
  EXPECT_STREQ(settings.port1_name, "/tmp/kasa");
  // Bytes 40 to 43 are 1B 22 29 30; the first is 40 * 7 + 3 = 283, less 256 = 27.
  EXPECT_EQ(settings.baud, 0x3029221Bu) << "little-endian at offset 40";
  EXPECT_EQ(settings.reserved[0], static_cast<uint8_t>(image[54]));
  settings_save();  // no window: the window fields stay as read
  EXPECT_EQ(read_file_bytes("setup.dat"), image);
}

TEST_F(SettingsTest, LongerFileUsesItsFirst132Bytes) {
  const std::string image = patterned_image();
  write_file_bytes("setup.dat", image + "trailing bytes");
  settings_load();
  settings_save();
  EXPECT_EQ(read_file_bytes("setup.dat"), image);
}

TEST_F(SettingsTest, SaveTakesTheWindowFrame) {
  settings_load();
  // Left, top, right, bottom: width 792 - (-8) = 800, height 620 - 20 = 600.
  recording_ui_set_window_rect({-8, 20, 792, 620});
  settings_save();
  const std::string bytes = read_file_bytes("setup.dat");
  ASSERT_EQ(bytes.size(), kSettingsFileSize);
  // Wipes the record, so the checks below see only what the file gives back.
  settings_defaults(settings);
  settings_load();
  EXPECT_EQ(settings.window_x, -8);
  EXPECT_EQ(settings.window_y, 20);
  EXPECT_EQ(settings.window_width, 800);
  EXPECT_EQ(settings.window_height, 600);
  EXPECT_EQ(title(), "COM1 COM2 9600 8N1");
}

TEST_F(SettingsTest, NameWithoutNulIsCutAt19Characters) {
  std::string image = patterned_image();
  std::memset(&image[0], 'A', 20);
  std::memset(&image[20], 'B', 20);
  write_file_bytes("setup.dat", image);
  settings_load();
  EXPECT_EQ(std::string(settings.port1_name), std::string(19, 'A'));
  EXPECT_EQ(std::string(settings.port2_name), std::string(19, 'B'));
  EXPECT_EQ(title().substr(0, 40), std::string(19, 'A') + " " + std::string(19, 'B') + " ");
}

TEST_F(SettingsTest, SaveReplacesAnImageLeftFromACrash) {
  write_file_bytes("setup.tmp", "half an image");
  settings_defaults(settings);
  settings_save();
  EXPECT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);
  EXPECT_FALSE(std::filesystem::exists("setup.tmp"));
}

// Other threads read single fields while the window thread reloads the record: each read gives the old value
// or the new one whole (and ThreadSanitizer sees no race on the fields).
TEST_F(SettingsTest, FieldsReadWhileTheRecordIsReloadedAreNeverTorn) {
  Settings before;
  settings_defaults(before);
  Settings after = before;
  after.baud = 0x0001C200;  // 115200: its bytes differ from 9600's in every position but the top
  after.keys_to_port1 = 1;
  after.parity = 'E';
  // All four bytes of -2 differ from those of 2003 (0x7D3), so a mix of the two matches neither.
  after.udp_port = -2;
  uint8_t images[2][kSettingsFileSize];
  settings_to_image(before, images[0]);
  settings_to_image(after, images[1]);
  settings_from_image(images[0], settings);

  std::atomic<bool> done{false};
  // A plain int is enough: only the reader changes it, and it is read after the join.
  int torn = 0;
  std::thread reader([&] {
    while (!done.load()) {
      // Each field is copied once, so both comparisons judge the same read.
      const uint32_t baud = settings.baud;
      const int32_t port = settings.udp_port;
      const char parity = settings.parity;
      if (baud != 9600 && baud != 115200) ++torn;
      if (port != 2003 && port != -2) ++torn;
      if (parity != 'N' && parity != 'E') ++torn;
    }
  });
  for (int i = 0; i < 20000; ++i) settings_from_image(images[i % 2], settings);
  done.store(true);
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
