// The byte stream of the datagrams: data bytes, and ESC ... CR command lines with their keywords.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "remote/udp_server.h"
#include "serial/channel.h"
#include "services/ui_services.h"

UdpControlState udp_control = {false, {}, 0, false, 9600, 8, 'N', 1};

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCr = 0x0D;
constexpr int32_t kCommandBytesMax = kUdpCommandLineSize - 2;  // room for the CR and the NUL

// A data byte: captured, sent to Port1 and Port2 as their switches allow, rendered; whatever local_echo says.
void data_byte(uint8_t byte) {
  capture_append(byte, UdpByte);
  channel_send_byte(Port1, byte);
  channel_send_byte(Port2, byte);
  screen_render_pending();
}

void reply_byte(uint8_t byte) { udp_reply(&byte, 1); }

// A decimal number right after a keyword: white space skipped, an optional sign, the digits up to the first
// other character; none reads as 0. Out-of-range values wrap in 32 bits rather than being undefined.
int32_t read_number(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// The channel sequence lock for one port command, so that it never interleaves with the window close's or
// the settings dialog's close-and-open. A stop asked for meanwhile gives the command up (false): a closer may
// hold the lock while it waits for this thread to end, and its stop sends this wait away.
bool take_sequence() { return channel_sequence_lock.lock_unless(udp_server.stop); }

void set_baud(const char* argument) { udp_control.remote_baud = read_number(argument); }
void set_data_bits(const char* argument) { udp_control.remote_data_bits = read_number(argument); }
void set_parity(const char* argument) { udp_control.remote_parity = *argument; }
void set_stop_bits(const char* argument) { udp_control.remote_stop_bits = read_number(argument); }

// Both channels reopened on the port COMn; the reply is Port1's open result (0 opened, 1 failed). Port2's
// open of the same port fails, as the port is held exclusively.
void reopen_ports(const char* argument) {
  if (!take_sequence()) {
    reply_byte(1);  // the port was not opened
    return;
  }
  char name[kSettingsNameSize];
  std::snprintf(name, sizeof name, "COM%d", read_number(argument));
  const UdpControlState& c = udp_control;
  channel_close(Port1);
  channel_close(Port2);
  const int32_t result = channel_open(Port1, name, static_cast<uint32_t>(c.remote_baud), c.remote_data_bits,
                                      c.remote_parity, c.remote_stop_bits);
  channel_open(Port2, name, static_cast<uint32_t>(c.remote_baud), c.remote_data_bits, c.remote_parity,
               c.remote_stop_bits);
  channel_sequence_lock.unlock();
  reply_byte(static_cast<uint8_t>(result));
  ui_services.request_repaint();
}

void test_port(const char*) { reply_byte(Port1.handle.load() != kSerialInvalid ? 1 : 0); }

void close_ports(const char*) {
  if (!take_sequence()) return;
  channel_close(Port1);
  channel_close(Port2);
  channel_sequence_lock.unlock();
  ui_services.request_repaint();
}

// RTS= and DTR=: '0' asks for the line off, anything else for on.
void set_control_line(const char* argument, void (*set_both)(bool on)) {
  if (!take_sequence()) return;
  set_both(*argument != '0');
  channel_sequence_lock.unlock();
  ui_services.request_repaint();
}

void set_rts(const char* argument) { set_control_line(argument, channels_set_rts); }
void set_dtr(const char* argument) { set_control_line(argument, channels_set_dtr); }

// Port1's modem lines as the device has them now; 0 while Port1 is closed (or its status cannot be read): the
// peer always gets a byte.
void report_modem_status(const char*) {
  reply_byte(static_cast<uint8_t>(channel_read_modem_status(Port1) & 0xFF));
}

struct Command {
  const char* keyword;
  void (*run)(const char* argument);  // `argument`: the text right after the keyword
};

// In the order their effects and replies come.
constexpr Command kCommands[] = {
    {"BAUD=", set_baud},  {"DATA=", set_data_bits}, {"PARITY=", set_parity}, {"STOP=", set_stop_bits},
    {"COM", reopen_ports}, {"TEST", test_port},      {"CLOSE", close_ports},  {"RTS=", set_rts},
    {"DTR=", set_dtr},    {"MSR=?", report_modem_status},
};

// Every keyword found in the line (text up to its first NUL, case-sensitive, the first occurrence) takes
// effect, in table order.
void command_execute(const char* line) {
  for (const Command& command : kCommands) {
    const char* found = std::strstr(line, command.keyword);
    if (found != nullptr) command.run(found + std::strlen(command.keyword));
  }
}

}  // namespace

void udp_feed(const uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (!udp_control.command_mode && byte == kEsc) {
      udp_control.command_mode = true;
      continue;
    }
    if (udp_control.command_mode && byte != kEsc) {
      if (udp_command_collect(bytes, count, &i)) return;
      udp_control.command_mode = false;
      continue;
    }
    // A data byte; an ESC right after the opening ESC, or first in a datagram that continues a line, is a
    // literal ESC, and a partial line stays to begin the next command line. A data byte may take a port's
    // write time-out on each line (two lines nobody reads: about 20 s for a datagram), so a stop asked for
    // gives the rest of the datagram up, between two whole bytes.
    if (udp_server.stop.load() != 0) return;
    udp_control.command_mode = false;
    data_byte(byte);
  }
}

bool udp_command_collect(const uint8_t* bytes, int32_t count, int32_t* position) {
  UdpControlState& c = udp_control;
  for (; *position < count; ++*position) {
    const uint8_t byte = bytes[*position];
    if (byte == kCr) {
      c.command_line[c.command_length] = static_cast<char>(kCr);
      c.command_line[c.command_length + 1] = '\0';
      // Our own behaviour: a line longer than 254 bytes before its CR is dropped whole at the CR, so the
      // buffer never overflows and no half of it is taken for a command.
      if (!c.command_overlong) command_execute(c.command_line);
      c.command_length = 0;
      c.command_line[0] = '\0';
      c.command_overlong = false;
      return false;
    }
    if (c.command_length < kCommandBytesMax) c.command_line[c.command_length++] = static_cast<char>(byte);
    else c.command_overlong = true;
  }
  return true;
}
