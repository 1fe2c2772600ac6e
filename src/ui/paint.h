// Painting the main window (the status strip and the page of screen lines) and moving its view.
//
// All of it runs on the window thread. The scroll operations and the paint's reading of the screen buffer
// take the screen lock; the page is copied out under the lock in time bounded by the rows shown and drawn
// after it is released. None of these requests a repaint: the window's handlers do.
#pragma once

#include <cstdint>

#include "services/ui_services.h"
#include "ui/canvas.h"

constexpr int32_t kStatusStripHeight = 16;

// Virtual-key codes of the navigation keys.
constexpr int32_t kKeyPageUp = 0x21;
constexpr int32_t kKeyPageDown = 0x22;
constexpr int32_t kKeyEnd = 0x23;
constexpr int32_t kKeyHome = 0x24;
constexpr int32_t kKeyLeft = 0x25;
constexpr int32_t kKeyUp = 0x26;
constexpr int32_t kKeyRight = 0x27;
constexpr int32_t kKeyDown = 0x28;

// Scroll-bar codes.
constexpr int32_t kScrollLineUp = 0;
constexpr int32_t kScrollLineDown = 1;
constexpr int32_t kScrollPageUp = 2;
constexpr int32_t kScrollPageDown = 3;
constexpr int32_t kScrollThumbPosition = 4;
constexpr int32_t kScrollThumbTrack = 5;
constexpr int32_t kScrollTop = 6;
constexpr int32_t kScrollBottom = 7;
constexpr int32_t kScrollEnd = 8;

// The top line of the last page drawn in full; -1 matches none. Window thread only.
extern int32_t last_painted_top;

// Whether the followed page has moved on by a whole page or more since the last paint: every row the next
// paint shows is new (a flood of lines, which nobody reads line by line). Window thread.
bool page_replaced_since_paint();

// The pace of the paints, which both front-ends keep: a paint at most a frame, kPaintFrameMs, after the one
// before, the pace a person reads (20 a second); two frames (10 a second) while the page is replaced whole
// between paints. Whether a paint is due `since_paint_ms` after the last one. Window thread.
constexpr int32_t kPaintFrameMs = 50;
bool paint_due(int64_t since_paint_ms);

// Draws the strip and, unless nothing visible can have changed, the page. `client` is the client area.
void paint_window(const Canvas& canvas, const WindowRect& client);
// The modem lamps of both ports and the record and buffer counters across the top of `client`.
void paint_status_strip(const Canvas& canvas, const WindowRect& client);

void scroll_by_key(int32_t key);
// `delta`: 120 per wheel notch, positive when the wheel turns away from the user.
void scroll_by_wheel(int32_t delta);
// `position`: the thumb position, carried in full.
void scroll_by_bar(int32_t code, int32_t position);
