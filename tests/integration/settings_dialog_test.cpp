// The settings dialog's logic over fake controls, with setup.dat in a temporary folder and the channels on
// real pty lines: what opening shows for what the file holds, what OK stores for what the controls hold, and
// OK's restart of both channels and the UDP server.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "remote/udp_server.h"
#include "resources/settings_dialog_table.h"
#include "serial/channel.h"
#include "support/capture_records.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"
#include "support/udp_client.h"
#include "ui/app.h"
#include "ui/settings_dialog.h"

namespace {

// Controls that keep what they are given, and the operator's changes set straight into them.
struct FakeControls {
  // The member order carries the meaning of the braced values below: {0, 6, 6, 5} is low 0, high
  // 6, page 6 and position 5. The defaulted comparison lets EXPECT_EQ check all four at once.
  struct Slider {
    int32_t low, high, page, position;
    bool operator==(const Slider&) const = default;
  };
  // Keyed by control id. Reading an id that was never set through operator[] adds an empty entry,
  // so a comparison of the whole map also sees ids that were merely read.
  std::map<int32_t, std::string> texts;
  // Holds only the ids that are on; an id not in the set is off.
  std::set<int32_t> checked;
  std::map<int32_t, Slider> sliders;
  std::map<int32_t, std::vector<std::pair<std::string, std::string>>> lists;  // each entry's text and shown
  std::vector<std::pair<int32_t, std::string>> refused;                       // each field refused, and why

  static FakeControls& of(void* context) { return *static_cast<FakeControls*>(context); }
  // The lambdas capture nothing and find their object through the context pointer, which is
  // `this`. A table is therefore good only for the object it was made from, and while that object
  // lives. The entries are positional, so their order has to follow the members of DialogControls.
  DialogControls table() {
    return {this,
            [](void* c, int32_t id, const char* text) { of(c).texts[id] = text; },
            [](void* c, int32_t id, char* dest, size_t size) {
              const std::string& text = of(c).texts[id];
              // One byte is kept for the NUL, so a longer text is cut: with size 4, "9600" comes
              // back as "960". The size must be at least 1, since 0 - 1 would wrap to a huge
              // count.
              const size_t n = std::min(text.size(), size - 1);
              std::memcpy(dest, text.data(), n);
              dest[n] = '\0';
            },
            [](void* c, int32_t id, bool on) {
              if (on) of(c).checked.insert(id);
              else of(c).checked.erase(id);
            },
            [](void* c, int32_t id) { return of(c).checked.count(id) != 0; },
            [](void* c, int32_t id, int32_t low, int32_t high, int32_t page, int32_t position) {
              of(c).sliders[id] = {low, high, page, position};
            },
            [](void* c, int32_t id) { return of(c).sliders[id].position; },
            [](void* c, int32_t id, const DialogListEntry* entries, int32_t count) {
              auto& list = of(c).lists[id];
              // A second filling replaces the list instead of adding to it, and the entries are
              // copied into strings, so the caller's array need not outlive the call.
              list.clear();
              for (int32_t i = 0; i < count; ++i) list.emplace_back(entries[i].text, entries[i].shown);
            },
            [](void* c, int32_t id, const char* reason) { of(c).refused.emplace_back(id, reason); }};
  }
  // Checks `id` as the operator does: the others of its radio set go off.
  void choose(std::initializer_list<int32_t> set, int32_t id) {
    for (int32_t other : set) checked.erase(other);
    checked.insert(id);
  }
};

// An initializer_list only refers to its array. At namespace scope that array lives as long as the
// program, so these can be handed to choose() by value.
constexpr std::initializer_list<int32_t> kParitySet = {SettingsParityNone, SettingsParityEven, SettingsParityOdd};
constexpr std::initializer_list<int32_t> kDataSet = {SettingsDataBits8, SettingsDataBits7};
constexpr int32_t kBoxes[] = {SettingsAsciiMode,    SettingsShowLabels,  SettingsLocalEcho,  SettingsByteTimeMode,
                              SettingsModemTimeMode, SettingsKeysToPort1, SettingsKeysToPort2, SettingsUdpServerOn};

// The screen's written lines up to the current one, the empty ones left out.
std::vector<std::string> screen_lines() {
  // The lock is held over the whole walk and the texts are copied out, so later writes to the
  // screen cannot change what a test is comparing.
  std::lock_guard<SpinLock> hold(screen_lock);
  std::vector<std::string> lines;
  for (int32_t i = 0; i <= screen.current_line; ++i) {
    // Leaving out the empty lines means that an index into the result is not a row of the screen.
    if (screen.lines[i].text[0] != '\0') lines.emplace_back(screen.lines[i].text);
  }
  return lines;
}

std::string image_of(const Settings& s) {
  uint8_t image[kSettingsFileSize];
  settings_to_image(s, image);
  // The length is given explicitly because the image contains NUL bytes; built from the pointer
  // alone, the string would end at the first of them and the comparisons would miss the rest.
  return std::string(reinterpret_cast<const char*>(image), sizeof image);
}

class SettingsDialogTest : public TempFolderTest {
 protected:
  // The record, the screen and the capture are globals shared by the tests, so each test starts by
  // resetting them. The folder comes first, as setup.dat is named relative to it.
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    capture_init();
    screen_init();
    clock_elapsed_us(true);
    settings_defaults(settings);
  }
  void TearDown() override {
    {
      // The server and both channels are stopped as one sequence under the lock. The inner block
      // releases it before the pty lines are closed, and the folder goes last, when no channel
      // uses a line or a link in it any more.
      std::lock_guard<SequenceLock> hold(channel_sequence_lock);
      udp_server_stop();
      channel_close(Port1);
      channel_close(Port2);
    }
    for (PtyPair& line : lines_) pty_pair_close(line);
    TempFolderTest::TearDown();
  }

  // A file holding `s`, every field the dialog leaves alone set apart from its default.
  static Settings stored_apart() {
    Settings s;
    settings_defaults(s);
    // Only the first byte is cleared, so the rest of the default "COM1" stays behind the NUL as
    // "OM1". The byte-for-byte checks then also cover the bytes behind a name's end.
    s.port1_name[0] = '\0';  // no port: nothing opens
    s.port2_name[0] = '\0';
    // This is where the "stop=2" and the final 2 of "8N2" in the expected lines and titles come
    // from.
    s.stop_bits = 2;
    s.reserved[0] = 0x5A;
    s.reserved[1] = 0xA5;
    s.window_x = 12;
    s.window_y = 34;
    s.window_width = 560;
    s.window_height = 780;
    s.sim_send_section = 2;
    s.sim_expect_section = 1;
    s.priority_level = 3;       // normal: the test's own threads keep their priority
    s.base_priority_level = 1;  // normal
    return s;
  }
  static void store(const Settings& s) { write_file_bytes("setup.dat", image_of(s)); }

  // The table used for opening points at the local object, so a caller must take a new table()
  // from the object it received before it calls settings_dialog_ok.
  FakeControls opened() {
    FakeControls c;
    settings_dialog_open(c.table());
    return c;
  }

  // A pty line, and its name as a path.
  std::string new_line() {
    // The line is stored before it is checked, so TearDown closes it in any case. Lines are
    // numbered by order of calls: the third one made in a test is lines_[2].
    lines_.push_back(pty_pair_open());
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // string.
    EXPECT_GE(lines_.back().master, 0);
    return lines_.back().path;
  }

  std::vector<PtyPair> lines_;
};

TEST_F(SettingsDialogTest, OpeningShowsWhatTheFileHolds) {
  struct Case {
    const char* name;
    void (*change)(Settings&);  // null: no setup.dat at all
    std::map<int32_t, std::string> texts;
    std::set<int32_t> checked;
    FakeControls::Slider priority, base;
  };
  const std::map<int32_t, std::string> defaults = {
      {SettingsPort1Name, "COM1"},     {SettingsPort2Name, "COM2"},     {SettingsBaud, "9600"},
      {SettingsFontHeight, "11"},      {SettingsLineChangeChar, "0"},   {SettingsLineSplit, "16"},
      {SettingsUdpPort, "2003"}};
  // Works on a copy of the defaults, so a case lists only the texts that differ and cannot affect
  // the cases after it.
  auto with = [&defaults](std::map<int32_t, std::string> changed) {
    std::map<int32_t, std::string> texts = defaults;
    for (auto& [id, text] : changed) texts[id] = text;
    return texts;
  };
  const Case cases[] = {
      {"no setup.dat: the defaults", nullptr, defaults, {SettingsParityNone, SettingsDataBits8}, {0, 6, 6, 0},
       {0, 3, 3, 0}},
      {"line change 200, odd parity, 7 bits",
       [](Settings& s) {
         s.line_change_char = 200;
         s.parity = 'O';
         s.data_bits = 7;
       },
       with({{SettingsLineChangeChar, "200"}}), {SettingsParityOdd, SettingsDataBits7}, {0, 6, 6, 0}, {0, 3, 3, 0}},
      {"a parity letter other than E or O, data bits other than 8",
       [](Settings& s) {
         s.parity = 'X';
         // 5 passes the range check of the load, unlike 4 or 9, so it reaches the dialog and lands
         // on the 7 button. Had it been replaced by the default, the 8 button would be checked.
         s.data_bits = 5;
       },
       defaults, {SettingsParityNone, SettingsDataBits7}, {0, 6, 6, 0}, {0, 3, 3, 0}},
      {"every switch on, even parity, names and numbers at the ends of their ranges",
       [](Settings& s) {
         std::strcpy(s.port1_name, "com3");
         std::strcpy(s.port2_name, "/dev/ttyUSB0");
         s.baud = kBaudMax;
         s.parity = 'E';
         s.font_height = kFontHeightMax;
         s.line_split = 255;
         s.udp_port = 65535;
         s.ascii_mode = s.show_labels = s.local_echo = s.byte_time_mode = 1;
         s.modem_time_mode = s.keys_to_port1 = s.keys_to_port2 = 1;
         s.udp_server_on = 1;
         s.priority_level = 5;
         s.base_priority_level = 2;
       },
       {{SettingsPort1Name, "com3"},
        {SettingsPort2Name, "/dev/ttyUSB0"},
        {SettingsBaud, "12000000"},
        {SettingsFontHeight, "128"},
        {SettingsLineChangeChar, "0"},
        {SettingsLineSplit, "255"},
        {SettingsUdpPort, "65535"}},
       {SettingsParityEven, SettingsDataBits8, SettingsAsciiMode, SettingsShowLabels, SettingsLocalEcho,
        SettingsByteTimeMode, SettingsModemTimeMode, SettingsKeysToPort1, SettingsKeysToPort2, SettingsUdpServerOn},
       {0, 6, 6, 5}, {0, 3, 3, 2}},
      {"a damaged file: its values outside their ranges as their defaults, the UDP server off",
       [](Settings& s) {
         // 4000000000 is above the highest speed, 12000000, so 9600 is shown, and a font height of
         // 0 is below 1, so 11 is shown. The ASCII switch is within its range and stays on.
         s.baud = 4000000000u;
         s.font_height = 0;
         s.ascii_mode = 1;
         s.udp_server_on = 7;
       },
       defaults, {SettingsParityNone, SettingsDataBits8, SettingsAsciiMode}, {0, 6, 6, 0}, {0, 3, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the case with no file would find the one left by a case before it.
    std::filesystem::remove("setup.dat");
    if (c.change != nullptr) {
      Settings s;
      settings_defaults(s);
      c.change(s);
      store(s);
    }
    // What the record held before the dialog opened is not what it shows: opening reloads the file.
    settings.baud = 1234;
    settings.ascii_mode = 1;
    settings.parity = 'O';
    const FakeControls shown = opened();
    if (c.change == nullptr) {
      EXPECT_FALSE(std::filesystem::exists("setup.dat")) << "opening writes nothing";
    }
    // The maps are compared whole, so a control that is set but not expected fails the case just
    // like a wrong text.
    EXPECT_EQ(shown.texts, c.texts);
    EXPECT_EQ(shown.checked, c.checked);
    EXPECT_EQ(shown.sliders.at(SettingsPriorityLevel), c.priority);
    EXPECT_EQ(shown.sliders.at(SettingsBasePriorityLevel), c.base);
  }
}

TEST_F(SettingsDialogTest, OpeningListsThePortsPresentInBothNameFields) {
  const std::string line = new_line();
  std::filesystem::create_symlink(line, "COM7");
  // "COM" and 17 digits make 20 characters, one more than the 19 that fit before the NUL, so this
  // link must not be offered.
  std::filesystem::create_symlink(line, "COM12345678901234567");  // longer than a settings name holds
  store(stored_apart());
  const FakeControls shown = opened();
  ASSERT_EQ(shown.lists.count(SettingsPort1Name), 1u);
  const auto& listed = shown.lists.at(SettingsPort1Name);
  const std::pair<std::string, std::string> com7 = {"COM7", "COM7 -> " + line};
  // Searched for rather than compared with a whole list, because the machine running the test may
  // have ports of its own.
  EXPECT_NE(std::find(listed.begin(), listed.end(), com7), listed.end());
  for (const auto& [name, text] : listed) EXPECT_LT(name.size(), kSettingsNameSize) << name << " would be cut";
  EXPECT_EQ(shown.lists.at(SettingsPort2Name), listed);
  EXPECT_EQ(shown.lists.size(), 2u) << "only the names have lists";
}

TEST_F(SettingsDialogTest, OkStoresWhatTheControlsHoldAndSavesTheFileWhole) {
  struct Case {
    const char* name;
    void (*operate)(FakeControls&);
    void (*expect)(Settings&);  // from the stored file's values
  };
  const Case cases[] = {
      {"nothing changed", [](FakeControls&) {}, [](Settings&) {}},
      {"numbers with spaces around them; the ends of their ranges",
       [](FakeControls& c) {
         c.texts[SettingsBaud] = " 12000000 ";
         c.texts[SettingsFontHeight] = "  1";
         c.texts[SettingsLineChangeChar] = "255";
         c.texts[SettingsLineSplit] = "0";
         c.texts[SettingsUdpPort] = "65535";
       },
       [](Settings& s) {
         s.baud = 12000000;
         s.font_height = 1;
         s.line_change_char = 255;
         s.line_split = 0;
         s.udp_port = 65535;
       }},
      {"a name of 19 characters, whole",
       [](FakeControls& c) { c.texts[SettingsPort1Name] = std::string(19, '7'); },
       [](Settings& s) {
         // The 20-byte field is cleared first, then 19 sevens fill bytes 0 to 18, which leaves
         // byte 19 as the NUL.
         std::memset(s.port1_name, 0, sizeof s.port1_name);
         std::memset(s.port1_name, '7', 19);
       }},
      {"parity, data bits, every box and both sliders",
       [](FakeControls& c) {
         c.choose(kParitySet, SettingsParityOdd);
         c.choose(kDataSet, SettingsDataBits7);
         for (int32_t box : kBoxes) c.checked.insert(box);
         // The loop above checked this box too. It goes off again, so the server's switch keeps
         // its stored 0 and OK starts no server.
         c.checked.erase(SettingsUdpServerOn);
         c.sliders[SettingsPriorityLevel].position = 6;
         c.sliders[SettingsBasePriorityLevel].position = 3;
       },
       [](Settings& s) {
         s.parity = 'O';
         s.data_bits = 7;
         s.ascii_mode = s.show_labels = s.local_echo = s.byte_time_mode = 1;
         s.modem_time_mode = s.keys_to_port1 = s.keys_to_port2 = 1;
         s.priority_level = 6;
         s.base_priority_level = 3;
       }},
      {"no parity button checked stores N", [](FakeControls& c) { c.checked.erase(SettingsParityEven); },
       [](Settings& s) { s.parity = 'N'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings file = stored_apart();
    // Starting from E makes the last case a real change: with the even button cleared nothing in
    // the set is checked, and E has to become N. In the other cases it shows that a parity left
    // alone survives.
    file.parity = 'E';
    file.line_change_char = 13;
    store(file);
    FakeControls controls = opened();
    c.operate(controls);
    EXPECT_TRUE(settings_dialog_ok(controls.table()));
    EXPECT_TRUE(controls.refused.empty());
    // Built from the stored file plus the case's own change, so a field that OK alters beyond that
    // change fails the comparison.
    Settings expected = file;
    c.expect(expected);
    EXPECT_EQ(read_file_bytes("setup.dat"), image_of(expected)) << "byte for byte";
    EXPECT_EQ(image_of(settings), image_of(expected));
    // Both names are empty in most cases, and the second one in all of them, hence the two spaces
    // before the speed.
    EXPECT_EQ(recorded_title(), std::string(expected.port1_name) + "  " + std::to_string(expected.baud) + " " +
                                    std::to_string(expected.data_bits) + std::string(1, expected.parity) + "2");
  }
}

// What setup.dat cannot hold, or the port cannot take, is refused at its field with the reason: the dialog
// stays open, nothing is saved or applied, and the operator corrects it.
TEST_F(SettingsDialogTest, OkRefusesWhatTheFileCannotHoldAtItsField) {
  struct Case {
    int32_t id;
    std::string typed;
    const char* reason;
  };
  const char* const kLongName =
      "Nazwa dluzsza niz 19 znakow, tyle miesci setup.dat: zrob w folderze programu lacze COMn do tego portu "
      "(ln -s NAZWA COM5) i wpisz COMn";
  const char* const kSpeed = "Predkosc to liczba od 50 do 12000000";
  // The whole text has to be a number within the range: an empty field and "9600x" are both
  // refused. 300 must not be cut to a byte, which would store 44.
  const Case cases[] = {
      {SettingsPort1Name, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", kLongName},
      {SettingsPort2Name, std::string(20, 'B'), kLongName},
      {SettingsBaud, "abc", kSpeed},
      {SettingsBaud, "", kSpeed},
      {SettingsBaud, "9600x", kSpeed},
      {SettingsBaud, "0", kSpeed},
      {SettingsBaud, "99999999999", kSpeed},
      {SettingsLineChangeChar, "300", "Znak zmiany linii to liczba od 0 do 255"},
      {SettingsFontHeight, "0", "Wielkosc czcionki to liczba od 1 do 128"},
      {SettingsFontHeight, "2000", "Wielkosc czcionki to liczba od 1 do 128"},
      {SettingsLineSplit, "-8", "Podzial linii to liczba od 0 do 255"},
      {SettingsUdpPort, "65536", "Port UDP to liczba od 1 do 65535"},
      {SettingsUdpPort, "0", "Port UDP to liczba od 1 do 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const Settings file = stored_apart();
    store(file);
    const std::string before = read_file_bytes("setup.dat");
    // Puts the current line back to 0, so that the last check of the loop can tell whether this
    // case wrote anything to the screen.
    screen_init();
    FakeControls controls = opened();
    controls.texts[SettingsBaud] = "19200";  // a change that a refusal keeps from being taken
    // Set after the speed above, so in the speed cases the wrong text replaces 19200, and in each
    // case exactly one field is wrong.
    controls.texts[c.id] = c.typed;
    EXPECT_FALSE(settings_dialog_ok(controls.table()));
    ASSERT_EQ(controls.refused.size(), 1u);
    EXPECT_EQ(controls.refused[0].first, c.id);
    EXPECT_EQ(controls.refused[0].second, c.reason);
    EXPECT_EQ(read_file_bytes("setup.dat"), before) << "saved";
    // Opening loaded the record from the file, so after a refusal it must still equal that file,
    // without the 19200.
    EXPECT_EQ(image_of(settings), image_of(file)) << "taken";
    EXPECT_EQ(screen.current_line, 0) << "the channels were restarted";
  }
}

TEST_F(SettingsDialogTest, NameTypedInLowerCaseIsSavedAsTypedAndOpenedUpperCased) {
  const std::string line = new_line();
  std::filesystem::create_symlink(line, "COM7");
  store(stored_apart());
  FakeControls controls = opened();
  controls.texts[SettingsPort1Name] = "com7";
  settings_dialog_ok(controls.table());

  const std::string file = read_file_bytes("setup.dat");
  // The length of 5 takes the NUL into the comparison, so the name must end right after "com7".
  // The file keeps the typed case while the record in memory has the upper-cased name.
  EXPECT_EQ(file.substr(0, 5), std::string("com7\0", 5));
  EXPECT_STREQ(settings.port1_name, "COM7");
  // The link is named COM7 in upper case, so the typed "com7" reaches the line only through the
  // upper-cased name.
  EXPECT_NE(Port1.handle.load(), kSerialInvalid);
  EXPECT_EQ(screen_lines().front(), "COM7 baud=9600 data=8 parity=N stop=2");
  EXPECT_EQ(recorded_title(), "COM7  9600 8N2");
}

TEST_F(SettingsDialogTest, OkWithNothingChangedRestartsBothChannelsAndTheServerOnTheNewLines) {
  Settings file = stored_apart();
  const std::string kasa = new_line(), komp = new_line();
  std::strcpy(file.port1_name, kasa.c_str());
  std::strcpy(file.port2_name, komp.c_str());
  file.udp_server_on = 1;
  file.udp_port = udp_free_port();
  store(file);
  settings_load();
  {
    // Opening the channels and starting the server is done under the same lock that TearDown takes
    // to stop them.
    std::lock_guard<SequenceLock> hold(channel_sequence_lock);
    open_channels_from_settings();
    udp_server_start();
  }
  ASSERT_NE(Port1.handle.load(), kSerialInvalid);
  ASSERT_NE(Port2.handle.load(), kSerialInvalid);
  const std::string opened1 = kasa + " baud=9600 data=8 parity=N stop=2";
  const std::string opened2 = komp + " baud=9600 data=8 parity=N stop=2";
  const std::string udp_start = "Serwer UDP Start na:" + std::to_string(file.udp_port);

  // Nothing changed: the same lines are closed and opened again, the server stopped and started.
  FakeControls controls = opened();
  settings_dialog_ok(controls.table());
  const std::vector<std::string> lines = screen_lines();
  // The first opening already wrote its own lines, so the restart is looked for from the server's
  // stop onwards.
  const auto stop = std::find(lines.begin(), lines.end(), "Serwer UDP Stop");
  ASSERT_NE(stop, lines.end());
  const std::vector<std::string> restart(stop, lines.end());
  // Index 7 is read below, so fewer than 8 lines must end the test here.
  ASSERT_GE(restart.size(), 8u);
  EXPECT_EQ(restart[1], "Port zamkniety");
  // Both closings come before the first opening: neither channel is opened again until both are
  // shut.
  EXPECT_EQ(restart[2], "Port zamkniety");
  EXPECT_EQ(restart[3], opened1);
  // Entries 4 and 6, which follow the two opening lines, are passed over; only the order of the
  // others is fixed here.
  EXPECT_EQ(restart[5], opened2);
  EXPECT_EQ(restart[7], udp_start);
  EXPECT_EQ(read_file_bytes("setup.dat"), image_of(file));
  EXPECT_EQ(recorded_title(), kasa + " " + komp + " 9600 8N2");
  EXPECT_GE(recorded_repaints(), 1);

  // Two other lines: both channels now capture from them, and the first two are free again.
  const std::string kasa2 = new_line(), komp2 = new_line();
  controls = opened();
  controls.texts[SettingsPort1Name] = kasa2;
  controls.texts[SettingsPort2Name] = komp2;
  controls.texts[SettingsBaud] = "19200";
  settings_dialog_ok(controls.table());
  ASSERT_EQ(write(lines_[2].master, "K", 1), 1);
  ASSERT_EQ(write(lines_[3].master, "C", 1), 1);
  // The bytes are captured some time after the write, so the check is repeated until it holds. The
  // equality is exact: one stray byte in either record would fail it.
  EXPECT_TRUE(wait_until([] { return records_of(KasaByte) == "K" && records_of(KompByte) == "C"; }));
  EXPECT_EQ(recorded_title(), kasa2 + " " + komp2 + " 19200 8N2");
  // A line is held while a channel has it open (the holder's lock on the device).
  auto held = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // flock conflicts between separate opens of a device even within one process, so this probe
    // sees the lock held by the program's own channel. LOCK_NB makes it fail at once instead of
    // waiting.
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    // Closing also drops the lock if the probe got it, so asking leaves the line as it was.
    if (fd >= 0) close(fd);
    return locked;
  };
  EXPECT_TRUE(held(kasa2));
  EXPECT_TRUE(held(komp2));
  // The master ends of the first pair are still open in lines_, so these paths still exist and
  // only the lock decides the answer.
  EXPECT_FALSE(held(kasa)) << "the old lines were let go";
  EXPECT_FALSE(held(komp));
}

}  // namespace
