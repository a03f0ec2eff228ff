#include "tools/annexb_parser.h"

#include "tools/tools_constants.h"

void AnnexBParser::append(const uint8_t* data, size_t size) {
  // Drop what is consumed so the buffer holds at most the open unit.
  const size_t keep = inUnit_ ? start_ : scan_;
  if (keep > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(keep));
    start_ -= inUnit_ ? keep : 0;
    scan_ -= keep;
  }
  if (inUnit_ && buf_.size() - start_ > kMaxNalBytes) {
    // No start code within any sane unit: not a stream we can use, resynchronise.
    ++oversized_;
    buf_.clear();
    start_ = scan_ = 0;
    inUnit_ = false;
  }
  buf_.insert(buf_.end(), data, data + size);
}

bool AnnexBParser::next(const uint8_t** nal, size_t* size, bool atEnd) {
  for (;;) {
    size_t i = scan_;
    bool found = false;
    for (; i + 3 <= buf_.size(); ++i) {
      if (buf_[i + 2] > 1) {
        i += 2;  // no start code can begin at i, i+1 or i+2
        continue;
      }
      if (buf_[i] == 0 && buf_[i + 1] == 0 && buf_[i + 2] == 1) {
        found = true;
        break;
      }
    }
    size_t end = 0;
    if (found) {
      end = i;
      scan_ = i + 3;
    } else {
      // The last two bytes may begin a start code that the next chunk completes.
      scan_ = buf_.size() >= 2 ? buf_.size() - 2 : 0;
      if (inUnit_ && scan_ < start_) scan_ = start_;
      if (!atEnd || !inUnit_) return false;
      end = buf_.size();
      scan_ = end;
    }
    if (!inUnit_) {  // bytes before the first start code are not a unit
      inUnit_ = true;
      start_ = scan_;
      continue;
    }
    const size_t begin = start_;
    // A 4-byte start code is a zero byte and a 3-byte one: the zeros belong to neither unit.
    while (end > begin && buf_[end - 1] == 0) --end;
    start_ = scan_;
    inUnit_ = found;
    if (end == begin) continue;  // empty unit between two start codes
    *nal = buf_.data() + begin;
    *size = end - begin;
    return true;
  }
}

void AnnexBParser::reset() {
  buf_.clear();
  start_ = scan_ = 0;
  inUnit_ = false;
}
