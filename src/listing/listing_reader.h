// Reading a listing back: the pieces of its lines and what each piece is, shared by the replay and by the
// analysis of a listing (export, response times). Both read any file as raw bytes in pieces of at most 255
// characters, each up to and including its newline, so a hand-edited listing or one written on another system
// reads the same in both; a line end is LF after any number of CRs (CR LF, or CR CR LF after a second
// conversion). A piece whose first four characters are "Komp", "Kasa" or "Klaw" (any case) heads a
// section; a piece whose first character is a hexadecimal digit and whose third is a space is a data item (its
// two digits); every other piece is passed over.
//
// The reader is plain state over an open file, one reader a caller; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int kListingPieceSize = 256;  // a piece: at most 255 characters and a NUL

// The sections a header names, numbered as the replay's settings number them.
constexpr int32_t kSectionNone = -1;
constexpr int32_t kSectionKomp = 0;
constexpr int32_t kSectionKasa = 1;
constexpr int32_t kSectionKlaw = 2;

// Reads the next piece of a line into `piece` (NUL bytes among its characters are kept) and returns its
// length: 0 at the end of the file or on a read error.
int listing_read_piece(std::FILE* file, char (&piece)[kListingPieceSize]);
// The section a piece of `length` characters heads, or kSectionNone.
int32_t listing_piece_section(const char* piece, int length);
// Whether a piece is a data item.
bool listing_piece_is_item(const char* piece, int length);
// The value of a data item's hexadecimal digits, read up to the first character that is not one.
int32_t listing_item_value(const char* item);

// [SECTION] the records of a listing

// The line parameters of the listing's first line, "baud=%lu data=%i parity=%c stop=%i". `found` false when
// the first line is not of that form.
struct ListingLine {
  bool found;
  uint32_t baud;
  int32_t data_bits;
  char parity;
  int32_t stop_bits;
};

// One record of a listing as read back. The value listing gives the bytes of each source (untimed); the time
// listing gives every byte and modem change with its time since the event before and the modem lines. A line
// of the time listing that is neither a record's whole time line nor a title, a section header or an empty
// line (an edited or damaged listing, a line cut short, a number past what the listing's writer writes) is no
// record: it comes back as `unreadable` with its line alone, so that a reader can say so, and never as a
// byte.
struct ListingRecord {
  int32_t part;          // kListingValuePart or kListingTimePart
  int32_t kind;          // KasaByte, KompByte, KlawByte, KasaModem or KompModem; RecordNone when unreadable
  uint8_t value;         // the byte; 0 for a modem change
  uint8_t modem_status;  // 0x10 CTS, 0x20 DSR, 0x40 RING, 0x80 CD, as the time line shows them
  bool unreadable;       // a line of the time listing that gives no record
  int64_t elapsed_us;    // to the 10 us (ms lines) or the 10 ms (s lines) the time line shows; 0 untimed
  int64_t line;          // the line of the file it was read from, 1 for the first
};

constexpr int32_t kListingValuePart = 0;  // also before any title: a file of value rows alone
constexpr int32_t kListingTimePart = 1;

struct ListingReader {
  std::FILE* file;
  ListingLine first_line;
  bool time_title_seen;
  int32_t part;
  int32_t section;   // the section of the last header read, kSectionNone before the first
  int64_t line;      // the line of the piece read last
  bool line_start;   // the next piece begins a line
};

// A reader at the start of `file`, opened for reading as raw bytes.
void listing_reader_start(ListingReader& reader, std::FILE* file);
// The next record into `out`; false at the end of the file or on a read error. Data items of the value listing
// before the first section header belong to no source and are passed over, as the replay passes them over.
// In the time listing every line is read whole: one longer than a piece, or one of no section, is unreadable.
bool listing_reader_next(ListingReader& reader, ListingRecord* out);
