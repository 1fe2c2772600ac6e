// The signals that ask the program to end (SIGINT, SIGTERM, SIGHUP on POSIX): instead of ending the process
// at once they make a descriptor readable, so that the window thread can run the close sequence and keep
// the capture.
#pragma once

#include <cstdint>

// Installs the handlers and returns the descriptor to watch; -1 when they cannot be installed (the signals
// then keep their default action). Called once, on the window thread, before the ports open.
intptr_t stop_signals_watch();
// Consumes what the signals wrote, so that the descriptor is readable again only at the next signal.
void stop_signals_drain();
