/*
 * Converts one channel's 16-bit mono frames from the broker rate to the RTP clock. The constructor
 * picks the path once from the output rate, and convert follows it on every call: pass-through
 * hands back the caller's bytes, decimation copies every other sample into output_, and any other
 * rate runs the speex resampler, whose state persists across calls. A null resampler_ marks the
 * first two paths, for both convert and the destructor.
 */
#include "rtp/audio_rate_converter.h"

#include <speex/speex_resampler.h>

#include <stdexcept>
#include <string>

#include "common/byte_order.h"

namespace {
constexpr unsigned kBytesPerSample = 2;
constexpr uint32_t kDecimatedRate = kBrokerAudioRate / 2;
}  // namespace

AudioRateConverter::AudioRateConverter(uint32_t outputRate) : outputRate_(outputRate) {
  if (outputRate == kBrokerAudioRate || outputRate == kDecimatedRate) return;
  int error = RESAMPLER_ERR_SUCCESS;
  resampler_ = speex_resampler_init(1, kBrokerAudioRate, outputRate, kResamplerQuality, &error);
  if (resampler_ == nullptr)
    throw std::runtime_error(std::string("speex_resampler_init(): ") + speex_resampler_strerror(error));
}

AudioRateConverter::~AudioRateConverter() {
  if (resampler_ != nullptr) speex_resampler_destroy(resampler_);
}

unsigned int AudioRateConverter::convert(const uint8_t* samples, unsigned int size, const uint8_t** out) {
  unsigned count = size / kBytesPerSample;
  if (count > kBrokerAudioFrameSamples) count = kBrokerAudioFrameSamples;
  if (outputRate_ == kBrokerAudioRate) {
    *out = samples;
    return count * kBytesPerSample;
  }
  *out = output_;
  // i steps by two, so an odd count keeps its last sample: 5 input samples keep indices 0, 2 and 4
  // and return 6 bytes.
  if (resampler_ == nullptr) {  // 8000: samples 0, 2, 4, ...
    unsigned kept = 0;
    for (unsigned i = 0; i < count; i += 2, ++kept)
      writeLe16(output_ + kept * kBytesPerSample, readLe16(samples + i * kBytesPerSample));
    return kept * kBytesPerSample;
  }
  for (unsigned i = 0; i < count; ++i) input_[i] = static_cast<int16_t>(readLe16(samples + i * kBytesPerSample));
  spx_uint32_t consumed = count;
  // produced goes in as the capacity of resampled_ and comes back as the number of samples
  // actually written.
  spx_uint32_t produced = kMaxConvertedFrameSamples;
  speex_resampler_process_int(resampler_, 0, input_, &consumed, resampled_, &produced);
  for (spx_uint32_t i = 0; i < produced; ++i)
    writeLe16(output_ + i * kBytesPerSample, static_cast<uint16_t>(resampled_[i]));
  return static_cast<unsigned int>(produced) * kBytesPerSample;
}
