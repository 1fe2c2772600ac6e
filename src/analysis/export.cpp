// The exports of a listing: pcapng for Wireshark and tshark, CSV for spreadsheets.
//
// pcapng: a section header, an interface description block for each source the listing has (named "Kasa",
// "Komputer", "Klawiatura"), and an enhanced packet block for each message as the message reader splits
// them, its bytes as the frame's data, stamped in microseconds, marked inbound (received on a port) or
// outbound (typed), a bad check value marked as the frame's CRC error, and a comment that names the family,
// the command and the verdict, and the listing's line of its first byte. The snapshot length is 65535, which every reader takes: a longer
// message goes in several frames, each saying which part it is. The link type is LINKTYPE_USER0 (147): the
// frames are raw bytes of a serial line with no link-layer header, for which no registered link type exists;
// Wireshark shows them as data, and a dissector for the register's protocol can be attached to it in its
// DLT_USER table.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "analysis/analysis.h"
#include "analysis/output.h"
#include "capture/capture.h"
#include "platform/little_endian.h"

namespace {

constexpr uint16_t kLinkTypeUser0 = 147;
// The interfaces' snapshot length: the longest frame every reader of the format takes. A longer message is
// cut into frames of this many bytes.
constexpr uint32_t kSnapLength = 65535;

// [SECTION] pcapng blocks, little-endian, each padded to 4 bytes

void put_u16(std::string& b, uint16_t v) {
  uint8_t field[2];
  le_put16(field, v);
  b.append(reinterpret_cast<const char*>(field), sizeof field);
}
void put_u32(std::string& b, uint32_t v) {
  uint8_t field[4];
  le_put32(field, v);
  b.append(reinterpret_cast<const char*>(field), sizeof field);
}
void pad4(std::string& b) {
  while (b.size() % 4 != 0) b.push_back('\0');
}
void put_option(std::string& b, uint16_t code, const void* data, size_t size) {
  put_u16(b, code);
  put_u16(b, static_cast<uint16_t>(size));
  b.append(static_cast<const char*>(data), size);
  pad4(b);
}
void put_text_option(std::string& b, uint16_t code, const char* text) { put_option(b, code, text, std::strlen(text)); }
void end_options(std::string& b) { put_u32(b, 0); }

// A block of `type` around `body`: its type, its total length, the body, the length again.
void put_block(AnalysisFile& out, uint32_t type, const std::string& body) {
  std::string block;
  const auto total = static_cast<uint32_t>(body.size() + 12);
  put_u32(block, type);
  put_u32(block, total);
  block += body;
  put_u32(block, total);
  analysis_file_put(out, block);
}

constexpr int32_t kSources[] = {KasaByte, KompByte, KlawByte};

// `us` microseconds since 1970 as ISO 8601 in UTC to the microsecond: "2027-01-04T16:49:16.123456Z". Times
// before 1970 or past the year 9999 (a listing with no true file time, absurd gaps) give an empty text.
void put_utc_time(char* dest, size_t size, int64_t us) {
  using namespace std::chrono;
  dest[0] = '\0';
  constexpr int64_t kYear10000Us = 253402300800LL * 1000000;
  if (us < 0 || us >= kYear10000Us) return;
  const sys_time<microseconds> at{microseconds{us}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{at - day};
  std::snprintf(dest, size, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
}

}  // namespace

bool analysis_export_pcapng(const char* path, const AnalysisListing& listing,
                            const std::vector<AnalysisMessage>& messages, int64_t start_us, std::string& reason) {
  AnalysisFile out;
  if (!analysis_file_open(out, path, reason)) return false;
  std::string body;
  put_u32(body, 0x1A2B3C4D);  // byte-order magic
  put_u16(body, 1);           // version 1.0
  put_u16(body, 0);
  put_u32(body, 0xFFFFFFFF);  // section length unknown
  put_u32(body, 0xFFFFFFFF);
  put_text_option(body, 4, "kasamon");  // shb_userappl
  end_options(body);
  put_block(out, 0x0A0D0D0A, body);

  // An interface for each source that has a message, in the order Kasa, Komputer, Klawiatura.
  int32_t interface_of[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t interfaces = 0;
  for (int32_t kind : kSources) {
    bool used = false;
    for (const AnalysisMessage& m : messages) used = used || m.run.kind == kind;
    if (!used) continue;
    interface_of[kind] = interfaces++;
    body.clear();
    put_u16(body, kLinkTypeUser0);
    put_u16(body, 0);
    put_u32(body, kSnapLength);
    put_text_option(body, 2, analysis_source_name(kind));  // if_name
    const uint8_t microseconds = 6;
    put_option(body, 9, &microseconds, 1);  // if_tsresol
    end_options(body);
    put_block(out, 1, body);
  }

  std::string data;
  for (const AnalysisMessage& message : messages) {
    const AnalysisRun& run = message.run;
    const Message& m = message.message;
    data = analysis_message_bytes(listing, run);
    char verdict[96];
    std::snprintf(verdict, sizeof verdict, "%s%s%s checksum %s%s%s%s", message_family_name(m.family),
                  *m.command != '\0' ? " " : "", m.command, message_checksum_name(m.checksum),
                  m.checksum == ChecksumBad ? " (expected " : "", m.checksum == ChecksumBad ? m.expected : "",
                  m.checksum == ChecksumBad ? ")" : "");
    // A frame for each kSnapLength bytes of the message, stamped with the time of its first byte.
    const size_t parts = (data.size() + kSnapLength - 1) / kSnapLength;
    size_t record = run.first;
    for (size_t part = 0; part < parts; ++part) {
      const size_t from = part * kSnapLength;
      const size_t size = std::min<size_t>(kSnapLength, data.size() - from);
      while (listing.records[record].kind != run.kind) ++record;
      const AnalysisRecord& first = listing.records[record];
      for (size_t taken = 0; taken < size; ++record) taken += listing.records[record].kind == run.kind;
      int64_t at_us;
      if (__builtin_add_overflow(start_us, first.t_us, &at_us)) at_us = start_us;
      const auto stamp = static_cast<uint64_t>(at_us);
      body.clear();
      put_u32(body, static_cast<uint32_t>(interface_of[run.kind]));
      put_u32(body, static_cast<uint32_t>(stamp >> 32));
      put_u32(body, static_cast<uint32_t>(stamp & 0xFFFFFFFF));
      put_u32(body, static_cast<uint32_t>(size));  // captured
      put_u32(body, static_cast<uint32_t>(size));  // on the line
      body.append(data, from, size);
      pad4(body);
      char comment[224];
      if (parts == 1) {
        std::snprintf(comment, sizeof comment, "%s; listing line %lld", verdict, static_cast<long long>(first.line));
      } else {
        std::snprintf(comment, sizeof comment, "%s; listing line %lld (part %zu of %zu of a message of %zu bytes)",
                      verdict, static_cast<long long>(first.line), part + 1, parts, data.size());
      }
      put_text_option(body, 1, comment);  // opt_comment
      uint32_t epb_flags = run.kind == KlawByte ? 2 : 1;  // outbound : inbound
      if (m.checksum == ChecksumBad) epb_flags |= 1u << 24;  // a CRC error
      uint8_t flags[4];
      for (int i = 0; i < 4; ++i) flags[i] = static_cast<uint8_t>(epb_flags >> (8 * i));
      put_option(body, 2, flags, sizeof flags);  // epb_flags
      end_options(body);
      put_block(out, 6, body);
    }
  }
  return analysis_file_close(out, reason);
}

bool analysis_export_csv(const char* path, const AnalysisListing& listing, int64_t start_us, std::string& reason) {
  AnalysisFile out;
  if (!analysis_file_open(out, path, reason)) return false;
  const char header[] = "record,time_us,source,kind,value,cts,dsr,cd,ring,line,wall_time\r\n";
  analysis_file_put(out, header, sizeof header - 1);
  size_t number = 0;
  for (const AnalysisRecord& r : listing.records) {
    char value[24];
    const bool modem = kind_is_modem(r.kind);
    if (modem) {
      // The modem lines as the time listing shows them.
      std::snprintf(value, sizeof value, "%s %s %s %s", r.modem_status & kModemCts ? "CTS" : "---",
                    r.modem_status & kModemDsr ? "DSR" : "---", r.modem_status & kModemCd ? "CD" : "--",
                    r.modem_status & kModemRing ? "RING" : "----");
    } else {
      std::snprintf(value, sizeof value, "%02X", r.value);
    }
    char when[40] = "";
    int64_t at_us;
    if (start_us != 0 && !__builtin_add_overflow(start_us, r.t_us, &at_us)) put_utc_time(when, sizeof when, at_us);
    char row[200];
    const int n = std::snprintf(row, sizeof row, "%zu,%lld,%s,%s,%s,%d,%d,%d,%d,%lld,%s\r\n", ++number,
                                static_cast<long long>(r.t_us), analysis_source_name(r.kind), modem ? "modem" : "byte",
                                value, (r.modem_status & kModemCts) != 0, (r.modem_status & kModemDsr) != 0,
                                (r.modem_status & kModemCd) != 0, (r.modem_status & kModemRing) != 0,
                                static_cast<long long>(r.line), when);
    analysis_file_put(out, row, static_cast<size_t>(n));
  }
  return analysis_file_close(out, reason);
}
