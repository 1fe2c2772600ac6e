// The replay reader on small listing files: which pieces of a line are section headers and data items, the
// bytes it gives for the send and expect sections, and what it passes over.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "inject/inject.h"
#include "listing/listing.h"
#include "support/store_listing.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace {

constexpr int32_t Send = 1;
constexpr int32_t Expect = -1;

struct Call {
  int32_t wanted;
  int32_t result;
};

struct Case {
  const char* name;
  std::string listing;
  int32_t send_section, expect_section;
  std::vector<Call> calls;  // in order; the file then has nothing more for either section
};

// A value row as the listing writes it: the pairs, spaces up to position 48, the characters, two spaces.
std::string value_row(const std::string& pairs, const std::string& chars) {
  std::string row = pairs;
  row.resize(49, ' ');
  return row + chars + "  \r\n";
}

class SimulationReaderTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    simulation_section = 0;
  }
};

TEST_F(SimulationReaderTest, PiecesOfAListing) {
  const std::string z255(255, 'Z');
  const Case cases[] = {
      {"headers in any case", "kOMPuter:\r\n41 \r\nKASA:\r\n42 \r\n", 0, 1, {{Send, 0x41}, {Send, -1}, {Expect, 0x42}}},
      {"a value row gives its bytes one by one",
       "Komputer:  6 bytes\r\n" + value_row("41 42 43 0D 0A 00 ", "ABC...") + "Kasa:\r\n" + value_row("4F ", "O"),
       0, 1,
       {{Send, 0x41}, {Send, 0x42}, {Send, 0x43}, {Send, 0x0D}, {Send, 0x0A}, {Send, 0x00}, {Expect, 0x4F}}},
      {"lower-case digits", "Komputer:\r\n7f ff \r\n", 0, 0, {{Send, 0x7F}, {Send, 0xFF}}},
      {"a pair without a space after it is passed over", "Komputer:\r\n41 42 43\r\n44 \r\n", 0, 0,
       {{Send, 0x41}, {Send, 0x42}, {Send, 0x44}}},
      {"one hex digit and a space", "Komputer:\r\n7  \r\n", 0, 0, {{Send, 7}}},
      {"a piece ends after 255 characters: a pair right after it is an item", "Komputer:\r\n" + z255 + "41 \r\n", 0,
       0, {{Send, 0x41}}},
      {"... and one cut by the end of a piece is not", "Komputer:\r\n" + z255.substr(1) + "41 \r\n", 0, 0, {}},
      {"a header after 255 characters", "Kasa:\r\n" + z255 + "Komputer:\r\n41 \r\n", 0, 1, {{Send, 0x41}}},
      {"lines of the time listing are items, modem lines are not",
       "Kasa:\r\n"
       "41  A       1.50 s   CTS  DSR  --  ----      1\r\n"
       "                   833 us  ---  DSR  --  ----\r\n"
       "0D  .       1.04 ms  CTS  DSR  --  ----      2\r\n",
       1, 0, {{Send, 0x41}, {Send, 0x0D}}},
      {"parameter, banner and blank lines are passed over",
       "baud=9600 data=8 parity=N stop=1\r\n"
       "################# LISTING WARTOSCIOWY ##################################\r\n\r\n"
       "Komputer:\r\n\r\n41 \r\n",
       0, 0, {{Send, 0x41}}},
      {"both sections of one name: the send section wins", "Kasa:\r\n41 \r\n", 1, 1, {{Expect, -1}, {Send, 0x41}}},
      {"an item of the other section is left for the next call", "Kasa:\r\n41 42 \r\n", 0, 1,
       {{Send, -1}, {Send, -1}, {Expect, 0x41}, {Send, -1}, {Expect, 0x42}}},
      {"items of a third section belong to the header before them",
       "Komputer:\r\n41 \r\nKlawiatura:\r\n42 \r\nKasa:\r\n43 \r\nKlawiatura:\r\n44 \r\n", 0, 1,
       {{Send, 0x41}, {Send, 0x42}, {Send, -1}, {Expect, 0x43}, {Expect, 0x44}}},
      {"default sections: everything after the first Komputer header is sent",
       "Kasa:\r\n40 \r\nKomputer:\r\n41 \r\nKasa:\r\n42 \r\nKlawiatura:\r\n43 \r\n", 0, 0,
       {{Send, 0x41}, {Send, 0x42}, {Send, 0x43}}},
      {"items before the first header of either section are passed over", "41 \r\nKlawiatura:\r\n42 \r\n", 0, 1,
       {{Send, -2}}},
      {"a section number beyond 0 to 2 reads as Klaw", "Klawiatura:\r\n41 \r\nKomputer:\r\n42 \r\n", 7, -3,
       {{Send, 0x41}, {Send, 0x42}}},
      {"lines without a line end", "Komputer:\r\n41 42 ", 0, 0, {{Send, 0x41}, {Send, 0x42}}},
      {"NUL bytes in a line", std::string("Komputer:\r\n41 \0\0 42 \r\n", 22), 0, 0, {{Send, 0x41}}},
      {"an empty file", "", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes("SERIAL.log", c.listing);
    settings.sim_send_section = c.send_section;
    settings.sim_expect_section = c.expect_section;
    simulation_section = 0;
    std::FILE* file = std::fopen("SERIAL.log", "rb");
    ASSERT_NE(file, nullptr);
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(simulation_next_byte(file, c.calls[i].wanted), c.calls[i].result) << "call " << i;
    }
    // The end of the file, for either section, and again.
    EXPECT_EQ(simulation_next_byte(file, Send), -2);
    EXPECT_EQ(simulation_next_byte(file, Expect), -2);
    std::fclose(file);
  }
}

TEST_F(SimulationReaderTest, NoFileIsTheEnd) { EXPECT_EQ(simulation_next_byte(nullptr, Send), -2); }

// The section state lives on from one file to the next; only headers change it.
TEST_F(SimulationReaderTest, SectionStateOutlivesTheFile) {
  settings.sim_expect_section = 1;
  write_file_bytes("first", "Kasa:\r\n");
  write_file_bytes("second", "41 \r\n");
  for (const char* name : {"first", "second"}) {
    std::FILE* file = std::fopen(name, "rb");
    ASSERT_NE(file, nullptr);
    if (name[0] == 's') {
      EXPECT_EQ(simulation_next_byte(file, Expect), 0x41);
    }
    EXPECT_EQ(simulation_next_byte(file, Expect), -2);
    std::fclose(file);
  }
  EXPECT_EQ(simulation_section.load(), -1);
}

// A listing as the window's close writes it holds the exchange twice: the value listing, then the time
// listing with the same headers.
TEST_F(SimulationReaderTest, AnUneditedListingGivesItsExchangeTwice) {
  capture_init();
  for (int v : {0x41, 0x42, 0x43}) capture_append(v, KompByte);
  capture_append(0x90, KasaModem);
  for (int v : {0x4F, 0x4B}) capture_append(v, KasaByte);
  capture_append(0x44, KompByte);
  store_listing_write();
  settings.sim_send_section = 0;
  settings.sim_expect_section = 1;
  std::FILE* file = std::fopen("FALDOVA.tmp", "rb");
  ASSERT_NE(file, nullptr);
  // The modem record is in neither listing as an item.
  const std::vector<Call> exchange = {{Send, 0x41},   {Send, 0x42},   {Send, 0x43}, {Send, -1},
                                      {Expect, 0x4F}, {Expect, 0x4B}, {Expect, -1}, {Send, 0x44}};
  for (const char* listing : {"value listing", "time listing"}) {
    SCOPED_TRACE(listing);
    for (const Call& call : exchange) EXPECT_EQ(simulation_next_byte(file, call.wanted), call.result);
  }
  EXPECT_EQ(simulation_next_byte(file, Send), -2);
  std::fclose(file);
}

}  // namespace
