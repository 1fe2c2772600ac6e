#include "ui/dialog.h"

#include <cstdio>

namespace {

// Room for any text a number field is given; a longer text is cut, which only a number beyond 32 bits needs.
constexpr size_t kNumberTextSize = 64;

}  // namespace

bool dialog_get_number(const DialogControls& controls, int32_t id, uint32_t* value) {
  char text[kNumberTextSize];
  controls.get_text(controls.context, id, text, sizeof text);
  const char* at = text;
  while (*at == ' ') ++at;
  if (*at < '0' || *at > '9') return false;
  uint64_t number = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    number = number * 10 + static_cast<uint64_t>(*at - '0');
    if (number > UINT32_MAX) return false;
  }
  while (*at == ' ') ++at;
  if (*at != '\0') return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

void dialog_set_number(const DialogControls& controls, int32_t id, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
  controls.set_text(controls.context, id, text);
}
