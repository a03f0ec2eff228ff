// The encoder's picture-size and frame-rate codes, as the settings record
// stores them, and what they stand for. The bring-up line of each channel and
// the SDP description both read them from here.
#pragma once

#include <cstdint>
#include <iterator>

struct PictureSize {
  uint32_t width;
  uint32_t height;
  const char* text;  // as the bring-up line prints it
};

// By picture-size code 1..9; row 0 stands for every code the encoder does not know.
inline constexpr PictureSize kPictureSizes[] = {
    {0, 0, "(?x?)"},          {352, 288, "352x288"},     {640, 360, "640x360"},
    {640, 480, "640x480"},    {720, 480, "720x480"},     {720, 576, "720x576"},
    {1280, 720, "1280x720"},  {1920, 1080, "1920x1080"}, {704, 576, "704x576"},
    {2560, 1440, "2560x1440"}};

// Frames per second by frame-rate code 1..7; row 0 stands for every other code.
inline constexpr uint32_t kFrameRates[] = {0, 10, 15, 20, 25, 30, 2, 5};

// The unknown row for any code outside 1..9 (a negative settings value cast
// to unsigned included).
constexpr const PictureSize& pictureSize(uint32_t code) {
  return code < std::size(kPictureSizes) ? kPictureSizes[code] : kPictureSizes[0];
}

constexpr uint32_t frameRate(uint32_t code) { return code < std::size(kFrameRates) ? kFrameRates[code] : 0; }
