// The program's options: the capture without a window (--headless), the analysis of a listing (--export,
// --times) and the usage (--help), run before any window or toolkit exists. Without options the program is
// the window alone.
#pragma once

// The window: no option was given.
constexpr int kCommandLineWindow = -1;

// Runs what the options ask for and returns the program's exit status: 0 done, 1 a listing or a file that
// could not be read or written (one line on standard error says why), 2 a usage error (the usage on standard
// error). kCommandLineWindow when there are no options.
int command_line_run(int argc, char** argv);
