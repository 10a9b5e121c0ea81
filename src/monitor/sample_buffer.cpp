#include "monitor/sample_buffer.h"

namespace zozuv {

void SampleBuffer::push_back(const Sample& s) {
  std::size_t at = head_ + size_;
  if (at == chunks_.size() * kPerChunk) chunks_.push_back(std::unique_ptr<Chunk>(new Chunk));  // left unfilled: every slot is written before it is read
  chunks_[at / kPerChunk]->s[at % kPerChunk] = s;
  ++size_;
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
