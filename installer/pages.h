// State of the pages that the program load resets.
#pragma once

#include <cstdint>

extern uint8_t firstVisit;
