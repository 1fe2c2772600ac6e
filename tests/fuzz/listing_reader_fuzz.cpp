// The listing's reader and the analysis over an arbitrary file. Whatever the file holds, the reader ends
// within as many records as the file has bytes, every record is of a source's kind with its line among the
// file's lines, only the time listing gives times or unreadable lines; and the analysis (messages, responses, their
// figures, both exports and the histograms) runs to its end on what was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/analysis.h"
#include "capture/capture.h"
#include "listing/listing_reader.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "listing reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen("listing.fuzz", "wb");
  check(out != nullptr, "the listing cannot be written in the fuzzing folder");
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  int64_t lines = 1;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  std::FILE* file = std::fopen("listing.fuzz", "rb");
  check(file != nullptr, "the listing cannot be read back");
  ListingReader reader;
  listing_reader_start(reader, file);
  size_t records = 0;
  int64_t line = 0;
  for (ListingRecord r; listing_reader_next(reader, &r);) {
    check(++records <= size, "more records than the file has bytes");
    check(r.unreadable ? r.kind == RecordNone : r.kind >= KasaByte && r.kind <= KompModem,
          "a record of no source's kind");
    check(r.line >= line && r.line <= lines, "a record's line out of order or past the file");
    check(r.part == kListingTimePart || (!r.unreadable && r.elapsed_us == 0), "a time outside the time listing");
    check(!kind_is_modem(r.kind) || r.part == kListingTimePart, "a modem change outside the time listing");
    line = r.line;
  }
  std::fclose(file);

  AnalysisListing listing;
  std::string reason;
  if (!analysis_read("listing.fuzz", listing, reason)) {
    check(!reason.empty(), "a listing refused without a reason");
    return 0;
  }
  const int64_t idle = analysis_default_idle_us(listing.first_line);
  const std::vector<AnalysisMessage> messages = analysis_messages(listing, MessageAuto, idle >= 0 ? idle : 3646);
  const std::vector<AnalysisRun> runs = analysis_runs(messages);
  const std::vector<AnalysisResponse> responses = analysis_responses(listing, runs);
  for (int32_t kind : {KasaByte, KompByte}) {
    const AnalysisStats s = analysis_stats(responses, kind);
    check(s.n == 0 || (s.median_ms <= s.p95_ms && s.p95_ms <= s.max_ms), "figures out of order");
  }
  check(analysis_export_pcapng("out.pcapng", listing, messages, 0, reason), "the pcapng export failed");
  check(analysis_export_csv("out.csv", listing, 1, reason), "the CSV export failed");
  check(analysis_write_histograms("out.svg", responses, reason), "the histograms failed");
  std::FILE* sink = std::fopen("/dev/null", "w");
  analysis_print_times(sink, listing, responses);
  std::fclose(sink);
  return 0;
}
