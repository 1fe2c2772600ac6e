// The messages of a listing as text lines, as JSON objects and in a summary.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "analysis/analysis.h"
#include "capture/capture.h"
#include "presentation/text_forms.h"

namespace {

// Appends the bytes as two-digit pairs with single spaces between them, so 0x1B 0x50 gives "1B
// 50". The space goes before each pair but the first, which leaves no trailing one; a size of 0
// appends nothing.
void put_hex(std::string& text, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (i != 0) text += ' ';
    text.append(kHexPairs[bytes[i]].data(), 2);
  }
}

// A JSON string of single-byte text: ASCII as it is, control bytes escaped, other bytes as '?' (the
// bytes themselves are in "hex").
void put_json_string(std::string& text, const char* s) {
  text += '"';
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<uint8_t>(*s);
    // A command is copied from a frame's own bytes, so it can hold a quote or a backslash, and
    // either one unescaped would break the JSON string.
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      text += escape;
    } else {
      // 0x7F and everything above it become '?', which keeps the output plain ASCII and so valid
      // UTF-8.
      text += c < 0x7F ? static_cast<char>(c) : '?';
    }
  }
  text += '"';
}

// Whether a message of the computer asks something of the register: a frame or a bare ENQ or DLE, not an
// answer (ACK, NAK) nor bytes no family frames.
bool asks(const Message& m) {
  // A status of 0 or more marks a one-byte status answer. It carries the thermal family, so
  // without this test it would pass for a frame below.
  if (m.family == MessageUnframed || m.status >= 0) return false;
  if (m.family != MessageControl) return true;
  return std::strcmp(m.command, "ENQ") == 0 || std::strcmp(m.command, "DLE") == 0;
}

// The key that groups messages by command: family, a space, and the command, as in "zvt 06 00" or
// "control ENQ". The family keeps equal commands of two protocols apart; a message without a
// command gets the family name alone.
std::string command_key(const Message& m) {
  return std::string(message_family_name(m.family)) + (*m.command != '\0' ? std::string(" ") + m.command : "");
}

}  // namespace

void analysis_put_json(std::string& text, const Message& m, int64_t record) {
  char head[160];
  if (record > 0) {
    std::snprintf(head, sizeof head, "{\"record\": %lld, ", static_cast<long long>(record));
    text += head;
  } else {
    text += '{';
  }
  // Only numbers and short fixed names go through `head`. The command is left to put_json_string,
  // since it comes from the line and needs escaping.
  std::snprintf(head, sizeof head, "\"t_us\": %lld, \"source\": \"%s\", \"protocol\": \"%s\", \"command\": ",
                static_cast<long long>(m.t_first_us), analysis_source_name(m.kind), message_family_name(m.family));
  text += head;
  if (*m.command != '\0') {
    put_json_string(text, m.command);
  } else {
    text += "null";
  }
  text += ", \"checksum\": \"";
  text += message_checksum_name(m.checksum);
  text += '"';
  if (m.checksum == ChecksumBad) {
    text += ", \"expected\": ";
    put_json_string(text, m.expected);
    text += ", \"carried\": ";
    put_json_string(text, m.carried);
  }
  if (m.incomplete) text += ", \"incomplete\": true";
  if (m.status >= 0) {
    char bits[48];
    message_status_text(m, bits, sizeof bits);
    text += ", \"status\": ";
    put_json_string(text, bits);
  }
  text += ", \"hex\": \"";
  // Writes `stored` bytes, not `size`: a long run counts bytes past those its buffer kept, and
  // reading up to `size` would run beyond them.
  put_hex(text, m.data, m.stored);
  text += "\"}\n";
}

// Works on a copy of the message, because the listing's own has null `data`. The copy points into
// `bytes`, which must outlive the call below. Record indexes start at 0 and the JSON's at 1, so a
// message whose first byte is record 0 gets "record": 1.
void analysis_put_message_json(std::string& text, const AnalysisListing& listing, const AnalysisMessage& message) {
  const std::string bytes = analysis_message_bytes(listing, message.run);
  Message m = message.message;
  m.data = reinterpret_cast<const uint8_t*>(bytes.data());
  m.stored = bytes.size();
  analysis_put_json(text, m, static_cast<int64_t>(message.run.first) + 1);
}

// The verdict column is chosen in order of precedence: a status answer's bits replace everything
// else, then a bad checksum with both values, then "incomplete", then the checksum's name. Status
// 0x74, for example, shows as "ONL=1 PE=0 ERR=0".
void analysis_put_message_line(std::string& text, const AnalysisListing& listing, const AnalysisMessage& message) {
  const Message& m = message.message;
  const std::string bytes = analysis_message_bytes(listing, message.run);
  char verdict[64];
  if (m.checksum == ChecksumBad) {
    std::snprintf(verdict, sizeof verdict, "bad (%s, expected %s)", m.carried, m.expected);
  } else {
    std::snprintf(verdict, sizeof verdict, "%s", m.incomplete ? "incomplete" : message_checksum_name(m.checksum));
  }
  if (m.status >= 0) message_status_text(m, verdict, sizeof verdict);
  char head[192];
  // The widths pad but do not cut, so a longer verdict pushes the rest of its line to the right.
  // The longest status text, "FSK=0 CMD=1 PAR=0 TRF=0", has 23 characters and fits its column of
  // 24.
  std::snprintf(head, sizeof head, "%12.6f  %-10s  %-7s  %-10s  %-24s  ", static_cast<double>(m.t_first_us) / 1e6,
                analysis_source_name(m.kind), message_family_name(m.family), *m.command != '\0' ? m.command : "-",
                verdict);
  text += head;
  put_hex(text, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  text += "  |";
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned they fail the second. Both ways they print as '.'.
  for (char c : bytes) text += c >= 0x20 && c < 0x7F ? c : '.';
  text += "|\n";
}

// Counts in one pass over the messages, then pairs requests with answers in a second. The maps are
// ordered, so families and commands print sorted by name, not by count.
void analysis_print_message_summary(std::FILE* out, const AnalysisListing& listing,
                                    const std::vector<AnalysisMessage>& messages) {
  std::map<std::string, size_t> per_family, per_command;
  size_t bad = 0, naks = 0, incomplete = 0;
  for (const AnalysisMessage& a : messages) {
    const Message& m = a.message;
    ++per_family[message_family_name(m.family)];
    if (*m.command != '\0') ++per_command[command_key(m)];
    bad += m.checksum == ChecksumBad ? 1 : 0;
    naks += m.family == MessageControl && std::strcmp(m.command, "NAK") == 0 ? 1 : 0;
    incomplete += m.incomplete ? 1 : 0;
  }
  // A request is answered when the register's message follows it before the computer's next one.
  const std::vector<AnalysisResponse> responses = analysis_responses(listing, analysis_runs(messages));
  // A response names its request by the record index of the request's last byte, which is the
  // message's `run.last`. A record belongs to one message at most, so the index identifies the
  // request.
  std::set<size_t> answered;
  for (const AnalysisResponse& r : responses) answered.insert(r.asked);
  size_t unanswered = 0;
  for (const AnalysisMessage& a : messages) {
    if (a.run.kind == KompByte && asks(a.message) && answered.count(a.run.last) == 0) ++unanswered;
  }
  std::fprintf(out, "Messages: %zu\n", messages.size());
  for (const auto& [family, n] : per_family) std::fprintf(out, "  %s: %zu\n", family.c_str(), n);
  std::fprintf(out, "Commands:\n");
  for (const auto& [command, n] : per_command) std::fprintf(out, "  %s: %zu\n", command.c_str(), n);
  std::fprintf(out, "Bad checksums: %zu\nIncomplete frames: %zu\nNAKs: %zu\nRequests left unanswered: %zu\n", bad,
               incomplete, naks, unanswered);
}

// Joins each response to the request it answers through the record index of the request's last
// byte, then groups the times by command_key. Responses to an ACK, a NAK or unframed bytes find no
// request here and are left out.
void analysis_print_command_times(std::FILE* out, const std::vector<AnalysisMessage>& messages,
                                  const std::vector<AnalysisResponse>& responses) {
  // The pointers refer to elements of `messages`, which must stay unchanged while the map is in
  // use.
  std::map<size_t, const Message*> asking;  // the computer's requests by their last record
  for (const AnalysisMessage& a : messages) {
    if (a.run.kind == KompByte && asks(a.message)) asking[a.run.last] = &a.message;
  }
  std::map<std::string, std::vector<AnalysisResponse>> per_command;
  for (const AnalysisResponse& r : responses) {
    const auto found = r.from_kind == KompByte ? asking.find(r.asked) : asking.end();
    if (found != asking.end()) per_command[command_key(*found->second)].push_back(r);
  }
  if (per_command.empty()) return;
  std::fprintf(out, "Per command (Komputer -> Kasa):\n");
  for (const auto& [command, rs] : per_command) {
    // Every response in the group comes from KompByte, so the filter by port drops none, and no
    // group is empty.
    const AnalysisStats s = analysis_stats(rs, KompByte);
    std::fprintf(out, "  %s: n=%zu median=%.2f ms p95=%.2f ms max=%.2f ms\n", command.c_str(), s.n, s.median_ms,
                 s.p95_ms, s.max_ms);
  }
}
