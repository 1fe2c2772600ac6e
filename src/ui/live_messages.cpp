#include "ui/live_messages.h"

#include <cstdio>
#include <cstring>

#include "analysis/analysis.h"
#include "capture/capture.h"
#include "config/settings.h"
#include "platform/clock.h"
#include "presentation/screen.h"
#include "presentation/text_forms.h"

namespace {

// Records read at most a call, so that a look stays short on a busy line.
constexpr int32_t kRecordsACall = 65536;

// The window thread's or the headless main thread's alone.
struct LiveMessages {
  bool started;
  CaptureCursor at;
  int64_t t_us;             // the time of the last record read, since the capture began
  int64_t read_at_counter;  // the clock's counter when a record was last read
  MessageSink sink;         // the caller's, during a call
  void* context;
  MessageReader reader;
};

LiveMessages live = {};

// Every message: a bad check value and a NAK are told on the screen, then the caller's sink has it.
void tell(const Message& m, void* context) {
  char text[kScreenLineChars];
  text[0] = '\0';
  if (m.checksum == ChecksumBad) {
    std::snprintf(text, sizeof text, "%s: Bledna suma kontrolna (%s%s%s): jest %s, powinna byc %s",
                  analysis_source_name(m.kind), message_family_name(m.family), *m.command != '\0' ? " " : "",
                  m.command, m.carried, m.expected);
  } else if (m.family == MessageControl && m.data[0] == 0x15) {
    std::snprintf(text, sizeof text, "%s: NAK - komunikat odrzucony", analysis_source_name(m.kind));
  }
  if (text[0] != '\0') screen_put_at_current(text, kind_forms(m.kind).colour);
  if (live.sink != nullptr) live.sink(m, context);
}

void reader_start() {
  const ListingLine line = {true, settings.baud, settings.data_bits, settings.parity, settings.stop_bits};
  const int64_t idle_us = analysis_default_idle_us(line);
  // A line speed that gives no character time: the gap of a character at 9600 8N1.
  message_reader_start(live.reader, MessageAuto, idle_us >= 0 ? idle_us : 3646, tell, nullptr);
}

}  // namespace

void live_messages_start() {
  live.at = {capture_view().generation, 0, 0};
  live.t_us = 0;
  live.read_at_counter = platform_clock_counter();
  reader_start();
  live.started = true;
}

void live_messages_read(const CaptureRecord* records, int32_t n, bool restarted, MessageSink sink, void* context) {
  if (!live.started) return;
  if (restarted) reader_start();
  live.sink = sink;
  live.reader.context = context;
  for (int32_t i = 0; i < n; ++i) {
    live.t_us += records[i].elapsed_us;
    message_reader_byte(live.reader, records[i].kind, records[i].value, live.t_us, live.t_us);
  }
  if (n > 0) live.read_at_counter = platform_clock_counter();
  live.sink = nullptr;
}

void live_messages_resume(int64_t t_us) { live.t_us = t_us; }

void live_messages_look(MessageSink sink, void* context, bool finish) {
  if (!live.started) return;
  live.sink = sink;
  live.reader.context = context;
  const int64_t frequency = platform_clock_frequency();
  if (frequency > 0) {
    // The line has been quiet since the last record was read, at least.
    const int64_t ticks = platform_clock_counter() - live.read_at_counter;
    message_reader_quiet(live.reader, live.t_us + platform_clock_ticks_to_us(ticks, frequency));
  }
  if (finish) message_reader_finish(live.reader);
  live.sink = nullptr;
}

int32_t live_messages_follow() {
  if (!live.started) return 0;
  CaptureRecord run[1024];
  int32_t read = 0;
  while (read < kRecordsACall) {
    const uint32_t clears = live.at.clears;
    int64_t missed, resumed_us;
    const int32_t n = capture_follow(live.at, run, 1024, &missed, &resumed_us);
    if (resumed_us >= 0) live_messages_resume(resumed_us);
    if (n == 0) break;
    live_messages_read(run, n, missed > 0 || live.at.clears != clears, nullptr, nullptr);
    read += n;
  }
  live_messages_look(nullptr, nullptr, false);
  return read;
}
