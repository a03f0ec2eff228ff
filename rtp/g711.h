// ITU-T G.711 encoders of one 16-bit linear sample, in the widely used
// reference formulation (segment search on the 13-bit A-law / 14-bit µ-law
// magnitude), and the decoders back to 16-bit linear (the middle of each
// code's interval, scaled up from 13 / 14 bits). Pure functions.
#pragma once

#include <cstdint>

uint8_t linearToAlaw(int16_t sample);
uint8_t linearToUlaw(int16_t sample);
int16_t alawToLinear(uint8_t code);
int16_t ulawToLinear(uint8_t code);
