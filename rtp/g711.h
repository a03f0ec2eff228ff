// ITU-T G.711 encoders of one 16-bit linear sample, in the widely used
// reference formulation (segment search on the 13-bit A-law / 14-bit µ-law
// magnitude). Pure functions.
#pragma once

#include <cstdint>

uint8_t linearToAlaw(int16_t sample);
uint8_t linearToUlaw(int16_t sample);
