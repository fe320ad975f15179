// The multi-literal finder: every occurrence of any of a set of byte
// strings in a span, in ascending order of start, in one pass. Up to
// kMaxVectorLiterals literals go to a vector matcher of the Teddy kind
// (the first bytes of each literal looked up by nibble in shuffle tables,
// 32 starts at a time with AVX2, one at a time from a table without it),
// more to an Aho–Corasick automaton over classes of bytes. Every candidate
// is verified: what it reports are occurrences, and it misses none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace vyn::scan {

class LiteralSet {
 public:
  // How a literal's bytes compare with the span's.
  enum class Fold : uint8_t {
    kExact,
    // As the 8-bit mode ignores case: a span byte b matches the literal's
    // byte t when UpperAscii(b) == t, so a literal holding a..z is never
    // found. UTF-8 folding is served by exact literals: one per variant.
    kAscii,
  };
  // Which matcher runs; kAuto picks by the count of literals and the
  // processor. Without AVX2 the vector matcher runs from its table (a
  // start at a time, from the same buckets); the tests force each.
  enum class Engine : uint8_t { kAuto, kVectorAvx2, kVectorTable, kAutomaton };

  // Sets of up to this many literals go to the vector matcher with AVX2
  // (over random words it finds 64 in half the automaton's time, 96 in
  // twice its time); without AVX2, sets of up to 8.
  static constexpr size_t kMaxVectorLiterals = 64;
  // The automaton's table holds at most this many cells (states times
  // classes of bytes, 4 bytes each: 64 MiB); a larger set is refused.
  static constexpr int64_t kMaxAutomatonCells = int64_t{1} << 24;

  // Raises std::length_error ("literal set too large for the automaton")
  // past kMaxAutomatonCells. An empty literal is never found.
  LiteralSet(const std::vector<std::string>& literals, Fold fold, Engine engine = Engine::kAuto);
  ~LiteralSet();
  LiteralSet(LiteralSet&&) noexcept;
  LiteralSet& operator=(LiteralSet&&) noexcept;

  // The matcher that runs, after kAuto and the processor had their say.
  Engine Chosen() const { return chosen_; }
  size_t Size() const { return literals_.size(); }
  const std::string& Literal(uint32_t index) const { return literals_[index]; }
  // The longest literal's length: a window that ends inside an occurrence
  // must be searched again from at most this many bytes less one before
  // its end.
  int64_t MaxLength() const { return maxLength_; }

  // Told of one occurrence: its start and its literal's index; false stops
  // the search there.
  using Sink = bool (*)(void* context, int64_t start, uint32_t literal);

  // Reports every occurrence that starts in [from, to) and ends within the
  // size bytes at data, by ascending start and, at one start, ascending
  // literal index. Returns the start at which the sink said stop, or -1.
  // Safe to call from several threads at once.
  int64_t Find(const uint8_t* data, int64_t size, int64_t from, int64_t to, Sink sink, void* context) const;
  // The same with a callable bool(int64_t start, uint32_t literal).
  template <typename F>
  int64_t Find(const uint8_t* data, int64_t size, int64_t from, int64_t to, F&& found) const {
    using Callable = std::remove_reference_t<F>;
    return Find(
        data, size, from, to,
        [](void* context, int64_t start, uint32_t literal) {
          return static_cast<bool>((*static_cast<Callable*>(context))(start, literal));
        },
        const_cast<void*>(static_cast<const void*>(&found)));
  }

  struct Vector;
  struct Automaton;

 private:
  std::vector<std::string> literals_;
  Fold fold_;
  Engine chosen_ = Engine::kAuto;
  int64_t maxLength_ = 0;
  std::unique_ptr<Vector> vector_;
  std::unique_ptr<Automaton> automaton_;
};

}  // namespace vyn::scan
