#include "monitor/minute_count.h"

#include <algorithm>
#include <bit>

#include "monitor/rtt.h"
#include "storage/store.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ZOZUV_COUNT_WIDE 1
#include <immintrin.h>
#endif

namespace zozuv {
namespace {

// The bits of the round-trip times a minute counts in thousandths: +0 up to kRtt3CountedLimit
// (floats of +0 or more sort as their bits do).
constexpr std::uint32_t kCountedBelow = std::bit_cast<std::uint32_t>(kRtt3CountedLimit);

// Counts the records of the open minute from p on, one at a time, while they are in order and
// their times counted or lost; returns the first one it did not count.
[[gnu::always_inline]] inline const Sample* countRun(MinuteCount& c, const Sample* p, const Sample* end) {
  const Sample* const first = p;
  const double hi = c.hi;
  double prev = c.prev;
  std::int64_t k = 0;
  std::int32_t nl = 0;
  for (; p < end; ++p) {
    double ts = p->ts;
    if (!(ts < hi && ts >= prev)) break;
    float rtt = p->rtt;
    auto bits = std::bit_cast<std::uint32_t>(rtt);
    if (bits < kCountedBelow || bits == 0x80000000u) {  // -0 is a time of 0
      k += rtt3ThousandthsNonNegative(rtt);
    } else if (!Store::realRtt(rtt)) {
      ++nl;
    } else {
      break;  // a time beyond the counted ones: the caller's way
    }
    prev = ts;
  }
  c.cur.N += static_cast<std::int32_t>(p - first);
  c.cur.NL += nl;
  c.cur.K += k;
  c.prev = prev;
  return p;
}

// Whether the record at p may begin a run: in order, and in the open minute or the next one
// (which then opens).
[[gnu::always_inline]] inline bool startsRun(MinuteCount& c, const Sample* p, MinuteAggs& closed) {
  double ts = p->ts;
  return ts >= c.prev && (c.holds(ts) || c.next(ts, closed));
}

}  // namespace

const Sample* countMinutesPlain(MinuteCount& c, const Sample* p, const Sample* end, MinuteAggs& closed) {
  while (p < end && startsRun(c, p, closed)) {
    const Sample* stop = countRun(c, p, end);
    if (stop == p) break;
    p = stop;
  }
  return p;
}

#ifdef ZOZUV_COUNT_WIDE

bool canCountWide() {
  static const bool can =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
  return can;
}

// Four records a time: their 48 bytes come in with two overlapping loads and are sorted into
// four time stamps and four round-trip times. A group with any record the plain loop would
// stop at (the minute's end among them) is left to that loop. The thousandths are summed as
// doubles, exact for whole numbers below 2^53.
[[gnu::target("avx2,fma,popcnt")]] const Sample* countMinutesWide(MinuteCount& c, const Sample* p, const Sample* end,
                                                                   MinuteAggs& closed) {
  static_assert(sizeof(Sample) == 12);
  // In 4-byte words, record i holds its time stamp in words 3i and 3i+1 and its round-trip time
  // in word 3i+2. The first load holds words 0-7, the second words 4-11; picked apart, the
  // first holds ts0 ts1 | rtt0 rtt1, the second rtt2 rtt3 (words 2, 3) | ts2 ts3.
  const __m256i pickFirst = _mm256_setr_epi32(0, 1, 3, 4, 2, 5, 2, 5);
  const __m256i pickSecond = _mm256_setr_epi32(4, 7, 4, 7, 2, 3, 5, 6);
  const __m256i pickRtts = _mm256_setr_epi32(4, 5, 2, 3, 4, 5, 2, 3);
  const __m128 zero = _mm_setzero_ps(), infinity = _mm_set1_ps(INFINITY), countedLimit = _mm_set1_ps(kRtt3CountedLimit);
  const __m256d thousand = _mm256_set1_pd(1000.0), half = _mm256_set1_pd(0.5);
  // A lane's sum stays below 2^50 (each time below 2^32 thousandths), the four below 2^52.
  constexpr std::ptrdiff_t kMostGroups = 1 << 18;
  while (p < end && startsRun(c, p, closed)) {
    const Sample* const first = p;
    const Sample* const last4 = p + 4 * std::min<std::ptrdiff_t>((end - p) / 4, kMostGroups);
    const __m256d hi = _mm256_set1_pd(c.hi);
    __m256d before = _mm256_set1_pd(c.prev);  // lane 0: the time stamp before the group
    __m256d k = _mm256_setzero_pd();
    std::int32_t lost = 0;
    for (; p < last4; p += 4) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const char*>(p) + 16));
      __m256i pa = _mm256_permutevar8x32_epi32(a, pickFirst), pb = _mm256_permutevar8x32_epi32(b, pickSecond);
      __m256d ts = _mm256_castsi256_pd(_mm256_blend_epi32(pa, pb, 0xf0));
      __m128 rtt = _mm_castsi128_ps(
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_blend_epi32(pb, pa, 0xf0), pickRtts)));
      // Each time stamp against the one before it, and against the minute's end.
      before = _mm256_blend_pd(_mm256_permute4x64_pd(ts, 0x90), before, 1);
      __m256d inOrder = _mm256_and_pd(_mm256_cmp_pd(ts, hi, _CMP_LT_OQ), _mm256_cmp_pd(ts, before, _CMP_GE_OQ));
      // A real time (Store::realRtt) is 0 or more and finite, -0 included; any other is lost.
      __m128 atLeast0 = _mm_cmp_ps(rtt, zero, _CMP_GE_OQ);
      __m128 counted = _mm_and_ps(atLeast0, _mm_cmp_ps(rtt, countedLimit, _CMP_LT_OQ));
      int real = _mm_movemask_ps(_mm_and_ps(atLeast0, _mm_cmp_ps(rtt, infinity, _CMP_LT_OQ)));
      int lostLanes = ~real & 15;
      if ((_mm256_movemask_pd(inOrder) & (_mm_movemask_ps(counted) | lostLanes)) != 15) break;
      __m256d y = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_and_ps(rtt, counted)), thousand, half);  // rtt × 1000 is exact
      k = _mm256_add_pd(k, _mm256_round_pd(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
      lost += __builtin_popcount(static_cast<unsigned>(lostLanes));
      before = _mm256_permute4x64_pd(ts, 0xff);
    }
    __m128d k2 = _mm_add_pd(_mm256_castpd256_pd128(k), _mm256_extractf128_pd(k, 1));
    c.cur.K += static_cast<std::int64_t>(_mm_cvtsd_f64(_mm_add_sd(k2, _mm_unpackhi_pd(k2, k2))));
    c.cur.NL += lost;
    c.cur.N += static_cast<std::int32_t>(p - first);
    c.prev = _mm256_cvtsd_f64(before);
    // The rest of the minute, up to three records or the ones the groups cannot take.
    p = countRun(c, p, end);
    if (p == first) break;
  }
  return p;
}

#else

bool canCountWide() { return false; }

const Sample* countMinutesWide(MinuteCount& c, const Sample* p, const Sample* end, MinuteAggs& closed) {
  return countMinutesPlain(c, p, end, closed);
}

#endif

const Sample* countMinutes(MinuteCount& c, const Sample* p, const Sample* end, MinuteAggs& closed) {
  static const auto way = canCountWide() ? countMinutesWide : countMinutesPlain;
  return way(c, p, end, closed);
}

}  // namespace zozuv
