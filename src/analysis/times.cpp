// The response times as text, and their histograms as an SVG picture.
#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/output.h"
#include "capture/capture.h"

namespace {

// Both the printed lines and the SVG panels walk the table of these, so its order is the order of
// the output, and from_kind is what each response's own from_kind is compared with.
struct Direction {
  int32_t from_kind;
  const char* name;
};
// The computer asks and the register answers, mostly: that direction first.
constexpr Direction kDirections[] = {{KompByte, "Komputer -> Kasa"}, {KasaByte, "Kasa -> Komputer"}};

// Every kind other than KompByte gets the second name, so a new direction needs a case here as
// well as a row in the table.
const char* direction_name(int32_t from_kind) {
  return from_kind == KompByte ? kDirections[0].name : kDirections[1].name;
}

constexpr size_t kSlowestShown = 10;

// [SECTION] histogram

constexpr int kPanelWidth = 720;
constexpr int kPanelHeight = 320;
constexpr int kLeft = 70, kRight = 20, kTop = 40, kBottom = 60;  // the plot's margins within a panel
constexpr int kMostBins = 24;

// A bin width of 1, 2 or 5 times a power of ten microseconds, the smallest that puts `longest` within
// kMostBins bins.
int64_t bin_width_us(int64_t longest) {
  // A span of 30000 us passes over 1000 (30 whole widths) and stops at 2000 (15). The second test
  // ends the search for enormous spans before step * decade can overflow, at the price of more
  // bins than the limit.
  for (int64_t decade = 1;; decade *= 10) {
    for (int64_t step : {1, 2, 5}) {
      const int64_t width = step * decade;
      if (longest / width < kMostBins || width > INT64_MAX / 100) return width;
    }
  }
}

void put_number(std::string& svg, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  svg += text;
}

// The text goes in unescaped, so it must hold no '<' or '&'; the '>' in the directions' names is
// allowed in XML text. `extra` is further attributes and brings its own leading space.
void put_text(std::string& svg, double x, double y, const char* anchor, const std::string& text,
              const char* extra = "") {
  svg += "<text x=\"";
  put_number(svg, x);
  svg += "\" y=\"";
  put_number(svg, y);
  svg += "\" text-anchor=\"";
  svg += anchor;
  svg += "\"";
  svg += extra;
  svg += ">" + text + "</text>\n";
}

void put_line(std::string& svg, double x1, double y1, double x2, double y2) {
  svg += "<line x1=\"";
  put_number(svg, x1);
  svg += "\" y1=\"";
  put_number(svg, y1);
  svg += "\" x2=\"";
  put_number(svg, x2);
  svg += "\" y2=\"";
  put_number(svg, y2);
  svg += "\" stroke=\"black\"/>\n";
}

std::string ms_text(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", us / 1000.0);
  return text;
}

// One direction's histogram in the panel whose top is at `top`.
void put_panel(std::string& svg, const Direction& direction, const std::vector<int64_t>& us, int top) {
  const double x0 = kLeft, x1 = kPanelWidth - kRight;
  // SVG's y grows downwards, so y0, the baseline, is the larger: in the first panel the plot runs
  // from y1 = 40 down to y0 = 260.
  const double y0 = top + kPanelHeight - kBottom, y1 = top + kTop;
  char title[96];
  std::snprintf(title, sizeof title, "%s: %zu responses", direction.name, us.size());
  put_text(svg, kPanelWidth / 2.0, top + 24, "middle", title, " font-weight=\"bold\"");
  put_line(svg, x0, y0, x1, y0);
  put_line(svg, x0, y0, x0, y1);
  put_text(svg, (x0 + x1) / 2, y0 + 42, "middle", "response time (ms)");
  char rotate[64];
  // Turning about the text's own anchor point keeps it in place at the left margin.
  std::snprintf(rotate, sizeof rotate, " transform=\"rotate(-90 %d %g)\"", 18, (y0 + y1) / 2);
  put_text(svg, 18, (y0 + y1) / 2, "middle", "responses", rotate);
  // Must come before the sorting and scaling below, which take the first and last value and divide
  // by the tallest count.
  if (us.empty()) {
    put_text(svg, (x0 + x1) / 2, (y0 + y1) / 2, "middle", "no responses");
    return;
  }
  // Negative times (an edited listing) count in the first bin. The bins reach the 99th percentile (nearest
  // rank): what lies past their last edge, a few slow outliers that would squeeze every other response into
  // one bar, is one bar of its own at the right, labelled with the edge it lies over.
  std::vector<int64_t> sorted = us;
  std::sort(sorted.begin(), sorted.end());
  const int64_t shortest = std::max<int64_t>(0, sorted.front());
  // For 200 responses this is index 197, the 198th value. Below 100 responses the rank is the last
  // one, so the percentile is the longest time itself. The max keeps it from falling under
  // `shortest` when the times are negative.
  const int64_t p99 = std::max(shortest, sorted[(sorted.size() * 99 + 99) / 100 - 1]);
  const int64_t width = bin_width_us(p99 > shortest ? p99 - shortest : 1);
  // Rounding down to a multiple of the width gives round edge labels. Times from 1300 to a p99 of
  // 31300 give width 2000, from 0, 16 regular bins and an edge of 32000. The rounding can add one
  // bin to what the width was chosen for.
  const int64_t from = shortest / width * width;
  const auto regular = static_cast<size_t>((p99 - from) / width + 1);
  int64_t edge;
  // Near the top of 64 bits the last edge may not be representable; it is then held at the
  // maximum.
  if (__builtin_mul_overflow(static_cast<int64_t>(regular), width, &edge) ||
      __builtin_add_overflow(edge, from, &edge)) {
    edge = INT64_MAX;
  }
  const bool outliers = sorted.back() >= edge;
  const size_t bins = regular + (outliers ? 1 : 0);
  std::vector<size_t> counts(bins, 0);
  // The test against `from` comes first so that a negative time never becomes an index. Index
  // `regular` is the outliers' bar, which exists whenever some value reaches the edge.
  for (int64_t v : us) counts[v < from ? 0 : v >= edge ? regular : static_cast<size_t>((v - from) / width)]++;
  // At least 1, since there is at least one response, so the divisions by it hold.
  const size_t tallest = *std::max_element(counts.begin(), counts.end());
  const double bin_px = (x1 - x0) / static_cast<double>(bins);
  for (size_t b = 0; b < bins; ++b) {
    const double h = (y0 - y1) * static_cast<double>(counts[b]) / static_cast<double>(tallest);
    svg += "<rect x=\"";
    put_number(svg, x0 + bin_px * static_cast<double>(b));
    svg += "\" y=\"";
    // A rect's y is its top side, hence the baseline less the height.
    put_number(svg, y0 - h);
    svg += "\" width=\"";
    put_number(svg, bin_px);
    svg += "\" height=\"";
    put_number(svg, h);
    svg += b == regular ? "\" fill=\"indianred\" stroke=\"white\"/>\n" : "\" fill=\"steelblue\" stroke=\"white\"/>\n";
  }
  // The regular bins' edges, at most about ten labelled.
  const size_t every = (regular + 9) / 10;
  // The loop includes b == regular, the closing edge of the last regular bin. With 16 bins every
  // second edge is labelled, nine in all.
  for (size_t b = 0; b <= regular; b += every) {
    const double x = x0 + bin_px * static_cast<double>(b);
    put_line(svg, x, y0, x, y0 + 5);
    const double edge_us = static_cast<double>(from) + static_cast<double>(width) * static_cast<double>(b);
    put_text(svg, x, y0 + 20, "middle", ms_text(edge_us));
  }
  if (outliers) {
    const double h = (y0 - y1) * static_cast<double>(counts[regular]) / static_cast<double>(tallest);
    // Anchored at its end on the plot's right side, so that a label wider than the bar grows
    // leftwards into the plot.
    put_text(svg, x1, y0 - h - 6, "end",
             std::to_string(counts[regular]) + " over " + ms_text(static_cast<double>(edge)) + " ms (to " +
                 ms_text(static_cast<double>(sorted.back())) + " ms)");
  }
  // The count axis: 0, the middle and the tallest bin.
  for (size_t c : {size_t{0}, tallest / 2, tallest}) {
    // The tick sits at the height of its whole count, not at the exact middle: a tallest bin of 5
    // gets its middle tick at 2, two fifths of the way up.
    const double y = y0 - (y0 - y1) * static_cast<double>(c) / static_cast<double>(tallest);
    put_line(svg, x0 - 5, y, x0, y);
    put_text(svg, x0 - 8, y + 4, "end", std::to_string(c));
  }
}

}  // namespace

// The `asked` and `answered` of each response index listing.records, so the responses must come
// from this same listing.
void analysis_print_times(std::FILE* out, const AnalysisListing& listing,
                          const std::vector<AnalysisResponse>& responses) {
  for (const Direction& d : kDirections) {
    const AnalysisStats s = analysis_stats(responses, d.from_kind);
    if (s.n == 0) {
      std::fprintf(out, "%s: n=0\n", d.name);
      continue;
    }
    std::fprintf(out, "%s: n=%zu median=%.2f ms p95=%.2f ms max=%.2f ms\n", d.name, s.n, s.median_ms, s.p95_ms,
                 s.max_ms);
  }
  if (responses.empty()) return;
  // Pointers into `responses`, so sorting leaves the caller's order alone.
  std::vector<const AnalysisResponse*> slowest;
  for (const AnalysisResponse& r : responses) slowest.push_back(&r);
  // The slowest first; of equal ones, the earlier.
  std::stable_sort(slowest.begin(), slowest.end(),
                   [](const AnalysisResponse* a, const AnalysisResponse* b) { return a->us > b->us; });
  if (slowest.size() > kSlowestShown) slowest.resize(kSlowestShown);
  std::fprintf(out, "Slowest responses:\n");
  for (const AnalysisResponse* r : slowest) {
    // Records are counted from 0 in the vector and printed from 1.
    std::fprintf(out, "%10.2f ms  %s  record %zu (line %lld) to record %zu (line %lld)\n",
                 static_cast<double>(r->us) / 1000.0, direction_name(r->from_kind), r->asked + 1,
                 static_cast<long long>(listing.records[r->asked].line), r->answered + 1,
                 static_cast<long long>(listing.records[r->answered].line));
  }
}

bool analysis_write_histograms(const char* path, const std::vector<AnalysisResponse>& responses,
                               std::string& reason) {
  constexpr int panels = sizeof kDirections / sizeof kDirections[0];
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  char head[256];
  std::snprintf(head, sizeof head,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n",
                kPanelWidth, kPanelHeight * panels, kPanelWidth, kPanelHeight * panels);
  svg += head;
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (int p = 0; p < panels; ++p) {
    std::vector<int64_t> us;
    for (const AnalysisResponse& r : responses) {
      if (r.from_kind == kDirections[p].from_kind) us.push_back(r.us);
    }
    // Panels are stacked, each starting kPanelHeight below the one before; a direction with no
    // responses still gets its panel, with a note in it.
    put_panel(svg, kDirections[p], us, p * kPanelHeight);
  }
  svg += "</svg>\n";
  AnalysisFile file;
  if (!analysis_file_open(file, path, reason)) return false;
  // A failed write is not reported here but remembered in the file and returned by the close,
  // which must therefore follow every successful open.
  analysis_file_put(file, svg);
  return analysis_file_close(file, reason);
}
