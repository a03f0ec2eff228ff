// AudioRateConverter: one channel's 16 kHz broker frames at the configured RTP
// audio clock. 16000 passes unchanged; 8000 keeps every other sample, as the
// device has always sent it; every other accepted rate goes through a
// speexdsp resampler whose state lives as long as the channel, so the filter
// history carries across frames and nothing is allocated per frame.
//
// Thread: the channel's audio pump only (after construction).
#pragma once

#include <cstdint>

#include "rtp/rtp_constants.h"

struct SpeexResamplerState_;

class AudioRateConverter {
 public:
  // `outputRate` is one of the accepted clock rates. Throws std::runtime_error
  // when the resampler cannot be set up.
  explicit AudioRateConverter(uint32_t outputRate);
  ~AudioRateConverter();
  AudioRateConverter(const AudioRateConverter&) = delete;
  AudioRateConverter& operator=(const AudioRateConverter&) = delete;

  // Converts one frame of s16le mono samples (at most one broker frame; bytes
  // beyond it are ignored). Returns the converted byte count and points `out`
  // at them: the input itself at 16000, else a buffer of this object that stays
  // valid until the next call.
  unsigned int convert(const uint8_t* samples, unsigned int size, const uint8_t** out);

  uint32_t outputRate() const { return outputRate_; }

 private:
  const uint32_t outputRate_;
  SpeexResamplerState_* resampler_ = nullptr;  // rates other than 8000 and 16000
  int16_t input_[kBrokerAudioFrameSamples] = {};
  int16_t resampled_[kMaxConvertedFrameSamples] = {};
  uint8_t output_[kMaxConvertedFrameSamples * 2] = {};
};
