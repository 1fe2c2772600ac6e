#include "presentation/text_forms.h"

#include <cstdio>

#include "platform/serial.h"

TimeLineRun time_line_run;

uint8_t printable_char(uint8_t byte) {
  switch (byte) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0D: case 0x1A: case 0x80: case 0xFF:
      return '.';
    default:
      return byte;
  }
}

void format_time_line(char* dest, int32_t index, const CaptureRecord& record) {
  if (index == 0) time_line_run.run_count = 0;
  const bool modem = kind_is_modem(record.kind);
  int n = modem ? std::snprintf(dest, kTimeLineMin, "     ")
                : std::snprintf(dest, kTimeLineMin, "%02X  %c", record.value, printable_char(record.value));

  const int64_t e = record.elapsed_us;
  const uint32_t s = record.modem_status;
  const char* cts = (s & kModemCts) ? "CTS" : "---";
  const char* dsr = (s & kModemDsr) ? "DSR" : "---";
  const char* cd = (s & kModemCd) ? "CD" : "--";
  const char* ring = (s & kModemRing) ? "RING" : "----";
  if (e <= 1000000) {
    n += std::snprintf(dest + n, kTimeLineMin - n, " %9.2f ms   %s  %s  %s  %s",
                       static_cast<double>(e) * 0.001, cts, dsr, cd, ring);
  } else {
    n += std::snprintf(dest + n, kTimeLineMin - n, " %9.2f s    %s  %s  %s  %s",
                       static_cast<double>(e) * 0.000001, cts, dsr, cd, ring);
  }
  if (modem) return;

  time_line_run.run_count = time_line_run.run_kind == record.kind ? time_line_run.run_count + 1 : 1;
  time_line_run.run_kind = record.kind;
  std::snprintf(dest + n, kTimeLineMin - n, "   %d", time_line_run.run_count);
}
