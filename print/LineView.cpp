// Lines from hits: each block found from its first hit outwards to the
// line ends, the hits it holds joined into spans, and context read around
// it, every byte looked at a bounded number of times.
#include "print/LineView.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/ByteScan.h"

namespace vyn::print {
namespace {

// The line feeds in [p, end), eight bytes at a time: a byte of x is zero
// exactly where its high bit stays clear in ((x & 7F..) + 7F..) | x.
uint64_t CountFeedsByWords(const char* p, const char* end) {
  constexpr uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  uint64_t feeds = 0;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t x = word ^ kFeeds;
    feeds += static_cast<uint64_t>(__builtin_popcountll(~(((x & kLow7) + kLow7) | x | kLow7)));
  }
  for (; p < end; ++p) feeds += *p == '\n' ? 1 : 0;
  return feeds;
}

#if defined(__x86_64__)
// 32 bytes at a time: each byte lane counts its line feeds down from 0 for
// up to 255 blocks, then the lanes are summed.
__attribute__((target("avx2"))) uint64_t CountFeedsAvx2(const char* p, const char* end) {
  const __m256i feed = _mm256_set1_epi8('\n');
  uint64_t feeds = 0;
  while (end - p >= 32) {
    __m256i lanes = _mm256_setzero_si256();
    for (int blocks = 0; blocks < 255 && end - p >= 32; ++blocks, p += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(bytes, feed));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    feeds += static_cast<uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                   _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  return feeds + CountFeedsByWords(p, end);
}

#endif

uint64_t CountLineFeeds(const char* p, const char* end) {
#if defined(__x86_64__)
  if (scan::kernel::kHaveAvx2) return CountFeedsAvx2(p, end);
#endif
  return CountFeedsByWords(p, end);
}

class Viewer {
 public:
  Viewer(std::string_view subject, const LineSettings& settings, LineSink* sink, scan::Pump* pump)
      : data_(subject.data()), size_(static_cast<int64_t>(subject.size())), settings_(settings), sink_(sink),
        pump_(pump) {}

  LineCounts Run(const HitSource& hits) {
    scan::HitSpan hit;
    bool more = Take(hits, hit);
    while (more && counts_.matchedLines < settings_.maxLines) {
      LineBlock block;
      const int64_t start = LineStart(hit.start);
      int64_t end = LineEnd(std::max(hit.start, hit.end - 1));
      // Every hit that starts in the block's lines joins it, and may take it
      // to further lines; an empty hit at the end of a subject without a
      // final line feed lies on its last line.
      do {
        AddSpan(block.spans, {hit.start - start, hit.end - start});
        if (hit.end > end) end = LineEnd(hit.end - 1);
        more = Take(hits, hit);
      } while (more && (hit.start < end || (hit.start == size_ && end == size_)));
      floor_ = end;
      const uint64_t lines = LinesIn(start, end);
      counts_.matchedLines += lines;
      counts_.spans += block.spans.size();
      if (sink_ != nullptr) {
        Lead(start);
        block.text = std::string_view(data_ + start, static_cast<size_t>(end - start));
        block.offset = start;
        block.lineNumber = LineNumber(start);
        sink_->Matched(block);
        printedEnd_ = end;
        afterLeft_ = settings_.after;
        printed_ = true;
      }
    }
    if (sink_ != nullptr) Trail(size_);
    return counts_;
  }

 private:
  // The next hit, leaving out an empty one at the end of a subject that
  // ends with a line feed, where no line begins.
  bool Take(const HitSource& hits, scan::HitSpan& hit) {
    if (!hits(hit)) return false;
    if (hit.start >= size_ && (size_ == 0 || data_[size_ - 1] == '\n')) return false;
    return true;
  }

  static void AddSpan(std::vector<scan::HitSpan>& spans, scan::HitSpan span) {
    if (!spans.empty() && span.start < spans.back().end) {
      spans.back().end = std::max(spans.back().end, span.end);
    } else {
      spans.push_back(span);
    }
  }

  // The start of the line holding pos; nothing before floor_ (a line start)
  // is looked at again.
  int64_t LineStart(int64_t pos) const { return LineStartAbove(std::min(pos, size_), floor_); }

  // The start of the line holding the byte before pos, not below lowest.
  int64_t LineStartAbove(int64_t pos, int64_t lowest) const {
    if (pos <= lowest) return lowest;
    const void* feed = ::memrchr(data_ + lowest, '\n', static_cast<size_t>(pos - lowest));
    return feed == nullptr ? lowest : static_cast<const char*>(feed) - data_ + 1;
  }

  // Just after the line feed that ends the line holding pos, or the size.
  int64_t LineEnd(int64_t pos) const {
    if (pos >= size_) return size_;
    const void* feed = std::memchr(data_ + pos, '\n', static_cast<size_t>(size_ - pos));
    return feed == nullptr ? size_ : static_cast<const char*>(feed) - data_ + 1;
  }

  uint64_t LinesIn(int64_t start, int64_t end) const {
    const uint64_t feeds = CountFeeds(start, end);
    return feeds + (end > start && data_[end - 1] != '\n' ? 1 : 0);
  }

  // Counted a pump's interval at a time, so that a long count lets the
  // host act as a long scan does.
  uint64_t CountFeeds(int64_t start, int64_t end) const {
    uint64_t feeds = 0;
    while (end - start > scan::kPumpInterval) {
      feeds += CountLineFeeds(data_ + start, data_ + start + scan::kPumpInterval);
      start += scan::kPumpInterval;
      if (pump_ != nullptr) pump_->Account(scan::kPumpInterval);
    }
    return feeds + CountLineFeeds(data_ + start, data_ + end);
  }

  // The number of the line starting at pos; asked in ascending order.
  uint64_t LineNumber(int64_t pos) {
    if (!settings_.lineNumbers) return 0;
    counted_ += CountFeeds(countedTo_, pos);
    countedTo_ = pos;
    return counted_ + 1;
  }

  void EmitContext(int64_t start, int64_t end) {
    LineBlock line;
    line.text = std::string_view(data_ + start, static_cast<size_t>(end - start));
    line.offset = start;
    line.lineNumber = LineNumber(start);
    sink_->Context(line);
  }

  // The previous group's trailing context, up to limit.
  void Trail(int64_t limit) {
    while (afterLeft_ > 0 && printedEnd_ < limit) {
      const int64_t end = LineEnd(printedEnd_);
      EmitContext(printedEnd_, end);
      printedEnd_ = end;
      --afterLeft_;
    }
  }

  // Everything that comes before the block at start: the trailing context
  // of the group before, a break when lines are left out, the leading
  // context.
  void Lead(int64_t start) {
    Trail(start);
    int64_t first = start;
    for (int64_t n = 0; n < settings_.before && first > printedEnd_; ++n) {
      // first - 1 is the line feed that ends the line above.
      first = LineStartAbove(first - 1, printedEnd_);
    }
    const bool context = settings_.before > 0 || settings_.after > 0;
    if (context && printed_ && first > printedEnd_) sink_->Break();
    while (first < start) {
      const int64_t end = LineEnd(first);
      EmitContext(first, end);
      first = end;
    }
  }

  const char* data_;
  int64_t size_;
  const LineSettings& settings_;
  LineSink* sink_;
  scan::Pump* pump_;
  LineCounts counts_;
  // Blocks begin at or after this line start.
  int64_t floor_ = 0;
  int64_t printedEnd_ = 0;
  int64_t afterLeft_ = 0;
  bool printed_ = false;
  int64_t countedTo_ = 0;
  uint64_t counted_ = 0;
};

}  // namespace

LineCounts ViewLines(std::string_view subject, const HitSource& hits, const LineSettings& settings,
                     LineSink* sink, scan::Pump* pump) {
  return Viewer(subject, settings, sink, pump).Run(hits);
}

}  // namespace vyn::print
