#include "monitor/minute_count.h"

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
    if (std::bit_cast<std::uint32_t>(rtt) < kCountedBelow) {
      k += rtt3ThousandthsNonNegative(rtt);
    } else if (!Store::realRtt(rtt)) {
      ++nl;
    } else {
      break;  // -0 or a time beyond the counted ones: the caller's way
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
  static const bool can = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return can;
}

// Four records a time: their 48 bytes come in with two overlapping loads and are sorted into
// four time stamps and four round-trip times. A group with any record the plain loop would
// stop at (the minute's end among them) is left to that loop.
[[gnu::target("avx2,fma")]] const Sample* countMinutesWide(MinuteCount& c, const Sample* p, const Sample* end,
                                                            MinuteAggs& closed) {
  static_assert(sizeof(Sample) == 12);
  // In 4-byte words, record i holds its time stamp in words 3i and 3i+1 and its round-trip time
  // in word 3i+2. The first load holds words 0-7, the second words 4-11.
  const __m256i pickFirst = _mm256_setr_epi32(0, 1, 3, 4, 2, 5, 2, 5);
  const __m256i pickSecond = _mm256_setr_epi32(2, 3, 5, 6, 4, 7, 4, 7);
  // Thousandths converted four at a time must fit 31 bits: times up to about 35 minutes.
  const __m128i countedBelow = _mm_set1_epi32(static_cast<int>(std::bit_cast<std::uint32_t>(2147483.0f)));
  const __m128i finiteMost = _mm_set1_epi32(0x7f7fffff);
  const __m128i minusZero = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m256d thousand = _mm256_set1_pd(1000.0), half = _mm256_set1_pd(0.5);
  while (p < end && startsRun(c, p, closed)) {
    const Sample* const first = p;
    const __m256d hi = _mm256_set1_pd(c.hi);
    __m256d last = _mm256_set1_pd(c.prev);
    __m256i k = _mm256_setzero_si256();
    __m128i lostNegated = _mm_setzero_si128();  // minus the lost probes, per lane
    for (; end - p >= 4; p += 4) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const char*>(p) + 16));
      __m256i pa = _mm256_permutevar8x32_epi32(a, pickFirst), pb = _mm256_permutevar8x32_epi32(b, pickSecond);
      __m256d ts = _mm256_castsi256_pd(_mm256_inserti128_si256(pa, _mm256_castsi256_si128(pb), 1));
      __m128i bits = _mm_unpacklo_epi64(_mm256_extracti128_si256(pa, 1), _mm256_extracti128_si256(pb, 1));
      // Each time stamp against the one before it, and against the minute's end.
      __m256d before = _mm256_blend_pd(_mm256_permute4x64_pd(ts, 0x90), last, 1);
      __m256d inOrder = _mm256_and_pd(_mm256_cmp_pd(ts, hi, _CMP_LT_OQ), _mm256_cmp_pd(ts, before, _CMP_GE_OQ));
      __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), bits);  // the sign bit set
      __m128i counted = _mm_andnot_si128(negative, _mm_cmpgt_epi32(countedBelow, bits));
      // Lost as Store::realRtt tells: infinite, NaN or negative, but not -0.
      __m128i lost = _mm_or_si128(_mm_cmpgt_epi32(bits, finiteMost),
                                  _mm_andnot_si128(_mm_cmpeq_epi32(bits, minusZero), negative));
      int ok = _mm256_movemask_pd(inOrder) & _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(counted, lost)));
      if (ok != 15) break;
      __m128 rtt = _mm_castsi128_ps(_mm_and_si128(bits, counted));  // a lost probe adds 0
      __m256d y = _mm256_fmadd_pd(_mm256_cvtps_pd(rtt), thousand, half);  // rtt × 1000 is exact
      k = _mm256_add_epi64(k, _mm256_cvtepu32_epi64(_mm256_cvttpd_epi32(y)));
      lostNegated = _mm_add_epi32(lostNegated, lost);
      last = _mm256_permute4x64_pd(ts, 0xff);
    }
    __m128i k2 = _mm_add_epi64(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
    c.cur.K += _mm_cvtsi128_si64(_mm_add_epi64(k2, _mm_unpackhi_epi64(k2, k2)));
    __m128i l2 = _mm_add_epi32(lostNegated, _mm_shuffle_epi32(lostNegated, 0x4e));
    c.cur.NL -= _mm_cvtsi128_si32(_mm_add_epi32(l2, _mm_shuffle_epi32(l2, 0xb1)));
    c.cur.N += static_cast<std::int32_t>(p - first);
    c.prev = _mm256_cvtsd_f64(last);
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
