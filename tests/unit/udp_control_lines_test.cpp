// The UDP commands that reach modem and control lines, on the fake device that has the lines a pty lacks;
// a real client socket on loopback.
#include <gtest/gtest.h>

#include <string>

#include "capture/capture.h"
#include "config/settings.h"
#include "fakes/fake_serial.h"
#include "remote/udp_server.h"
#include "serial/channel.h"
#include "support/recording_ui.h"
#include "support/udp_client.h"

namespace {

const std::string kEsc = "\x1b";

class UdpControlLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ui_install();
    udp_core_start();
    // Both lines start as on, which is why the first RTS=0 case below expects DTR still true.
    for (PortChannel* channel : {&Port1, &Port2}) {
      channel->rts_on = 1;
      channel->dtr_on = 1;
    }
    fake_serial_set_readable(true);
    fake_serial_set_status(0);
    client_ = udp_client_open();
    // A failed assertion here skips the test body, but TearDown still runs.
    ASSERT_GE(client_.fd, 0);
    ASSERT_TRUE(udp_server_start_listening());
  }
  void TearDown() override {
    udp_server_stop();
    channel_close(Port1);
    channel_close(Port2);
    udp_client_close(client_);
  }
  // Sends one command line between ESC and CR and returns the number in the reply; a failed send
  // is recorded, yet the reply is still read.
  int request(const std::string& line) {
    EXPECT_TRUE(udp_client_send(client_, static_cast<uint16_t>(settings.udp_port), kEsc + line + "\r"));
    return udp_client_reply(client_);
  }
  UdpClient client_;
};

TEST_F(UdpControlLinesTest, ModemStatusOfAnOpenPort1AndZeroOnceClosed) {
  ASSERT_EQ(request("COM7"), 0);
  fake_serial_set_status(kModemCts | kModemRing | kModemCd);
  EXPECT_EQ(request("MSR=?"), kModemCts | kModemRing | kModemCd);
  fake_serial_set_readable(false);
  EXPECT_EQ(request("MSR=?"), 0) << "a status that cannot be read";
  fake_serial_set_readable(true);
  // The fake is readable again and still holds the three bits, so the 0 can only come from CLOSE
  // taking effect before MSR=? in the same line.
  EXPECT_EQ(request("CLOSE MSR=?"), 0) << "Port1 closed";
}

TEST_F(UdpControlLinesTest, RtsAndDtrLinesFollowTheStateAskedFor) {
  struct Case {
    const char* command;
    bool rts;
    bool dtr;
  };
  // The rows share one open port and build on each other: the second RTS=0 must not toggle the
  // line, DTR=0 keeps the RTS set by the row before, and DTR= without a number turns DTR on.
  const Case cases[] = {
      {"RTS=0", false, true}, {"RTS=0", false, true}, {"RTS=1", true, true},
      {"DTR=0", true, false}, {"DTR=", true, true},   {"RTS=0 DTR=0", false, false},
  };
  ASSERT_EQ(request("COM7"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // MSR=? comes after RTS= and DTR= in a line: its answer follows their effects.
    EXPECT_EQ(request(std::string(c.command) + " MSR=?"), 0);
    EXPECT_EQ(fake_serial_rts(), c.rts);
    EXPECT_EQ(fake_serial_dtr(), c.dtr);
  }
}

}  // namespace
