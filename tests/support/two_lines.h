// A test of the program on two pty lines: Port1 (the register's line) and Port2 (the computer's), named in
// the settings the test starts the program with.
#pragma once

#include <string>

#include "config/settings.h"
#include "support/pty_pair.h"
#include "support/temp_folder.h"

class TwoLinesTest : public TempFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes setup.dat from stored_, for the program to load as it starts.
  void write_stored_settings() const;

  PtyPair kasa_, komp_;  // the far ends: kasa_ of Port1, komp_ of Port2
  Settings stored_;      // the defaults with the two lines as the ports
};

// Bytes into a line from its far end, as the register or the computer sends them.
void send_from_far_end(const PtyPair& line, const std::string& bytes);
// What reaches the far end of a line, up to `count` bytes; each byte within a generous deadline.
std::string read_at_far_end(const PtyPair& line, size_t count);
