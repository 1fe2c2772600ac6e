// Running the built programs for the end-to-end tests: starting a program with its output where the test
// wants it, waiting for its end or for a line it prints, waiting until a line's device end is drained, a
// timed traffic script for linesim, and the bytes each source carries in a listing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "support/listing_bytes.h"

// Starts a program with standard input from /dev/null, standard output to `stdout_fd` and standard error to
// `stderr_fd` (the test's own where -1), and `environment` ("NAME=value" each) over the test's environment;
// -1 (with a test failure) when it cannot be started.
pid_t program_start(const std::vector<std::string>& args, int stdout_fd = -1, int stderr_fd = -1,
                    const std::vector<std::string>& environment = {});
// program_start with the program at nice -20 (as root; at the test's own level otherwise), for a program whose
// timing a test measures on a busy machine.
pid_t program_start_raised(const std::vector<std::string>& args, int stdout_fd = -1, int stderr_fd = -1,
                           const std::vector<std::string>& environment = {});
// Waits for the program's end: its exit status, or -1 when it did not end within the deadline (it is killed).
int program_wait_exit(pid_t pid, std::chrono::seconds deadline);
// Reads the program's output until a line equal to `want` has come; false at the deadline or once `watched`
// (when given) has ended.
bool read_until_line(int fd, std::string& seen, const std::string& want, std::chrono::seconds deadline,
                     pid_t watched = -1);
// The test's own hold of a line's device end, opened before the program opens it: the program holds its
// ports exclusively, and once it does, only root may open the device again. The test never reads from it;
// it only asks how many bytes wait unread. -1 when it cannot be opened.
int hold_device_end(const std::string& path);
// Waits until the device end the test holds as `fd` has no byte the program has not yet read.
bool wait_drained(int fd, std::chrono::seconds deadline);
// Reads linesim's output on `fd` until it has said how many bytes each of lines 1 and 2 took once played
// (its "written" lines after "played"), into `written`; false at the deadline.
bool linesim_written(int fd, std::string& seen, uint64_t written[2], std::chrono::seconds deadline);
// The listing files in the current folder now (an earlier run's), by inode, which stays with a listing
// through the rotation: wait_captured leaves them out.
std::set<ino_t> listings_before();
// Waits until the program running in the current folder has captured `want[0]` Kasa and `want[1]` Komputer
// bytes, as its journal (and the listings of the stores that filled meanwhile) hold them: what the program
// has taken, wherever the kernel held the bytes on their way (a pty's bytes reach its reader through a
// kernel worker that a busy machine may hold back for a long while, so an empty input queue does not mean
// that every byte was read). False at the deadline or once `watched` has ended.
bool wait_captured(const uint64_t want[2], const std::set<ino_t>& earlier, std::chrono::seconds deadline,
                   pid_t watched);

// Writes setup.dat in the current folder: the default settings with these two port names, or `stored`.
void write_setup_dat(const char* port1, const char* port2);
void write_setup_dat(const Settings& stored);
// Writes a linesim script of `events` bursts of 1 to 6 bytes on line 1 or 2, 200 to 1700 us apart, every
// byte value among them, from the seed; `sent` gets the bytes of each line ([0] line 1, [1] line 2).
void write_traffic_script(const std::string& path, int events, unsigned seed, std::string sent[2]);
// Writes a linesim script of a paced exchange: `bursts` bursts of 1 to 4 bytes, on line 1 or 2, 15 to 45 ms
// apart, from the seed; returns them as played.
std::vector<PacedBurst> write_paced_script(const std::string& path, int bursts, unsigned seed);
