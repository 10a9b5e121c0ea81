#pragma once
// A target's in-memory raw samples: a queue of 12-byte records in 4 KiB chunks, so a day of
// samples costs hardly more than the records themselves and dropping from the front is cheap.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>

#include "storage/types.h"

namespace zozuv {

class SampleBuffer {
 public:
  static constexpr std::size_t kPerChunk = 4096 / sizeof(Sample);  // 341 records in 4092 bytes

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Sample& operator[](std::size_t i) const {
    std::size_t at = head_ + i;
    return chunks_[at / kPerChunk]->s[at % kPerChunk];
  }
  const Sample& front() const { return (*this)[0]; }
  const Sample& back() const { return (*this)[size_ - 1]; }

  // Calls f on every sample from index `from` on, in order, a chunk at a time (cheaper than
  // indexing each one).
  template <class F>
  void forEachFrom(std::size_t from, F f) const {
    std::size_t at = head_ + from, end = head_ + size_;
    while (at < end) {
      const Sample* chunk = chunks_[at / kPerChunk]->s;
      std::size_t off = at % kPerChunk;
      std::size_t n = std::min(kPerChunk - off, end - at);
      for (std::size_t k = 0; k < n; k++) f(chunk[off + k]);
      at += n;
    }
  }

  void push_back(const Sample& s) {
    std::size_t at = head_ + size_;
    if (at == chunks_.size() * kPerChunk) addChunk();
    chunks_[at / kPerChunk]->s[at % kPerChunk] = s;
    ++size_;
  }
  // Appends n samples at once, a chunk at a time.
  void append(const Sample* first, std::size_t n);
  // Drops samples from the front while their time stamp is below ts.
  void dropBefore(double ts);
  void clear();

 private:
  struct Chunk {
    Sample s[kPerChunk];
  };
  void addChunk();
  std::deque<std::unique_ptr<Chunk>> chunks_;
  std::size_t head_ = 0;  // index of the first sample inside the first chunk
  std::size_t size_ = 0;
};

}  // namespace zozuv
