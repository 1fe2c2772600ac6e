#include "ui/console/console_parts.h"

#include <cstdio>

#include "analysis/analysis.h"
#include "ui/live_messages.h"

namespace {

// A message as its JSON line, after the record that ended it.
void put_message(const Message& m, void* context) { analysis_put_json(*static_cast<std::string*>(context), m, 0); }

// A record as its JSON line: the byte, or a modem change's four lines.
void put_json(std::string& text, const CaptureRecord& r, int64_t t_us) {
  char line[160];
  if (kind_is_modem(r.kind)) {
    const uint8_t s = r.modem_status;
    std::snprintf(line, sizeof line,
                  "{\"t_us\": %lld, \"source\": \"%s\", "
                  "\"modem\": {\"cts\": %d, \"dsr\": %d, \"cd\": %d, \"ring\": %d}}\n",
                  static_cast<long long>(t_us), analysis_source_name(r.kind), (s & kModemCts) != 0,
                  (s & kModemDsr) != 0, (s & kModemCd) != 0, (s & kModemRing) != 0);
  } else {
    std::snprintf(line, sizeof line, "{\"t_us\": %lld, \"source\": \"%s\", \"byte\": %u}\n",
                  static_cast<long long>(t_us), analysis_source_name(r.kind), static_cast<unsigned>(r.value));
  }
  text += line;
}

}  // namespace

// Prints the records that came since the last look, up to kRecordsALook, and returns how many. A full store
// is read to its end while its array is still whole; only what the follower had not reached when it was
// overwritten or discarded is missed, and standard error says how much. The times stay exact across them:
// the store gives the time the follower resumes at. What a quiet line has ended among the messages follows,
// and with `finish` what is in progress.
int32_t console_follow_records(RecordFollower& f, Output& out, bool finish) {
  CaptureRecord run[1024];
  std::string text;
  int32_t printed = 0;
  while (printed < kRecordsALook) {
    const uint32_t clears = f.at.clears;
    int64_t missed, resumed_us;
    const int32_t n = capture_follow(f.at, run, 1024, &missed, &resumed_us);
    if (missed > 0) {
      char note[128];
      std::snprintf(note, sizeof note, "%lld records of a full store are not printed here (the listings hold them)",
                    static_cast<long long>(missed));
      console_write_box(note, "Uwaga");
    }
    if (resumed_us >= 0) {
      f.t_us = resumed_us;
      live_messages_resume(resumed_us);
    }
    if (n == 0) break;
    // Each message right after the record that ended it.
    for (int32_t i = 0; i < n; ++i) {
      f.t_us += run[i].elapsed_us;
      put_json(text, run[i], f.t_us);
      live_messages_read(&run[i], 1, i == 0 && (missed > 0 || f.at.clears != clears), put_message, &text);
    }
    printed += n;
  }
  live_messages_look(put_message, &text, finish);
  console_write(out, text);
  return printed;
}
