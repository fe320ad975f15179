// The multi-literal finder: the vector matcher's tables and kernels, the
// automaton's construction and scan, and the verification both share.
//
// The vector matcher puts the literals in kBuckets buckets and keeps, for
// each of the first m bytes of a literal (m the shortest literal's length,
// at most kMaxFingerprint), two tables of 16 entries: the buckets whose
// literal has a given low nibble there, and those with a given high
// nibble. A start is a candidate for the buckets that every one of its m
// bytes admits by both nibbles; each literal of such a bucket is then
// compared in full. The automaton reports occurrences at their ends; they
// wait in a short list until no occurrence can start before them any more,
// so that they leave in order of start.
#include "engine/LiteralSet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/ByteScan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VYN_LITERALS_X86 1
#endif

namespace vyn::scan {
namespace {

constexpr int kBuckets = 8;
constexpr int kMaxFingerprint = 4;
// An automaton state's place in the table, times the classes, shifted
// left by one; the low bit marks a state where an occurrence ends.
constexpr uint32_t kAccepting = 1;
constexpr uint32_t kNoState = std::numeric_limits<uint32_t>::max();

// The span bytes that match the literal byte t.
int MatchingBytes(uint8_t t, bool fold, uint8_t (&bytes)[2]) {
  bytes[0] = t;
  if (fold && t >= 'A' && t <= 'Z') {
    bytes[1] = static_cast<uint8_t>(t + 32);
    return 2;
  }
  return 1;
}

// Whether any span could hold the literal.
bool Possible(const std::string& literal, bool fold) {
  if (literal.empty()) return false;
  return !fold || std::none_of(literal.begin(), literal.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool MatchesAt(const uint8_t* at, const std::string& literal, bool fold) {
  if (!fold) return std::memcmp(at, literal.data(), literal.size()) == 0;
  for (size_t k = 0; k < literal.size(); ++k) {
    if (UpperAscii(at[k]) != static_cast<uint8_t>(literal[k])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the vector matcher

struct LiteralSet::Vector {
  int fingerprint = 1;
  // The nibble tables, each twice over for the two lanes of an AVX2 shuffle.
  alignas(32) uint8_t low[kMaxFingerprint][32] = {};
  alignas(32) uint8_t high[kMaxFingerprint][32] = {};
  // The buckets each byte admits exactly, for the kernel without vectors.
  uint8_t exact[kMaxFingerprint][256] = {};
  std::array<std::vector<uint32_t>, kBuckets> buckets;
};

namespace {

struct Search {
  const std::vector<std::string>& literals;
  bool fold;
  const uint8_t* data;
  int64_t size;
  LiteralSet::Sink sink;
  void* context;
};

// Verifies the literals of the buckets in bits at start; false when the
// sink said stop.
bool Verify(const LiteralSet::Vector& v, const Search& s, int64_t start, uint32_t bits) {
  uint32_t found[LiteralSet::kMaxVectorLiterals];
  std::vector<uint32_t> many;  // a forced vector matcher over a larger set
  size_t count = 0;
  for (; bits != 0; bits &= bits - 1) {
    for (uint32_t index : v.buckets[static_cast<size_t>(__builtin_ctz(bits))]) {
      const std::string& literal = s.literals[index];
      if (start + static_cast<int64_t>(literal.size()) > s.size || !MatchesAt(s.data + start, literal, s.fold)) continue;
      if (count < std::size(found)) {
        found[count++] = index;
      } else {
        if (many.empty()) many.assign(found, found + count);
        many.push_back(index);
      }
    }
  }
  uint32_t* first = many.empty() ? found : many.data();
  uint32_t* last = many.empty() ? found + count : many.data() + many.size();
  if (last - first > 1) std::sort(first, last);
  for (uint32_t* it = first; it != last; ++it) {
    if (!s.sink(s.context, start, *it)) return false;
  }
  return true;
}

// One start at a time, from the exact tables.
int64_t FindTable(const LiteralSet::Vector& v, const Search& s, int64_t from, int64_t to) {
  const int64_t m = v.fingerprint;
  const int64_t last = std::min(to, s.size - m + 1);
  for (int64_t p = from; p < last; ++p) {
    uint32_t bits = v.exact[0][s.data[p]];
    if (bits == 0) continue;
    for (int64_t j = 1; j < m; ++j) bits &= v.exact[j][s.data[p + j]];
    if (bits != 0 && !Verify(v, s, p, bits)) return p;
  }
  return -1;
}

#ifdef VYN_LITERALS_X86
template <int M>
__attribute__((target("avx2"))) int64_t FindAvx2(const LiteralSet::Vector& v, const Search& s, int64_t from,
                                                 int64_t to) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i low[M], high[M];
  for (int j = 0; j < M; ++j) {
    low[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(v.low[j]));
    high[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(v.high[j]));
  }
  int64_t p = from;
  // Each block's loads reach M - 1 bytes past its 32 starts.
  for (; p + 32 <= to && p + 31 + M <= s.size; p += 32) {
    __m256i admitted = _mm256_set1_epi8(static_cast<char>(0xFF));
    for (int j = 0; j < M; ++j) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data + p + j));
      const __m256i lo = _mm256_shuffle_epi8(low[j], _mm256_and_si256(bytes, nibble));
      const __m256i hi = _mm256_shuffle_epi8(high[j], _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
      admitted = _mm256_and_si256(admitted, _mm256_and_si256(lo, hi));
    }
    auto mask = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(admitted, _mm256_setzero_si256())));
    if (mask == 0) continue;
    alignas(32) uint8_t bits[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bits), admitted);
    for (; mask != 0; mask &= mask - 1) {
      const int i = __builtin_ctz(mask);
      if (!Verify(v, s, p + i, bits[i])) return p + i;
    }
  }
  return FindTable(v, s, p, to);
}

#endif

std::unique_ptr<LiteralSet::Vector> BuildVector(const std::vector<std::string>& literals, bool fold) {
  std::vector<uint32_t> order;
  size_t shortest = std::numeric_limits<size_t>::max();
  for (uint32_t i = 0; i < literals.size(); ++i) {
    if (!Possible(literals[i], fold)) continue;
    order.push_back(i);
    shortest = std::min(shortest, literals[i].size());
  }
  auto v = std::make_unique<LiteralSet::Vector>();
  // A literal to a bucket needs no more than three bytes to be rare; more
  // share buckets, and a fourth byte keeps their false candidates few.
  v->fingerprint = static_cast<int>(std::min<size_t>(shortest, order.size() <= kBuckets ? 3 : kMaxFingerprint));
  const auto m = static_cast<size_t>(v->fingerprint);
  // Literals that begin alike share a bucket, where they cost one another
  // the fewest false candidates.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return literals[a].compare(0, m, literals[b], 0, m) < 0;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t bucket = k * kBuckets / order.size();
    v->buckets[bucket].push_back(order[k]);
  }
  for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
    std::sort(v->buckets[bucket].begin(), v->buckets[bucket].end());
    const auto bit = static_cast<uint8_t>(1u << bucket);
    for (uint32_t index : v->buckets[bucket]) {
      for (size_t j = 0; j < m; ++j) {
        uint8_t bytes[2];
        const int n = MatchingBytes(static_cast<uint8_t>(literals[index][j]), fold, bytes);
        for (int k = 0; k < n; ++k) {
          v->exact[j][bytes[k]] |= bit;
          v->low[j][bytes[k] & 0x0F] |= bit;
          v->low[j][16 + (bytes[k] & 0x0F)] |= bit;
          v->high[j][bytes[k] >> 4] |= bit;
          v->high[j][16 + (bytes[k] >> 4)] |= bit;
        }
      }
    }
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- the automaton

struct LiteralSet::Automaton {
  std::array<uint8_t, 256> classOf{};
  uint32_t classes = 0;
  // By state times classes plus class: the next state, as kAccepting says.
  std::vector<uint32_t> next;
  // The literals that end at a state, and the nearest state down its
  // failure links where others end (kNoState: none).
  std::vector<std::vector<uint32_t>> ends;
  std::vector<uint32_t> moreEnds;
};

namespace {

std::unique_ptr<LiteralSet::Automaton> BuildAutomaton(const std::vector<std::string>& literals, bool fold) {
  auto a = std::make_unique<LiteralSet::Automaton>();
  // One class for each byte a literal holds, one for all the others (when
  // there are others); a folded span byte takes its upper case's class.
  std::array<bool, 256> used{};
  for (const std::string& literal : literals) {
    if (!Possible(literal, fold)) continue;
    for (char c : literal) used[static_cast<uint8_t>(c)] = true;
  }
  const bool others = std::count(used.begin(), used.end(), true) < 256;
  uint32_t classes = others ? 1 : 0;
  std::array<uint8_t, 256> own{};
  for (int b = 0; b < 256; ++b) {
    if (used[static_cast<size_t>(b)]) own[static_cast<size_t>(b)] = static_cast<uint8_t>(classes++);
  }
  for (int b = 0; b < 256; ++b) {
    const uint8_t seen = fold ? UpperAscii(static_cast<uint8_t>(b)) : static_cast<uint8_t>(b);
    a->classOf[static_cast<size_t>(b)] = used[seen] ? own[seen] : 0;
  }
  a->classes = classes;

  // The trie, kNoState where it has no edge; state 0 is the root.
  std::vector<uint32_t> edges(classes, kNoState);
  std::vector<uint32_t> depth{0};
  a->ends.emplace_back();
  for (uint32_t index = 0; index < literals.size(); ++index) {
    if (!Possible(literals[index], fold)) continue;
    uint32_t state = 0;
    for (char c : literals[index]) {
      uint32_t& edge = edges[state * classes + own[static_cast<uint8_t>(c)]];
      if (edge == kNoState) {
        if (static_cast<int64_t>(depth.size() + 1) * classes > LiteralSet::kMaxAutomatonCells) {
          throw std::length_error("literal set too large for the automaton");
        }
        edge = static_cast<uint32_t>(depth.size());
        depth.push_back(depth[state] + 1);
        a->ends.emplace_back();
        edges.resize(edges.size() + classes, kNoState);
      }
      state = edges[state * classes + own[static_cast<uint8_t>(c)]];
    }
    a->ends[state].push_back(index);
  }

  // Failure links in breadth-first order turn the trie into the automaton:
  // a missing edge goes where the failure link's edge goes.
  const auto states = static_cast<uint32_t>(depth.size());
  std::vector<uint32_t> fail(states, 0), queue;
  a->moreEnds.assign(states, kNoState);
  queue.reserve(states);
  for (uint32_t c = 0; c < classes; ++c) {
    uint32_t& edge = edges[c];
    if (edge == kNoState) {
      edge = 0;
    } else {
      queue.push_back(edge);
    }
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t state = queue[head];
    for (uint32_t c = 0; c < classes; ++c) {
      uint32_t& edge = edges[state * classes + c];
      const uint32_t viaFailure = edges[fail[state] * classes + c];
      if (edge == kNoState) {
        edge = viaFailure;
        continue;
      }
      fail[edge] = viaFailure;
      a->moreEnds[edge] = !a->ends[viaFailure].empty() ? viaFailure : a->moreEnds[viaFailure];
      queue.push_back(edge);
    }
  }
  a->next.resize(edges.size());
  for (size_t cell = 0; cell < edges.size(); ++cell) {
    const uint32_t to = edges[cell];
    const bool accepting = !a->ends[to].empty() || a->moreEnds[to] != kNoState;
    a->next[cell] = (to * classes) << 1 | (accepting ? kAccepting : 0);
  }
  return a;
}

// Sends the waiting occurrences that start at or before through, in
// order; the start at which the sink said stop, or -1.
int64_t Release(std::vector<std::pair<int64_t, uint32_t>>& waiting, int64_t through, const Search& s) {
  std::sort(waiting.begin(), waiting.end());
  size_t sent = 0;
  for (; sent < waiting.size() && waiting[sent].first <= through; ++sent) {
    if (!s.sink(s.context, waiting[sent].first, waiting[sent].second)) return waiting[sent].first;
  }
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(sent));
  return -1;
}

int64_t FindAutomaton(const LiteralSet::Automaton& a, const Search& s, int64_t from, int64_t to, int64_t maxLength) {
  // Occurrences that start before to end before this.
  const int64_t end = std::min(s.size, to + maxLength - 1);
  std::vector<std::pair<int64_t, uint32_t>> waiting;
  int64_t firstWaiting = std::numeric_limits<int64_t>::max();
  const uint32_t* next = a.next.data();
  uint32_t state = 0;
  for (int64_t e = from; e < end; ++e) {
    state = next[(state >> 1) + a.classOf[s.data[e]]];
    if ((state & kAccepting) != 0) {
      for (uint32_t at = (state >> 1) / a.classes; at != kNoState; at = a.moreEnds[at]) {
        for (uint32_t index : a.ends[at]) {
          const int64_t start = e + 1 - static_cast<int64_t>(s.literals[index].size());
          if (start >= to) continue;
          waiting.emplace_back(start, index);
          firstWaiting = std::min(firstWaiting, start);
        }
      }
    }
    // No occurrence found later can start at or before e + 1 - maxLength.
    if (firstWaiting <= e + 1 - maxLength) {
      const int64_t stopped = Release(waiting, e + 1 - maxLength, s);
      if (stopped >= 0) return stopped;
      firstWaiting = waiting.empty() ? std::numeric_limits<int64_t>::max() : waiting.front().first;
    }
  }
  return Release(waiting, std::numeric_limits<int64_t>::max(), s);
}

}  // namespace

// ---------------------------------------------------------------- LiteralSet

LiteralSet::LiteralSet(const std::vector<std::string>& literals, Fold fold, Engine engine)
    : literals_(literals), fold_(fold) {
  const bool folding = fold == Fold::kAscii;
  for (const std::string& literal : literals_) {
    if (Possible(literal, folding)) maxLength_ = std::max<int64_t>(maxLength_, static_cast<int64_t>(literal.size()));
  }
  if (engine == Engine::kAuto) {
    // Without AVX2 the table kernel gains on the automaton only while the
    // literals have a bucket each (20 literals: 0.24 GiB/s against 0.55).
    const size_t vectorLiterals = kernel::kHaveAvx2 ? kMaxVectorLiterals : kBuckets;
    engine = literals_.size() > vectorLiterals ? Engine::kAutomaton : Engine::kVectorAvx2;
  }
#ifdef VYN_LITERALS_X86
  if (engine == Engine::kVectorAvx2 && !kernel::kHaveAvx2) engine = Engine::kVectorTable;
#else
  if (engine == Engine::kVectorAvx2) engine = Engine::kVectorTable;
#endif
  chosen_ = engine;
  if (maxLength_ == 0) return;  // nothing can be found
  if (engine == Engine::kAutomaton) {
    automaton_ = BuildAutomaton(literals_, folding);
  } else {
    vector_ = BuildVector(literals_, folding);
  }
}

LiteralSet::~LiteralSet() = default;
LiteralSet::LiteralSet(LiteralSet&&) noexcept = default;
LiteralSet& LiteralSet::operator=(LiteralSet&&) noexcept = default;

int64_t LiteralSet::Find(const uint8_t* data, int64_t size, int64_t from, int64_t to, Sink sink,
                         void* context) const {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, size);
  if (from >= to || maxLength_ == 0) return -1;
  const Search search{literals_, fold_ == Fold::kAscii, data, size, sink, context};
  if (automaton_) return FindAutomaton(*automaton_, search, from, to, maxLength_);
  const Vector& v = *vector_;
#ifdef VYN_LITERALS_X86
  if (chosen_ == Engine::kVectorAvx2) {
    switch (v.fingerprint) {
      case 1: return FindAvx2<1>(v, search, from, to);
      case 2: return FindAvx2<2>(v, search, from, to);
      case 3: return FindAvx2<3>(v, search, from, to);
      default: return FindAvx2<4>(v, search, from, to);
    }
  }
#endif
  return FindTable(v, search, from, to);
}

}  // namespace vyn::scan
