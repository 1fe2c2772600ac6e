// The analysis of a listing read back: its records with their times, the messages each side sent (runs of one
// source's bytes with no gap over an idle threshold), the response times between the two ports, and the
// exports for Wireshark (pcapng) and spreadsheets (CSV). Plain procedures over values the caller owns; any
// thread, one listing per call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/messages.h"
#include "listing/listing_reader.h"

// One record of the listing's time listing.
struct AnalysisRecord {
  int32_t kind;          // KasaByte, KompByte, KlawByte, KasaModem or KompModem
  uint8_t value;         // the byte; 0 for a modem change
  uint8_t modem_status;  // 0x10 CTS, 0x20 DSR, 0x40 RING, 0x80 CD
  int64_t t_us;          // since the capture began: the elapsed times of the records up to this one, summed
  int64_t line;          // the listing's line, 1 for the first
};

struct AnalysisListing {
  ListingLine first_line;
  std::vector<AnalysisRecord> records;
  // The first record (0 on) whose byte the value listing does not give in the same place (an edited
  // listing, one cut short); -1 when both parts give the same bytes.
  int64_t value_listing_differs_at;
  // The lines of the time listing that give no record (damaged, cut short, edited out of their form), in
  // order: each one's record and its gap are missing from the times after it.
  std::vector<int64_t> unreadable_lines;
};

// Reads the listing at `path` (both its parts). False with a one-line reason when the file cannot be read, is
// no regular file, holds no time listing, or has more unreadable lines in its time listing than records.
bool analysis_read(const char* path, AnalysisListing& out, std::string& reason);

// 3.5 characters at the line speed of the listing's first line (a start bit, the data bits, a parity bit
// unless the parity is N, the stop bits); -1 when the first line gives no usable speed.
int64_t analysis_default_idle_us(const ListingLine& line);

// A message's bytes: one source's, from its first to its last byte (the other sources' records between them
// are not its own).
struct AnalysisRun {
  int32_t kind;     // KasaByte, KompByte or KlawByte
  size_t first;     // its first and last byte, as indexes of the listing's records
  size_t last;
  size_t bytes;
};
// A message as the message reader reads it (analysis/messages.h), in the order of their first bytes;
// `message.data` is null (the bytes are the listing's records of `run`). Modem changes end no message.
struct AnalysisMessage {
  AnalysisRun run;
  Message message;
};
std::vector<AnalysisMessage> analysis_messages(const AnalysisListing& listing, int32_t protocol, int64_t idle_us);
std::vector<AnalysisRun> analysis_runs(const std::vector<AnalysisMessage>& messages);
// A message's own bytes.
std::string analysis_message_bytes(const AnalysisListing& listing, const AnalysisRun& run);

// A response: from a port's message's last byte to the first byte of the other port's next message. Messages
// a port sends one after another before the other speaks are all answered by that one message (a request
// repeated unanswered counts from each repetition); a message the other port never follows has none.
struct AnalysisResponse {
  int32_t from_kind;  // the asking port: KasaByte or KompByte
  size_t asked;       // the message's last byte and the answer's first, as record indexes
  size_t answered;
  int64_t us;
};
std::vector<AnalysisResponse> analysis_responses(const AnalysisListing& listing,
                                                 const std::vector<AnalysisRun>& runs);

struct AnalysisStats {
  size_t n;
  double median_ms, p95_ms, max_ms;
};
// The responses of one asking port: the median and the 95th percentile interpolated between the nearest
// ranks (the (n - 1) x p rank), and the longest.
AnalysisStats analysis_stats(const std::vector<AnalysisResponse>& responses, int32_t from_kind);

// The name of a source in the exports and the console's records: "Kasa", "Komputer", "Klawiatura" (a port's
// modem changes by its port), "UDP".
const char* analysis_source_name(int32_t kind);

// A message as a JSON object and a line: "record" (its first record from 1; left out when `record` is not
// above 0), "t_us", "source", "protocol", "command" (null for none), "checksum", with "expected" and "carried"
// when it is "bad", "incomplete" and "status" where they apply, and "hex", its bytes (those `m.data` holds).
void analysis_put_json(std::string& text, const Message& m, int64_t record);
void analysis_put_message_json(std::string& text, const AnalysisListing& listing, const AnalysisMessage& message);
// A message as a line of text: its time in seconds, source, family, command, verdict, hex and text.
void analysis_put_message_line(std::string& text, const AnalysisListing& listing, const AnalysisMessage& message);
// The messages per family and per command, the bad checksums, incomplete frames, NAKs, and the requests of
// the computer (a frame, a bare ENQ or DLE) that no message of the register answered.
void analysis_print_message_summary(std::FILE* out, const AnalysisListing& listing,
                                    const std::vector<AnalysisMessage>& messages);
// The computer's requests' response times per family and command.
void analysis_print_command_times(std::FILE* out, const std::vector<AnalysisMessage>& messages,
                                  const std::vector<AnalysisResponse>& responses);

// Prints the response times: a line for each direction, then the ten slowest responses with their records.
void analysis_print_times(std::FILE* out, const AnalysisListing& listing,
                          const std::vector<AnalysisResponse>& responses);
// Writes a histogram of each direction's response times as an SVG picture. False with a reason.
bool analysis_write_histograms(const char* path, const std::vector<AnalysisResponse>& responses,
                               std::string& reason);

// The exports, each written whole under a temporary name and then renamed into place. pcapng: an interface a
// source, a frame a message (a message longer than a frame can be is cut into several), stamped from
// `start_us` (microseconds since 1970, the time of the listing's first record) on, a bad check value marked
// as the frame's CRC error. CSV: a row a record, with
// its time of day from `start_us` (none when it is 0). False with a reason when the file cannot be written.
bool analysis_export_pcapng(const char* path, const AnalysisListing& listing,
                            const std::vector<AnalysisMessage>& messages, int64_t start_us, std::string& reason);
bool analysis_export_csv(const char* path, const AnalysisListing& listing, int64_t start_us, std::string& reason);
