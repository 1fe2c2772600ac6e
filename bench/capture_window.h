// The program's main window live for a capture benchmark: the program's start-up (front_end_start) on Qt's
// offscreen platform unless QT_QPA_PLATFORM names another, its UiServices table in force (message boxes also
// counted by the load), and the window thread running Qt's event loop, repainting on its timer, while
// the load runs on a thread of its own. Runs in a fresh folder under /tmp, whose setup.dat names the lines of
// a linesim run without traffic; the start-up's channels are closed again before the load begins.
#pragma once

#include <cstdint>
#include <functional>

// Runs `load` beside the live window and returns the exit status once the window has closed. The load is
// given how many paints the page has made so far.
int capture_window_run(int argc, char** argv, const std::function<void(int64_t (*paint_count)())>& load);
