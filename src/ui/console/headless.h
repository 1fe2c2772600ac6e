// The capture without a window (kasamon --headless): the window's start-up, ports, UDP server, listing and
// rotation, with no display and no toolkit. Standard output shows the screen's lines as they become whole
// (ANSI colours when it is a terminal), or with `jsonl` one JSON object a line for each record; boxes go to
// standard error. SIGINT, SIGTERM and SIGHUP run the close sequence. Linux; the main thread.
#pragma once

// Runs until a stop signal has closed the capture; the program's exit status.
int headless_run(bool jsonl);
