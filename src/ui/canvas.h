// The drawing surface the window's paint draws on: a front-end fills the table for one paint and the core
// draws through it, so the page and the status strip are drawn by the same code on every platform.
// Used on the window thread only, for the length of one paint.
#pragma once

#include <cstdint>

// Pitch and family of a font request: fixed pitch in the modern (typewriter) family.
constexpr int32_t kFontFixedModern = 0x31;

struct Canvas {
  void* context;
  // The window system's colour for a window's ground (0x00BBGGRR).
  uint32_t window_colour;
  // Fills left <= x < right, top <= y < bottom; an empty rectangle draws nothing.
  void (*fill_rect)(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour);
  // Selects the font named `face`, `height` pixels from the top of its cell to the bottom, for text_out. Where
  // the face is not installed the nearest face of `pitch_and_family` stands in.
  void (*select_font)(void* context, const char* face, int32_t height, int32_t pitch_and_family);
  void (*set_text_colour)(void* context, uint32_t colour);
  void (*set_background_colour)(void* context, uint32_t colour);
  // Opaque: text_out fills each text's cell with the background colour first. Transparent: it does not.
  void (*set_background_mode)(void* context, bool opaque);
  // Draws `length` single-byte characters with the top of their cell at y.
  void (*text_out)(void* context, int32_t x, int32_t y, const char* text, int32_t length);
};
