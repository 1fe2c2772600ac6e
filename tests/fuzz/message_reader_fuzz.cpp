// The message reader over an arbitrary stream of bytes of the three sources. The first input byte picks the
// protocol; then each pair is a step (its side, or a quiet look, and the gap before it) and a byte. Whatever
// the stream holds, every byte fed is in exactly one message, in order, each message holds at most what its
// buffer can, and the checks never read outside a message's bytes (the sanitizers' part).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analysis/messages.h"
#include "capture/capture.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "message_reader: %s\n", what);
  std::abort();
}

struct Seen {
  int64_t bytes;          // bytes handed over in messages
  int64_t last_position[3];  // each side's last position handed over
};

void seen_message(const Message& m, void* context) {
  auto& seen = *static_cast<Seen*>(context);
  const int32_t side = m.kind - KasaByte;
  check(side >= 0 && side < 3, "a message of no side");
  check(m.size >= 1 && m.stored >= 1 && m.stored <= m.size && m.stored <= kMessageMostBytes, "a message's size");
  check(m.family >= 0 && m.family < kMessageFamilies, "a message's family");
  check(m.first <= m.last && m.first > seen.last_position[side], "a side's messages out of order");
  check(m.checksum != ChecksumBad || m.expected[0] != '\0', "a bad check value without the expected one");
  seen.last_position[side] = m.last;
  seen.bytes += static_cast<int64_t>(m.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr int32_t kProtocols[] = {MessageAuto, MessageThermal, MessagePosnet, MessageXml, MessageZvt,
                                           MessageLrc};
  auto reader = std::make_unique<MessageReader>();
  Seen seen = {0, {-1, -1, -1}};
  message_reader_start(*reader, kProtocols[data[0] % 6], 3646, seen_message, &seen);
  int64_t t = 0, fed = 0, position = 0;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint8_t step = data[i];
    // A gap of 0 to 12.6 ms, or of 2 s: past the idle threshold and a frame's gap.
    t += (step >> 2) == 63 ? 2000000 : (step >> 2) * 200;
    if ((step & 3) == 3) {
      message_reader_quiet(*reader, t);
      continue;
    }
    message_reader_byte(*reader, KasaByte + (step & 3), data[i + 1], t, position++);
    ++fed;
  }
  message_reader_finish(*reader);
  check(seen.bytes == fed, "the bytes handed over are not the bytes fed");
  return 0;
}
