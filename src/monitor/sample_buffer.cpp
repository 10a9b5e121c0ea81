#include "monitor/sample_buffer.h"

#include <algorithm>
#include <cstring>

namespace zozuv {

void SampleBuffer::addChunk() {
  chunks_.push_back(std::unique_ptr<Chunk>(new Chunk));  // left unfilled: every slot is written before it is read
}

void SampleBuffer::append(const Sample* first, std::size_t n) {
  while (n > 0) {
    std::size_t at = head_ + size_;
    if (at == chunks_.size() * kPerChunk) chunks_.push_back(std::unique_ptr<Chunk>(new Chunk));
    std::size_t room = kPerChunk - at % kPerChunk;
    std::size_t take = std::min(room, n);
    std::memcpy(&chunks_[at / kPerChunk]->s[at % kPerChunk], first, take * sizeof(Sample));
    first += take;
    n -= take;
    size_ += take;
  }
}

void SampleBuffer::dropBefore(double ts) {
  while (size_ > 0 && front().ts < ts) {
    --size_;
    if (++head_ == kPerChunk) {
      chunks_.pop_front();
      head_ = 0;
    }
  }
  if (size_ == 0) clear();
}

void SampleBuffer::clear() {
  chunks_.clear();
  head_ = 0;
  size_ = 0;
}

}  // namespace zozuv
