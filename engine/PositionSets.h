// Sets of positions as the answer-only runs take stack values: sorted,
// without repeats. AND and OR join them, NEAR keeps the members that have a
// partner close enough in the other set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace vyn::scan {

using Positions = std::vector<int64_t>;

inline Positions Union(Positions a, const Positions& b) {
  Positions both;
  both.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  both.erase(std::unique(both.begin(), both.end()), both.end());
  return both;
}

// The union of many sorted sets at once, in time n log n of their sizes
// rather than one merge per operand.
inline Positions UnionOf(std::vector<Positions>& parts) {
  if (parts.size() == 1) return std::move(parts.front());
  Positions all;
  size_t count = 0;
  for (const Positions& part : parts) count += part.size();
  all.reserve(count);
  for (const Positions& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// The members of a that lie closer than distance to some member of b (both sorted).
inline Positions Partnered(const Positions& a, const Positions& b, int64_t distance) {
  Positions kept;
  size_t j = 0;
  for (int64_t x : a) {
    while (j < b.size() && b[j] <= x - distance) ++j;
    if (j < b.size() && b[j] < x + distance) kept.push_back(x);
  }
  return kept;
}

inline int64_t Gap(int64_t a, int64_t b) { return a < b ? b - a : a - b; }

// The members of either set that have a partner in the other closer than
// distance: a NEAR's positions.
inline Positions NearPositions(const Positions& left, const Positions& right, int64_t distance) {
  if (left.empty() || right.empty()) return {};
  return Union(Partnered(right, left, distance), Partnered(left, right, distance));
}

}  // namespace vyn::scan
