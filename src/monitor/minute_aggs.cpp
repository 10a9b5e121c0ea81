#include "monitor/minute_aggs.h"

namespace zozuv {
namespace {

constexpr std::int32_t kMostPackedN = 127;
constexpr std::int64_t kMostPackedK = (std::int64_t{1} << 28) - 1;
constexpr std::int64_t kMostPackedGap = 63;

}  // namespace

void MinuteAggs::clear() {
  packed_.clear();
  wide_.clear();
  open_ = false;
}

void MinuteAggs::add(std::int64_t m, float rtt) {
  if (open_ && m < newest_.M) return;
  if (!open_ || m > newest_.M) {
    if (open_) close();
    newest_ = minAgg{m};
    open_ = true;
  }
  newest_.add(rtt);
}

void MinuteAggs::push_back(const minAgg& a) {
  if (open_ && a.M <= newest_.M) return;
  if (open_) close();
  newest_ = a;
  open_ = true;
}

void MinuteAggs::close() {
  const minAgg& a = newest_;
  std::int64_t gap = packed_.empty() ? 0 : a.M - backM_;
  bool fits = a.N >= 1 && a.N <= kMostPackedN && a.NL >= 0 && a.NL <= a.N && a.K >= 0 && a.K <= kMostPackedK &&
              a.odd == 0 && gap <= kMostPackedGap;
  std::uint64_t bits = 0;  // N = 0: the minute lives in wide_
  if (fits) {
    bits = static_cast<std::uint64_t>(gap) | static_cast<std::uint64_t>(a.N) << 6 |
           static_cast<std::uint64_t>(a.NL) << 13 | static_cast<std::uint64_t>(a.K) << 20;
  } else {
    wide_.push_back(a);
  }
  packed_.push_back(Packed{{static_cast<std::uint16_t>(bits), static_cast<std::uint16_t>(bits >> 16),
                            static_cast<std::uint16_t>(bits >> 32)}});
  if (packed_.size() == 1) frontM_ = a.M;
  backM_ = a.M;
}

void MinuteAggs::dropBefore(double ts) {
  while (!packed_.empty() && static_cast<double>(frontM_ * 60) < ts) {
    if (packed_.front().wide()) wide_.pop_front();
    packed_.pop_front();
    if (!packed_.empty()) {
      const Packed& p = packed_.front();
      frontM_ = p.wide() ? wide_.front().M : frontM_ + p.gap();
    }
  }
  if (packed_.empty() && open_ && static_cast<double>(newest_.M * 60) < ts) open_ = false;
}

minAgg MinuteAggs::front() const {
  if (packed_.empty()) return newest_;
  const Packed& p = packed_.front();
  return p.wide() ? wide_.front() : minAgg{frontM_, p.n(), p.nl(), p.k(), 0};
}

std::int64_t MinuteAggs::minute(std::size_t i) const {
  if (i >= packed_.size()) return newest_.M;
  std::int64_t m = frontM_;
  auto wide = wide_.begin();
  for (std::size_t k = 0; k <= i; ++k) {
    const Packed& p = packed_[k];
    if (p.wide()) {
      m = (wide++)->M;
    } else if (k > 0) {
      m += p.gap();
    }
  }
  return m;
}

std::vector<minAgg> MinuteAggs::list() const {
  std::vector<minAgg> out;
  out.reserve(size());
  forEach([&out](const minAgg& a) { out.push_back(a); });
  return out;
}

}  // namespace zozuv
