// The vector kernel of the engine's text finders: candidates are found by
// two bytes at fixed offsets, 32 (AVX2) or 16 (SSE2) starts at a time, each
// byte compared after an OR with a mask (0x20 lets a letter match in either
// case), and the candidates that pass are handed to the finder to verify.
// Only the finders in ByteScan.cpp and CharScan.cpp include this.
#pragma once

#include <cstdint>

#include "engine/ByteScan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VYN_SCAN_X86 1
#endif

namespace vyn::scan::kernel {

// Vector scans pay only for spans of at least this many starts.
inline constexpr int64_t kVectorMinimum = 32;

// What a scan read, when the caller asks: the OR of every byte of
// data[0, covered), covered reaching at least one past the start answered
// (or all starts).
struct Seen {
  uint8_t bytes = 0;
  int64_t covered = 0;
};

template <typename Verify>
int64_t ScanPlain(const uint8_t* data, int64_t from, int64_t starts, const ByteFilter& filter,
                  Verify& verify, Seen* seen) {
  for (int64_t i = from; i < starts; ++i) {
    if (seen != nullptr) {
      seen->bytes |= data[i];
      seen->covered = i + 1;
    }
    if ((data[i] | filter.firstMask) == filter.first &&
        (data[i + filter.lastOffset] | filter.lastMask) == filter.last && verify(i)) {
      return i;
    }
  }
  return -1;
}

#ifdef VYN_SCAN_X86
// The blocks without a candidate are passed in a loop of their own, which
// calls nothing, so that its vectors stay in registers.
template <typename Verify, bool kSeen>
__attribute__((target("avx2"))) int64_t ScanAvx2(const uint8_t* data, int64_t starts,
                                                 const ByteFilter& filter, Verify& verify, Seen* seen) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(filter.first));
  const __m256i firstMask = _mm256_set1_epi8(static_cast<char>(filter.firstMask));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(filter.last));
  const __m256i lastMask = _mm256_set1_epi8(static_cast<char>(filter.lastMask));
  // The OR of the heads loaded, kept only when the caller asks.
  __m256i read = _mm256_setzero_si256();
  int64_t i = 0;
  for (;;) {
    uint32_t mask = 0;
    for (; i + 32 <= starts; i += 32) {
      __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + filter.lastOffset));
      if constexpr (kSeen) read = _mm256_or_si256(read, head);
      __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head, firstMask), first),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(tail, lastMask), last));
      mask = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
      if (mask != 0) break;
    }
    if (mask == 0) break;
    if constexpr (kSeen) {
      seen->bytes |= _mm256_movemask_epi8(read) != 0 ? 0x80 : 0;
      seen->covered = i + 32;
    }
    while (mask != 0) {
      int bit = __builtin_ctz(mask);
      if (verify(i + bit)) return i + bit;
      mask &= mask - 1;
    }
    i += 32;
  }
  if constexpr (kSeen) {
    seen->bytes |= _mm256_movemask_epi8(read) != 0 ? 0x80 : 0;
    seen->covered = i;
  }
  return ScanPlain(data, i, starts, filter, verify, seen);
}

template <typename Verify>
int64_t ScanSse2(const uint8_t* data, int64_t starts, const ByteFilter& filter, Verify& verify) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(filter.first));
  const __m128i firstMask = _mm_set1_epi8(static_cast<char>(filter.firstMask));
  const __m128i last = _mm_set1_epi8(static_cast<char>(filter.last));
  const __m128i lastMask = _mm_set1_epi8(static_cast<char>(filter.lastMask));
  int64_t i = 0;
  for (; i + 16 <= starts; i += 16) {
    __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + filter.lastOffset));
    __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstMask), first),
                                 _mm_cmpeq_epi8(_mm_or_si128(tail, lastMask), last));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      int bit = __builtin_ctz(mask);
      if (verify(i + bit)) return i + bit;
      mask &= mask - 1;
    }
  }
  return ScanPlain(data, i, starts, filter, verify, nullptr);
}
#endif

// Returns the first start i below starts that passes the filter and for
// which verify(i) holds, or -1. data holds starts + lastOffset bytes. With
// seen, also what the scan read (only the AVX2 scan keeps count; the others
// leave the caller to look).
template <typename Verify>
int64_t Scan(const uint8_t* data, int64_t starts, const ByteFilter& filter, Verify&& verify,
             Seen* seen = nullptr) {
  if (starts < kVectorMinimum) return ScanPlain(data, 0, starts, filter, verify, seen);
#ifdef VYN_SCAN_X86
  if (kHaveAvx2) {
    return seen != nullptr ? ScanAvx2<Verify, true>(data, starts, filter, verify, seen)
                           : ScanAvx2<Verify, false>(data, starts, filter, verify, nullptr);
  }
  return ScanSse2(data, starts, filter, verify);
#else
  return ScanPlain(data, 0, starts, filter, verify, seen);
#endif
}

// Returns the smallest filter that every byte of values passes: the first
// value with, as its mask, every bit in which another differs from it.
template <typename Bytes>
void FilterFor(const Bytes& values, uint8_t& value, uint8_t& mask) {
  mask = 0;
  for (uint8_t v : values) mask |= static_cast<uint8_t>(v ^ *values.begin());
  value = static_cast<uint8_t>(*values.begin() | mask);
}

}  // namespace vyn::scan::kernel
