/*
 * Reads the capture store record by record under one view's generation, and fills it by
 * overwriting its array from index 0.
 */
#include "support/capture_records.h"

#include "capture/capture.h"

std::string records_of(int32_t kind) {
  std::string bytes;
  const CaptureView view = capture_view();
  for (int32_t i = 0; i < view.count; ++i) {
    CaptureRecord r;
    // A record refused for this generation is skipped.
    if (capture_get(i, view.generation, &r) && r.kind == kind) bytes.push_back(static_cast<char>(r.value));
  }
  return bytes;
}

void capture_store_set(const std::vector<CaptureRecord>& records) {
  for (size_t i = 0; i < records.size(); ++i) capture_store.records[i] = records[i];
  capture_store.count = static_cast<int32_t>(records.size());
}
