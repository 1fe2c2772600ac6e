#include "analysis/analysis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "capture/capture.h"
#include "platform/files.h"

namespace {

bool is_byte_kind(int32_t kind) { return kind == KasaByte || kind == KompByte || kind == KlawByte; }

// A record's time may run past what 64 bits hold only in an absurd listing; the sum then stays at its limit.
int64_t add_saturated(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// The `p` quantile of sorted values: interpolated between the values at the ranks around (n - 1) x p.
double quantile(const std::vector<int64_t>& sorted, double p) {
  // The values must not be empty, since size() - 1 would wrap. For 10, 20, 30, 40 and p = 0.95 the
  // rank is 2.85, giving 30 + 0.85 x 10 = 38.5.
  const double rank = static_cast<double>(sorted.size() - 1) * p;
  const auto below = static_cast<size_t>(rank);
  const auto low = static_cast<double>(sorted[below]);
  if (below + 1 >= sorted.size()) return low;
  return low + (rank - static_cast<double>(below)) * (static_cast<double>(sorted[below + 1]) - low);
}

}  // namespace

bool analysis_read(const char* path, AnalysisListing& out, std::string& reason) {
  out = {};
  out.value_listing_differs_at = -1;
  // Only a regular file: a pipe or a device could hold the reader for ever.
  errno = 0;
  std::FILE* file = file_open_regular(path);
  if (file == nullptr) {
    reason = std::string(path) + ": " +
             (errno != 0 ? std::strerror(errno) : "not a regular file (a folder, a pipe, a device)");
    return false;
  }
  ListingReader reader;
  listing_reader_start(reader, file);
  std::vector<AnalysisRecord> values;  // the value listing's bytes (untimed)
  int64_t t_us = 0;
  ListingRecord r;
  while (listing_reader_next(reader, &r)) {
    if (r.part == kListingValuePart) {
      values.push_back({r.kind, r.value, 0, 0, r.line});
      continue;
    }
    if (r.unreadable) {
      out.unreadable_lines.push_back(r.line);
      continue;
    }
    t_us = add_saturated(t_us, r.elapsed_us);
    out.records.push_back({r.kind, r.value, r.modem_status, t_us, r.line});
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    reason = std::string(path) + ": cannot be read to its end";
    return false;
  }
  if (!reader.time_title_seen) {
    reason = std::string(path) + ": no time listing (\"LISTING CZASOWY\"): not a listing";
    return false;
  }
  // A few damaged lines are passed over (the caller names them); a time listing mostly unreadable is no
  // listing of this program's, or one damaged past trusting any time in it.
  if (out.unreadable_lines.size() > out.records.size()) {
    reason = std::string(path) + ": " + std::to_string(out.unreadable_lines.size()) +
             " lines of its time listing cannot be read (the first is line " + std::to_string(out.unreadable_lines[0]) +
             "), more than it has records: not a listing to trust";
    return false;
  }
  out.first_line = reader.first_line;
  // The value listing gives every byte of the time listing, in the same order.
  size_t v = 0;
  for (size_t i = 0; i < out.records.size() && out.value_listing_differs_at < 0; ++i) {
    const AnalysisRecord& t = out.records[i];
    if (!is_byte_kind(t.kind)) continue;
    if (v >= values.size() || values[v].kind != t.kind || values[v].value != t.value) {
      out.value_listing_differs_at = static_cast<int64_t>(i);
    }
    ++v;
  }
  if (out.value_listing_differs_at < 0 && v != values.size()) {
    out.value_listing_differs_at = static_cast<int64_t>(out.records.size());
  }
  return true;
}


namespace {

void collect_message(const Message& m, void* context) {
  auto& messages = *static_cast<std::vector<AnalysisMessage>*>(context);
  AnalysisMessage a = {{m.kind, static_cast<size_t>(m.first), static_cast<size_t>(m.last), m.size}, m};
  a.message.data = nullptr;
  messages.push_back(a);
}

}  // namespace

std::vector<AnalysisMessage> analysis_messages(const AnalysisListing& listing, int32_t protocol, int64_t idle_us) {
  std::vector<AnalysisMessage> messages;
  auto reader = std::make_unique<MessageReader>();
  message_reader_start(*reader, protocol, idle_us, collect_message, &messages);
  for (size_t i = 0; i < listing.records.size(); ++i) {
    const AnalysisRecord& r = listing.records[i];
    message_reader_byte(*reader, r.kind, r.value, r.t_us, static_cast<int64_t>(i));
  }
  message_reader_finish(*reader);
  // Handed over as they end; listed as they begin.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const AnalysisMessage& a, const AnalysisMessage& b) { return a.run.first < b.run.first; });
  return messages;
}

std::vector<AnalysisRun> analysis_runs(const std::vector<AnalysisMessage>& messages) {
  std::vector<AnalysisRun> runs;
  runs.reserve(messages.size());
  for (const AnalysisMessage& m : messages) runs.push_back(m.run);
  return runs;
}

std::string analysis_message_bytes(const AnalysisListing& listing, const AnalysisRun& run) {
  std::string bytes;
  for (size_t i = run.first; i <= run.last; ++i) {
    if (listing.records[i].kind == run.kind) bytes.push_back(static_cast<char>(listing.records[i].value));
  }
  return bytes;
}

std::vector<AnalysisResponse> analysis_responses(const AnalysisListing& listing,
                                                 const std::vector<AnalysisRun>& runs) {
  std::vector<AnalysisResponse> responses;
  // The messages of each port not yet answered, oldest first: the other port's next message answers them all.
  std::vector<const AnalysisRun*> waiting[2];
  for (const AnalysisRun& run : runs) {
    if (run.kind != KasaByte && run.kind != KompByte) continue;
    const int side = run.kind == KasaByte ? 0 : 1;
    for (const AnalysisRun* asked : waiting[1 - side]) {
      const int64_t us = message_gap_us(listing.records[run.first].t_us, listing.records[asked->last].t_us);
      responses.push_back({asked->kind, asked->last, run.first, us});
    }
    waiting[1 - side].clear();
    waiting[side].push_back(&run);
  }
  return responses;
}

AnalysisStats analysis_stats(const std::vector<AnalysisResponse>& responses, int32_t from_kind) {
  std::vector<int64_t> us;
  for (const AnalysisResponse& r : responses) {
    if (r.from_kind == from_kind) us.push_back(r.us);
  }
  // Without this return, quantile and back() would be given an empty vector.
  if (us.empty()) return {0, 0, 0, 0};
  std::sort(us.begin(), us.end());
  return {us.size(), quantile(us, 0.5) / 1000.0, quantile(us, 0.95) / 1000.0,
          static_cast<double>(us.back()) / 1000.0};
}
