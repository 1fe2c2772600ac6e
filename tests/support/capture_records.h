// What the capture store holds, for tests: the values of the records of one kind, in store order; and a
// store made to hold exactly the records given, with their times and modem lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"

std::string records_of(int32_t kind);
// The store (after capture_init) holds exactly `records`. No other thread may use the store meanwhile.
void capture_store_set(const std::vector<CaptureRecord>& records);
