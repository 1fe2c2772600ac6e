// What the capture store holds, for tests: the values of the records of one kind, in store order.
#pragma once

#include <cstdint>
#include <string>

std::string records_of(int32_t kind);
