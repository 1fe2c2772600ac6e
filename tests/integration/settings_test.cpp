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
  // A sound file image with no field at its default: NUL-terminated names with bytes behind the NUL, and the
  // reserved bytes set.
  static std::string patterned_image() {
    Settings s;
    settings_defaults(s);
    s.baud = 115200;
    s.data_bits = 7;
    s.stop_bits = 2;
    s.parity = 'E';
    s.line_change_char = 0xC8;
    s.reserved[0] = 0x5A;
    s.reserved[1] = 0xA5;
    for (auto field : {&Settings::ascii_mode, &Settings::show_labels, &Settings::local_echo,
                       &Settings::byte_time_mode, &Settings::modem_time_mode, &Settings::keys_to_port1,
                       &Settings::keys_to_port2, &Settings::udp_server_on}) {
      s.*field = 1;
    }
    s.font_height = 20;
    s.line_split = 8;
    s.udp_port = 4001;
    s.priority_level = 6;
    s.base_priority_level = 3;
    s.window_x = -1200;
    s.window_y = 40;
    s.window_width = 800;
    s.window_height = 600;
    s.sim_send_section = 2;
    s.sim_expect_section = 1;
    uint8_t bytes[kSettingsFileSize];
    settings_to_image(s, bytes);
    std::string image(reinterpret_cast<const char*>(bytes), sizeof bytes);
    for (size_t i = 0; i < 2 * kSettingsNameSize; ++i) image[i] = static_cast<char>(i * 7 + 3);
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
  EXPECT_EQ(settings_load(), 0u);
  EXPECT_STREQ(settings.port1_name, "/tmp/kasa");
  EXPECT_EQ(settings.baud, 115200u) << "little-endian at offset 40";
  EXPECT_EQ(settings.udp_server_on, 1);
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

// A damaged file: each value outside its range takes its field's default, the others stay as the file has
// them, the line names the damaged fields, and the UDP server stays off whatever its switch says.
TEST_F(SettingsTest, DamagedValuesTakeTheirDefaultsFieldByField) {
  struct Case {
    size_t offset;
    uint32_t value;
    const char* named;
  };
  const Case cases[] = {
      {40, 0, "predkosc"},          {40, 0xF0000000u, "predkosc"}, {40, 49, "predkosc"},
      {44, 9, "bity danych"},       {44, 4, "bity danych"},        {48, 0, "bity stopu"},
      {48, 3, "bity stopu"},        {56, 2, "przelaczniki"},       {92, 0xFFFFFFFFu, "przelaczniki"},
      {88, 7, "przelaczniki"},      {60, 0, "czcionka"},           {60, 129, "czcionka"},
      {72, 256, "podzial linii"},   {72, 0xFFFFFFFFu, "podzial linii"}, {96, 0, "port UDP"},
      {96, 65536, "port UDP"},      {100, 7, "priorytety"},        {104, 4, "priorytety"},
      {108, 40000, "okno"},         {116, 0, "okno"},              {120, 0xFFFFFFFFu, "okno"},
      {124, 3, "sekcje symulacji"}, {128, 0xFFFFFFFFu, "sekcje symulacji"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " value " << c.value);
    std::string image = patterned_image();
    for (int i = 0; i < 4; ++i) image[c.offset + i] = static_cast<char>(c.value >> (8 * i));
    write_file_bytes("setup.dat", image);
    const uint32_t damaged = settings_load();
    char text[256];
    settings_damage_text(damaged, text, sizeof text);
    EXPECT_EQ(std::string(text), std::string("setup.dat uszkodzony, przyjeto domyslne: ") + c.named);
    EXPECT_EQ(settings.udp_server_on, 0);
    // The damaged field is at its default, every other field as the file has it.
    Settings expected;
    uint8_t bytes[kSettingsFileSize];
    std::memcpy(bytes, patterned_image().data(), sizeof bytes);
    settings_from_image(bytes, expected);
    Settings defaults;
    settings_defaults(defaults);
    uint8_t default_bytes[kSettingsFileSize];
    settings_to_image(defaults, default_bytes);
    std::memcpy(bytes + c.offset, default_bytes + c.offset, 4);
    bytes[92] = 0;  // the UDP server off
    uint8_t loaded[kSettingsFileSize];
    settings_to_image(settings, loaded);
    EXPECT_EQ(std::memcmp(loaded, bytes, sizeof bytes), 0);
  }
  // A parity letter outside N E O M S, and several fields at once, named in one line.
  std::string image = patterned_image();
  image[52] = 'X';
  image[40] = image[41] = image[42] = image[43] = '\0';
  image[96] = image[97] = image[98] = image[99] = '\0';
  write_file_bytes("setup.dat", image);
  char text[256];
  settings_damage_text(settings_load(), text, sizeof text);
  EXPECT_EQ(std::string(text), "setup.dat uszkodzony, przyjeto domyslne: predkosc, parzystosc, port UDP");
  EXPECT_EQ(settings.parity, 'N');
  EXPECT_EQ(settings.baud, 9600u);
  EXPECT_EQ(settings.udp_port, 2003);
  EXPECT_EQ(settings.font_height, 20);
}

// 132 random bytes are taken only where they are sound: the window's title and the server show no garbage.
TEST_F(SettingsTest, RandomFileIsRepairedAndKeepsTheServerOff) {
  std::string image(kSettingsFileSize, '\0');
  uint32_t state = 0x2545F491u;
  for (char& byte : image) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  std::memcpy(&image[0], "COM1\0", 5);
  std::memcpy(&image[20], "COM2\0", 5);
  write_file_bytes("setup.dat", image);
  EXPECT_NE(settings_load(), 0u);
  Settings repaired = settings;
  EXPECT_EQ(settings_repair(repaired), 0u) << "a value is still outside its range";
  EXPECT_EQ(settings.udp_server_on, 0);
}

TEST_F(SettingsTest, SaveReplacesAnImageLeftFromACrash) {
  write_file_bytes("setup.tmp", "half an image");
  settings_defaults(settings);
  settings_save();
  EXPECT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);
  EXPECT_FALSE(std::filesystem::exists("setup.tmp"));
}

// Whether this build runs under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Other threads read single fields while the window thread reloads the record: each read gives the old value
// or the new one whole, and ThreadSanitizer sees no race on the fields. On x86-64 a field stored in one
// instruction is never seen torn, atomic or not, so the check that a reload stores every field as an atomic
// is ThreadSanitizer's, and the test runs only under it.
TEST_F(SettingsTest, FieldsReadWhileTheRecordIsReloadedAreNeverTorn) {
  if (!kThreadSanitizer) GTEST_SKIP() << "meaningful under ThreadSanitizer only";
  Settings before;
  settings_defaults(before);
  Settings after = before;
  after.baud = 0x0001C200;  // 115200: its bytes differ from 9600's in every position but the top
  after.keys_to_port1 = 1;
  after.parity = 'E';
  after.udp_port = -2;
  uint8_t images[2][kSettingsFileSize];
  settings_to_image(before, images[0]);
  settings_to_image(after, images[1]);
  settings_from_image(images[0], settings);

  std::atomic<bool> done{false};
  int torn = 0;
  std::thread reader([&] {
    while (!done.load()) {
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
