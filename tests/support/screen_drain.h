// Rendering what the capturing threads left, as the window's timer does between its ticks.
#pragma once

// Returns once every record in the store has been rendered. Every append must have been followed by its
// render request (screen_render_pending), as on every capturing path.
void screen_drain();
