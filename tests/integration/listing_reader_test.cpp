// The listing's reader: a listing written from a known store reads back to the same records, times and modem
// lines; edited listings read as the replay reads them, and a damaged line of the time listing is no record.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "config/settings.h"
#include "listing/listing.h"
#include "listing/listing_reader.h"
#include "support/store_listing.h"
#include "support/capture_records.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"

namespace {

// Gives each test default settings and an empty capture store, since both are globals that outlive
// a test. The tests reach read_all by two ways: a listing that listing_write made from a known
// store, or text spelled out in the test and saved as a file.
class ListingReaderTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    settings_defaults(settings);
    capture_init();
  }
  // Collects records in the order listing_reader_next hands them out, until it returns false. A
  // file that can't be opened fails the test and gives an empty vector; gtest's ASSERT macros
  // can't be used here, as they need a function that returns void.
  static std::vector<ListingRecord> read_all(const std::string& path, ListingReader* state = nullptr) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    std::vector<ListingRecord> got;
    if (file == nullptr) return got;
    ListingReader reader;
    listing_reader_start(reader, file);
    for (ListingRecord r; listing_reader_next(reader, &r);) got.push_back(r);
    std::fclose(file);
    // The file is closed by now, so the copy serves for looking at what the reader noted on its
    // way, such as first_line, and not for reading on.
    if (state != nullptr) *state = reader;
    return got;
  }
};

TEST_F(ListingReaderTest, WrittenListingReadsBackToItsRecords) {
  settings.baud = 19200;
  settings.data_bits = 7;
  settings.parity = 'E';
  settings.stop_bits = 2;
  // Every kind, the times on both sides of a second and below zero, bytes that show as '.', a 17-byte run
  // (two value rows), a modem change inside a run, and a UDP byte that the listing leaves out.
  std::vector<CaptureRecord> records = {
      {KasaByte, 0x41, 0x30, 520},     {KasaByte, 0x0D, 0x30, 1000000}, {KasaModem, 0, 0xF0, 1000010},
      {KasaByte, 0x0A, 0xF0, 0},       {UdpByte, 0x55, 0, 7},           {KompByte, 0xFF, 0x00, -30},
      {KlawByte, 0x20, 0, 123456780},  {KompModem, 0, 0x40, 40},       {KompByte, 0x00, 0x80, 10},
  };
  for (int i = 0; i < 17; ++i) records.push_back({KompByte, static_cast<uint8_t>(0x80 + i), 0x10, 1040});
  capture_store_set(records);
  store_listing_write();

  ListingReader reader;
  const std::vector<ListingRecord> got = read_all("FALDOVA.tmp", &reader);
  EXPECT_TRUE(reader.first_line.found);
  EXPECT_EQ(reader.first_line.baud, 19200u);
  EXPECT_EQ(reader.first_line.data_bits, 7);
  EXPECT_EQ(reader.first_line.parity, 'E');
  EXPECT_EQ(reader.first_line.stop_bits, 2);
  EXPECT_TRUE(reader.time_title_seen);

  std::vector<CaptureRecord> bytes, listed;
  for (const CaptureRecord& r : records) {
    if (r.kind == UdpByte) continue;
    listed.push_back(r);
    if (!kind_is_modem(r.kind)) bytes.push_back(r);
  }
  ASSERT_EQ(got.size(), bytes.size() + listed.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].part, kListingValuePart);
    EXPECT_EQ(got[i].kind, bytes[i].kind);
    EXPECT_EQ(got[i].value, bytes[i].value);
    EXPECT_FALSE(got[i].unreadable);
  }
  int64_t previous_line = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    const ListingRecord& r = got[bytes.size() + i];
    EXPECT_EQ(r.part, kListingTimePart);
    EXPECT_EQ(r.kind, listed[i].kind);
    EXPECT_EQ(r.value, listed[i].value);
    EXPECT_EQ(r.modem_status, listed[i].modem_status);
    EXPECT_FALSE(r.unreadable);
    EXPECT_GT(r.line, previous_line);
    previous_line = r.line;
  }
  // The times as the time lines show them: to the hundredth of a millisecond up to a second, of a second
  // beyond.
  EXPECT_EQ(got[bytes.size() + 0].elapsed_us, 520);
  EXPECT_EQ(got[bytes.size() + 1].elapsed_us, 1000000);
  EXPECT_EQ(got[bytes.size() + 2].elapsed_us, 1000000);  // 1.00 s
  EXPECT_EQ(got[bytes.size() + 4].elapsed_us, -30);
  EXPECT_EQ(got[bytes.size() + 5].elapsed_us, 123460000);  // 123.46 s
}

TEST_F(ListingReaderTest, EditedAndDamagedListings) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ListingRecord> want;  // part, kind, value, status, unreadable, elapsed, line
  };
  const std::string title = std::string(kTimeTitle) + "\r\n";                        // line 1
  const std::string line_41 = "41  A      0.52 ms   CTS  ---  --  ----   1";         // a whole time line
  const ListingRecord read_41 = {kListingTimePart, KasaByte, 0x41, 0x10, false, 520, 3};
  auto unreadable = [](int64_t line) { return ListingRecord{kListingTimePart, RecordNone, 0, 0, true, 0, line}; };
  std::string long_line;  // 85 data items, then a whole time line: 300 characters
  for (int i = 0; i < 85; ++i) long_line += "41 ";
  long_line += "42  B      0.52 ms   CTS  ---  --  ----   1\r\n";
  const Case cases[] = {
      // The value listing reads as the replay reads it.
      {"items before any header belong to no source", "41 42 \r\nkasa:\r\n43 \n",
       {{kListingValuePart, KasaByte, 0x43, 0, false, 0, 3}}},
      {"a row's last pair without its space is passed over", "Komputer:\r\n4f 4B 41\r\n",
       {{kListingValuePart, KompByte, 0x4F, 0, false, 0, 2}, {kListingValuePart, KompByte, 0x4B, 0, false, 0, 2}}},
      // The time listing gives a record for a whole time line, and nothing but an unreadable line otherwise.
      {"LF alone", title + "Kasa:\n" + line_41 + "\n", {read_41}},
      {"CR CR LF, and an empty line of it", title + "Kasa:\r\r\n" + line_41 + "\r\r\n\r\r\n", {read_41}},
      {"a time line edited out of its form", title + "Kasa:\r\n41  A   oops\r\n", {unreadable(3)}},
      {"a run count of 22 digits", title + "Kasa:\r\n41  A      0.52 ms   CTS  ---  --  ----   " +
       "1234567890123456789012\r\n", {unreadable(3)}},
      {"a gap past what 64 bits of microseconds hold",
       title + "Kasa:\r\n41  A   999999999999999.99 s    CTS  ---  --  ----   1\r\n", {unreadable(3)}},
      {"a line longer than any time line, then a whole one", title + "Kasa:\r\n" + long_line + line_41 + "\r\n",
       {unreadable(3), {kListingTimePart, KasaByte, 0x41, 0x10, false, 520, 4}}},
      {"a time line before any header", title + line_41 + "\r\n", {unreadable(2)}},
      {"a last line cut short", title + "Kasa:\r\n" + line_41 + "\r\n42  B      0.5", {read_41, unreadable(4)}},
      {"the keyboard has no modem lines",
       title + "Klawiatura:\r\n          0.52 ms   CTS  ---  --  ----\r\nKomputer:\r\n          2.50 s    --- "
               " DSR  CD  RING\r\n",
       {unreadable(3), {kListingTimePart, KompModem, 0, 0x20 | 0x80 | 0x40, false, 2500000, 5}}},
      {"a damaged first line gives no line speed", "baud=x data=8 parity=N stop=1\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes("edited.log", c.text);
    const std::vector<ListingRecord> got = read_all("edited.log");
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].part, c.want[i].part);
      EXPECT_EQ(got[i].kind, c.want[i].kind);
      EXPECT_EQ(got[i].value, c.want[i].value);
      EXPECT_EQ(got[i].modem_status, c.want[i].modem_status);
      EXPECT_EQ(got[i].unreadable, c.want[i].unreadable);
      EXPECT_EQ(got[i].elapsed_us, c.want[i].elapsed_us);
      EXPECT_EQ(got[i].line, c.want[i].line);
    }
  }
}

}  // namespace
