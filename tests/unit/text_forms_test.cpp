#include "presentation/text_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

CaptureRecord rec(int32_t kind, uint8_t value, int64_t elapsed_us, uint8_t status) {
  return {kind, value, status, elapsed_us};
}

std::string line(int32_t index, const CaptureRecord& r) {
  char dest[kTimeLineMin];
  format_time_line(dest, index, r);
  return dest;
}

TEST(PrintableChar, ReplacesOnlyTheBreakingBytes) {
  for (int b = 0; b < 256; ++b) {
    const bool replaced = b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D ||
                          b == 0x1A || b == 0x80 || b == 0xFF;
    EXPECT_EQ(printable_char(static_cast<uint8_t>(b)), replaced ? '.' : b) << b;
  }
}

TEST(TimeLine, DataRecordInMilliseconds) {
  const std::string l = line(0, rec(KasaByte, 0x41, 520, 0x30));
  EXPECT_EQ(l, "41  A      0.52 ms   CTS  DSR  --  ----   1");
  EXPECT_EQ(l.size(), 43u);
}

TEST(TimeLine, ModemRecordInSeconds) {
  EXPECT_EQ(line(5, rec(KompModem, 0, 2500000, 0x30)), "           2.50 s    CTS  DSR  --  ----");
}

TEST(TimeLine, UnitSwitchesAboveOneSecondAndLampsFollowTheirBits) {
  EXPECT_EQ(line(0, rec(KompByte, 0x0D, 1000000, 0xC0)), "0D  .   1000.00 ms   ---  ---  CD  RING   1");
  EXPECT_EQ(line(0, rec(KompByte, 0x1B, 1000001, 0x00)), "1B  \x1b      1.00 s    ---  ---  --  ----   1");
  EXPECT_EQ(line(0, rec(KompByte, 0x00, -1500, 0x00)), "00  .     -1.50 ms   ---  ---  --  ----   1");
  // Bytes read together: no time of their own.
  EXPECT_EQ(line(0, rec(KasaByte, 0x41, 0, 0x10)), "41  A      0.00 ms   CTS  ---  --  ----   1");
}

TEST(TimeLine, RunCountsPassOverModemRecordsAndRestartAtIndexZero) {
  const CaptureRecord seq[] = {rec(KasaByte, 1, 1, 0), rec(KasaByte, 2, 1, 0), rec(KasaByte, 3, 1, 0),
                               rec(KasaModem, 0, 1, 0x10), rec(KasaByte, 4, 1, 0), rec(KompByte, 5, 1, 0)};
  const char* tails[] = {"   1", "   2", "   3", "----", "   4", "   1"};
  for (int i = 0; i < 6; ++i) {
    const std::string l = line(i, seq[i]);
    EXPECT_EQ(l.substr(l.size() - 4), tails[i]) << i;
  }
  // Index 0 starts a new count whatever ran before, also twice in a row.
  EXPECT_EQ(line(0, seq[5]).substr(39), "   1");
  EXPECT_EQ(line(0, seq[5]).substr(39), "   1");
}

// The elapsed value is written without the formatter; it must round exactly as " %9.2f" of e x 0.001 (up to
// a second) or e x 0.000001 does, ties and negative zero included.
TEST(TimeLine, ElapsedValueMatchesTheFormatterExactly) {
  auto check = [](int64_t e) {
    char expected[64];
    const double v = static_cast<double>(e) * (e <= 1000000 ? 0.001 : 0.000001);
    const int n = std::snprintf(expected, sizeof expected, " %9.2f", v);
    const std::string l = line(0, rec(KasaByte, 0x41, e, 0));
    ASSERT_EQ(l.substr(5, static_cast<size_t>(n)), expected) << "elapsed " << e;
  };
  for (int64_t e = -30000; e <= 30000; ++e) check(e);
  for (int64_t e = 30000; e <= 3000000; e += 7) check(e);
  for (int64_t e = 125000; e <= 1000000000; e += 125000) check(e);  // exact ties in seconds (k/8 s)
  uint64_t x = 88172645463325252ull;  // xorshift: times of every magnitude, both signs
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    check(static_cast<int64_t>(x) >> (x % 63));
  }
  check(INT64_MIN);
  check(INT64_MAX);
}

TEST(TimeLine, ExtremeTimesFitTheLine) {
  const std::string a = line(0, rec(KasaByte, 0xFF, INT64_MIN, 0xF0));
  const std::string b = line(0, rec(KasaByte, 0xFF, INT64_MAX, 0xF0));
  EXPECT_LT(a.size(), static_cast<size_t>(kTimeLineMin));
  EXPECT_LT(b.size(), static_cast<size_t>(kTimeLineMin));
  EXPECT_NE(b.find(" s    CTS  DSR  CD  RING"), std::string::npos);
}

}  // namespace

// The listing writes its time lines run by run, reusing the line before for bytes read together; the text and
// the run state must be those of one line at a time, across the counts' carries (9 to 10, 99 to 100 ...), a
// change of lamps or a time within a run, modem records, a change of source and a call's limit.
TEST(TimeLine, RunByRunMatchesLineByLine) {
  std::vector<CaptureRecord> records;
  for (int i = 0; i < 1205; ++i) {
    const int64_t e = i == 0 ? 1500 : i == 37 ? 2 : i == 500 ? 1000001 : 0;
    records.push_back(rec(KasaByte, static_cast<uint8_t>(i * 13), e, i < 300 ? 0x30 : 0x90));
  }
  records.push_back(rec(KasaModem, 0, 0, 0x10));
  records.push_back(rec(KasaByte, 0x41, 0, 0x10));
  for (int i = 0; i < 30; ++i) records.push_back(rec(KompByte, static_cast<uint8_t>(i), i == 0 ? 77 : 0, 0));
  for (const int32_t start : {0, 5}) {
    for (const int32_t limit : {1, 7, 100000}) {
      TimeLineRun one = {KasaByte, 41};
      std::string expected;
      for (size_t i = 0; i < records.size(); ++i) {
        char dest[kTimeLineMin];
        format_time_line(dest, start + static_cast<int32_t>(i), records[i], one);
        expected += dest;
        expected += "\r\n";
      }
      TimeLineRun runs = {KasaByte, 41};
      std::string got;
      std::vector<char> text(static_cast<size_t>(limit) * (kTimeLineMin + 1));
      for (size_t i = 0; i < records.size();) {
        const auto max = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(limit), records.size() - i));
        size_t written = 0;
        const int32_t n =
            format_time_lines_of_kind(text.data(), start + static_cast<int32_t>(i), &records[i], max, runs, &written);
        ASSERT_GT(n, 0);
        got.append(text.data(), written);
        i += static_cast<size_t>(n);
      }
      EXPECT_EQ(got, expected) << "from " << start << ", " << limit << " a call";
      EXPECT_EQ(runs.run_kind, one.run_kind);
      EXPECT_EQ(runs.run_count, one.run_count);
    }
  }
}
