// Span scanning under the engine's searches: the byte source that offers a
// stream's bytes as spans (the stream's own view, or a window read through a
// buffer), the pump that keeps a host responsive during long scans, and the
// memchr/memmem-class text finder that folds a..z of the scanned bytes when
// asked. Each search here gives exactly the answer and the final stream
// position of the byte-at-a-time search it replaces.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Streams.h"

namespace vyn::scan {

// The pump runs at least once every kPumpInterval bytes scanned.
inline constexpr int64_t kPumpInterval = 64 * 1024;
// Positions are 32-bit: a search sees only the first kMaxSearchBytes bytes
// of a stream, and a stream that holds more looks as if it ended there.
inline constexpr int64_t kMaxSearchBytes = 0x7FFFFFFF;

// ORDER SEPARATORS: kept in step with VYNQIsSpace's contract.
extern const std::array<bool, 256> kSeparators;
inline bool IsSeparator(uint8_t byte) { return kSeparators[byte]; }
inline uint8_t UpperAscii(uint8_t byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 32) : byte;
}
// True when one of the n bytes at data is above 0x7F.
inline bool HasHighByte(const uint8_t* data, int64_t n) {
  uint8_t any = 0;
  for (int64_t i = 0; i < n; ++i) any |= data[i];
  return (any & 0x80) != 0;
}

// Runs the application's message pump once when made and then whenever
// another kPumpInterval bytes have been accounted.
class Pump {
 public:
  Pump();
  // Runs tick instead of the message pump, for scans on threads other than
  // the main one; a tick may raise to abandon the scan.
  explicit Pump(std::function<void()> tick);
  void Account(int64_t bytes) {
    budget_ -= bytes;
    if (budget_ <= 0) Run();
  }

 private:
  void Run();
  int64_t budget_ = kPumpInterval;
  std::function<void()> tick_;
};

// The bytes of a stream, by absolute offset. A stream with a view is read
// in place; any other is read through a window buffer (seek and read), so
// the stream's position is unspecified after a fetch: callers that promise
// a position seek there themselves.
class ByteSource {
 public:
  // limit bounds the searched size; only a search whose positions are
  // 64-bit (the answer-only run) passes a larger one.
  explicit ByteSource(TStream& stream, int64_t limit = kMaxSearchBytes);
  // The bytes [base, size) of a subject read in pieces, held at data (the
  // byte at base): the bytes before base are gone, and none may be asked
  // for.
  ByteSource(const uint8_t* data, int64_t base, int64_t size);
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The searched size: the stream's, at most the limit.
  int64_t Size() const { return size_; }
  // The first byte that may be asked for: 0 but for a subject read in pieces.
  int64_t Base() const { return base_; }

  // Returns the bytes from pos (below Size()) on; available receives how
  // many follow in one block, at least min(want, Size() - pos). The block is
  // valid until the next fetch. A buffered source's window grows to want,
  // so scans ask for what they will read (at most kPumpInterval and a term)
  // and its memory stays bounded whatever the stream's size. Read errors of
  // the stream propagate.
  const uint8_t* Fetch(int64_t pos, int64_t want, int64_t& available);
  uint8_t At(int64_t pos) {
    assert(pos >= base_);
    if (view_ != nullptr) return view_[pos - base_];
    if (pos >= windowStart_ && pos < windowStart_ + windowLength_) {
      return window_[static_cast<size_t>(pos - windowStart_)];
    }
    int64_t available = 0;
    return *Fetch(pos, 1, available);
  }
  // Returns count bytes from pos (clipped to Size()).
  std::string Bytes(int64_t pos, int64_t count);

 private:
  void Refill(int64_t pos, int64_t need);

  TStream* stream_ = nullptr;
  const uint8_t* view_ = nullptr;
  int64_t base_ = 0;
  int64_t size_ = 0;
  // Aligned to a page: the system copies into such a buffer several times
  // faster than into one that is not.
  struct FreeAligned {
    void operator()(uint8_t* window) const;
  };
  std::unique_ptr<uint8_t[], FreeAligned> window_;
  int64_t windowCapacity_ = 0;
  int64_t windowStart_ = 0;
  int64_t windowLength_ = 0;
};

// The byte filter of the vector scans: a start i is a candidate when
// (data[i] | firstMask) == first and (data[i + lastOffset] | lastMask) == last.
struct ByteFilter {
  uint8_t first = 0, firstMask = 0, last = 0, lastMask = 0;
  int64_t lastOffset = 0;
};

// A text to find. With foldStream a scanned byte b matches the text byte t
// when UpperAscii(b) == t, so a text holding a..z can never match; without
// it the bytes are compared exactly.
class TextFinder {
 public:
  TextFinder() = default;
  TextFinder(std::string_view text, bool foldStream);

  int64_t Length() const { return static_cast<int64_t>(text_.size()); }
  const std::string& Text() const { return text_; }
  // True when no byte run matches (folding, and the text holds a..z).
  bool Impossible() const { return impossible_; }
  // True when a separator byte is part of the text.
  bool HoldsSeparator() const { return holdsSeparator_; }

  // True when a scanned byte matches a byte of the text.
  bool Matches(uint8_t scanned, uint8_t textByte) const;
  // True when the text matches the Length() bytes at data.
  bool MatchesAt(const uint8_t* data) const;
  // Returns the leftmost s in [0, n - Length()] at which the text matches
  // data, or -1. An empty text is never found.
  int64_t FindIn(const uint8_t* data, int64_t n) const;
  // Returns the leftmost start in [from, limit - Length()] at which the text
  // matches the source (limit at most source.Size()), or -1; accounts the
  // bytes it scans to pump.
  int64_t Find(ByteSource& source, int64_t from, int64_t limit, Pump& pump) const;

 private:
  std::string text_;
  bool fold_ = false;
  bool impossible_ = false;
  bool holdsSeparator_ = false;
  // The filter bytes of the vector scan: the first and the last text byte,
  // each with the bit that folding ignores (0x20 for letters, else 0).
  uint8_t firstByte_ = 0, firstMask_ = 0, lastByte_ = 0, lastMask_ = 0;
};

// Returns the first separator in [from, limit), or -1; accounts to pump.
int64_t FindSeparator(ByteSource& source, int64_t from, int64_t limit, Pump& pump);
// Returns the first of the n bytes at data that is an ASCII separator of the
// UTF-8 mode (utf8::IsAsciiWord) or above 0x7F, or n: where a UTF-8 scan
// for separators must look closer.
int64_t FirstSeparatorOrHigh(const uint8_t* data, int64_t n);

// The answer and the final stream position of a byte-wise text search.
struct TextSearch {
  int64_t found;
  int64_t streamPosition;
};

// The text search of VYNQFindInStream from offset from, with the text given
// as a finder that folds exactly when the search ignores case; boundary
// selects the search for one separator (the text "\x01").
TextSearch SearchText(ByteSource& source, int64_t from, const TextFinder& finder, bool boundary,
                      bool crossSeparators, Pump& pump);

// Where a failed word-bounded search from from leaves the stream, the first
// separator at or after from being at separator.
int64_t StopAfterSeparator(ByteSource& source, int64_t from, int64_t separator,
                           const TextFinder& finder);

namespace kernel {
// Whether the processor has AVX2, set before main.
extern const bool kHaveAvx2;
}  // namespace kernel

}  // namespace vyn::scan
