// The journal reader over arbitrary bytes, as a start reads a journal left behind: it decodes no more
// records than it has room for, each of a kind the store holds, and what it decodes it encodes again to
// blocks that decode to the same records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "listing/journal.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "journal_decode: %s\n", what);
  std::abort();
}

constexpr int32_t kRoom = 200000;
CaptureRecord decoded[kRoom];
CaptureRecord again[kRoom];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> room;
  const JournalRead read = journal_decode(data, size, decoded, kRoom, room);
  check(read.records >= 0 && read.records <= kRoom, "more records than room");
  check(read.readable || read.records == 0, "records from a file that is no journal");
  for (int32_t i = 0; i < read.records; ++i) {
    check(decoded[i].kind >= KasaByte && decoded[i].kind <= UdpByte, "a kind the store never holds");
    check(!kind_is_modem(decoded[i].kind) || decoded[i].value == 0, "a modem record with a byte");
  }
  if (read.records == 0) return 0;
  std::vector<uint8_t> file(kJournalHeader + journal_block_bound(read.records));
  journal_header_encode(0, file.data());
  const size_t block = journal_block_encode(decoded, read.records, read.line, file.data() + kJournalHeader);
  const JournalRead back = journal_decode(file.data(), kJournalHeader + block, again, kRoom, room);
  check(back.readable && !back.damaged && back.records == read.records, "its own block read back otherwise");
  check(std::memcmp(decoded, again, sizeof(CaptureRecord) * static_cast<size_t>(read.records)) == 0,
        "its own block read back as other records");
  return 0;
}
