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

// Ranges shorter than this (a line or two) are counted feed by feed.
constexpr int64_t kShortRange = 64;
// Below this many bytes line feeds are counted one byte at a time.
constexpr int64_t kFewBytes = 16;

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
  // A few bytes (from a hit to its line's end): not worth a call.
  if (end - p < kFewBytes) {
    uint64_t feeds = 0;
    for (; p < end; ++p) feeds += *p == '\n' ? 1 : 0;
    return feeds;
  }
  // A line or two: no vector set-up pays for itself.
  if (end - p < kShortRange) {
    uint64_t feeds = 0;
    while (const void* feed = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++feeds;
      p = static_cast<const char*>(feed) + 1;
    }
    return feeds;
  }
#if defined(__x86_64__)
  if (scan::kernel::kHaveAvx2) return CountFeedsAvx2(p, end);
#endif
  return CountFeedsByWords(p, end);
}

}  // namespace

LineViewer::LineViewer(const LineSettings& settings, LineSink* sink, scan::Pump* pump)
    : settings_(settings), sink_(sink), pump_(pump) {}

void LineViewer::Bytes(const char* data, int64_t base, int64_t end, bool final) {
  data_ = data;
  base_ = base;
  end_ = end;
  final_ = final;
  if (end > base) endsWithFeed_ = At(end - 1) == '\n';
}

// The start of the line holding pos; nothing before floor_ (a line start)
// is looked at again.
int64_t LineViewer::LineStart(int64_t pos) const { return LineStartAbove(std::min(pos, end_), floor_); }

// The start of the line holding the byte before pos, not below lowest
// (nor below what is held: Release kept every line start asked for).
int64_t LineViewer::LineStartAbove(int64_t pos, int64_t lowest) const {
  lowest = std::max(lowest, base_);
  if (pos <= lowest) return lowest;
  const void* feed = ::memrchr(Pointer(lowest), '\n', static_cast<size_t>(pos - lowest));
  return feed == nullptr ? lowest : static_cast<const char*>(feed) - data_ + base_ + 1;
}

// Just after the line feed that ends the line holding pos, or the end of
// a final subject; -1 while that line is not all there.
int64_t LineViewer::LineEnd(int64_t pos) const {
  if (pos < end_) {
    const void* feed = std::memchr(Pointer(pos), '\n', static_cast<size_t>(end_ - pos));
    if (feed != nullptr) return static_cast<const char*>(feed) - data_ + base_ + 1;
  }
  return final_ ? end_ : -1;
}

uint64_t LineViewer::LinesIn(int64_t start, int64_t end) const {
  const uint64_t feeds = CountFeeds(start, end);
  return feeds + (end > start && At(end - 1) != '\n' ? 1 : 0);
}

// Counted a pump's interval at a time, so that a long count lets the host
// act as a long scan does.
uint64_t LineViewer::CountFeeds(int64_t start, int64_t end) const {
  uint64_t feeds = 0;
  while (end - start > scan::kPumpInterval) {
    feeds += CountLineFeeds(Pointer(start), Pointer(start) + scan::kPumpInterval);
    start += scan::kPumpInterval;
    if (pump_ != nullptr) pump_->Account(scan::kPumpInterval);
  }
  return feeds + CountLineFeeds(Pointer(start), Pointer(end));
}

// The number of the line starting at pos; asked in ascending order.
uint64_t LineViewer::LineNumber(int64_t pos) {
  if (!settings_.lineNumbers) return 0;
  counted_ += CountFeeds(countedTo_, pos);
  countedTo_ = pos;
  return counted_ + 1;
}

bool LineViewer::Take(const HitSource& hits) {
  if (!holding_) holding_ = hits(held_);
  return holding_;
}

void LineViewer::AddSpan(std::vector<scan::HitSpan>& spans, scan::HitSpan span) {
  if (!spans.empty() && span.start < spans.back().end) {
    spans.back().end = std::max(spans.back().end, span.end);
  } else {
    spans.push_back(span);
  }
}

void LineViewer::TakeHits(const HitSource& hits, const std::function<int64_t()>& settled) {
  while (!full_) {
    if (!Take(hits)) {
      // The block is whole once no hit may start in its lines.
      settled_ = settled();
      if (!inBlock_ || settled_ < blockEnd_) break;
      CloseBlock();
      continue;
    }
    if (held_.start >= end_) {
      if (!final_) return;
      // An empty hit after a final line feed, where no line begins: the
      // last there is.
      if (endsWithFeed_ || end_ == 0) {
        holding_ = false;
        continue;
      }
    }
    if (inBlock_) {
      // Every hit that starts in the block's lines joins it, and may take
      // it to further lines; an empty hit at the end of a subject without
      // a final line feed lies on its last line.
      if (held_.start < blockEnd_ || (held_.start == end_ && blockEnd_ == end_)) {
        if (held_.end > blockEnd_) {
          const int64_t end = LineEnd(held_.end - 1);
          if (end < 0) return;
          blockEnd_ = end;
        }
        AddSpan(spans_, {held_.start - blockStart_, held_.end - blockStart_});
        holding_ = false;
        continue;
      }
      CloseBlock();
      continue;
    }
    // Counting alone needs no line's start: no line feed lies between it
    // and a hit inside the line, so the block's lines are counted from the
    // hit (an empty one at the end holds no byte of its line).
    const bool fromHit = sink_ == nullptr && !settings_.invert && held_.start < end_;
    const int64_t start = fromHit ? held_.start : LineStart(held_.start);
    const int64_t end = LineEnd(std::max(held_.start, held_.end - 1));
    if (end < 0) return;
    inBlock_ = true;
    blockStart_ = start;
    blockEnd_ = end;
    spans_.clear();
    AddSpan(spans_, {held_.start - start, held_.end - start});
    holding_ = false;
  }
  if (!inBlock_) Settle(settled());
}

void LineViewer::CloseBlock() {
  inBlock_ = false;
  floor_ = blockEnd_;
  if (settings_.invert) {
    Selected(blockStart_);
    coveredEnd_ = std::max(coveredEnd_, blockEnd_);
    return;
  }
  Emit(blockStart_, blockEnd_, spans_);
}

void LineViewer::TakeBlock(int64_t start, int64_t end, const std::vector<scan::HitSpan>& spans) {
  if (full_) return;
  const int64_t lineEnd = end < end_ && At(end) == '\n' ? end + 1 : end;
  spans_.clear();
  for (const scan::HitSpan& span : spans) AddSpan(spans_, {span.start - start, span.end - start});
  floor_ = lineEnd;
  Emit(start, lineEnd, spans_);
}

void LineViewer::Emit(int64_t start, int64_t end, std::vector<scan::HitSpan>& spans) {
  counts_.matchedLines += LinesIn(start, end);
  counts_.spans += spans.size();
  if (sink_ != nullptr) {
    Lead(start);
    LineBlock block;
    block.text = std::string_view(Pointer(start), static_cast<size_t>(end - start));
    block.offset = start;
    block.lineNumber = LineNumber(start);
    // The spans are lent to the block, so that their room serves the next.
    block.spans.swap(spans);
    sink_->Matched(block);
    block.spans.swap(spans);
    printedEnd_ = end;
    afterLeft_ = settings_.after;
    printed_ = true;
  }
  if (counts_.matchedLines >= settings_.maxLines) full_ = true;
}

// With invert: the lines from the last block of hits up to limit, each
// shown alone.
void LineViewer::Selected(int64_t limit) {
  while (!full_ && coveredEnd_ < limit) {
    const int64_t end = LineEnd(coveredEnd_);
    if (end < 0 || end > limit) break;
    spans_.clear();
    Emit(coveredEnd_, end, spans_);
    coveredEnd_ = end;
  }
}

void LineViewer::EmitContext(int64_t start, int64_t end) {
  LineBlock line;
  line.text = std::string_view(Pointer(start), static_cast<size_t>(end - start));
  line.offset = start;
  line.lineNumber = LineNumber(start);
  sink_->Context(line);
}

// The previous group's trailing context, up to limit (a line start).
void LineViewer::Trail(int64_t limit) {
  while (afterLeft_ > 0 && printedEnd_ < limit) {
    const int64_t end = LineEnd(printedEnd_);
    if (end < 0) break;
    EmitContext(printedEnd_, end);
    printedEnd_ = end;
    --afterLeft_;
  }
}

// Everything that comes before the block at start: the trailing context
// of the group before, a break when lines are left out, the leading
// context.
void LineViewer::Lead(int64_t start) {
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

// Below this line start no block begins any more.
int64_t LineViewer::Limit(int64_t settled) const {
  if (full_) return end_;
  if (holding_) return LineStart(held_.start);
  if (final_ && settled >= end_) return end_;
  return LineStartAbove(std::min(settled, end_), floor_);
}

void LineViewer::Settle(int64_t settled) {
  settled_ = settled;
  if (inBlock_) return;
  int64_t limit = Limit(settled);
  if (settings_.invert && !full_) {
    Selected(limit);
    // Until -m's lines are all there, only lines with hits are context.
    if (!full_) limit = std::min(limit, coveredEnd_);
  }
  if (sink_ != nullptr) Trail(full_ ? Limit(settled) : limit);
}

int64_t LineViewer::Release() {
  if (sink_ == nullptr && !inBlock_) {
    // Counting needs no line's start: no line feed lies between it and
    // the first hit that may still come.
    int64_t point = std::min(holding_ ? held_.start : settled_, end_);
    if (settings_.invert) point = std::min(point, coveredEnd_);
    return std::max(point, base_);
  }
  int64_t point = inBlock_ ? blockStart_ : Limit(settled_);
  if (settings_.invert) point = std::min(point, coveredEnd_);
  if (sink_ != nullptr) {
    if (afterLeft_ > 0) point = std::min(point, printedEnd_);
    // The lines a block may still take as its leading context.
    for (int64_t n = 0; n < settings_.before && point > printedEnd_; ++n) point = LineStartAbove(point - 1, printedEnd_);
  }
  point = std::max(point, base_);
  if (!inBlock_ && !holding_) floor_ = std::max(floor_, std::min(point, Limit(settled_)));
  // Numbers are counted only for lines that are printed.
  if (sink_ != nullptr && settings_.lineNumbers && point > countedTo_) LineNumber(point);
  return point;
}

bool LineViewer::Done() const { return full_ && (sink_ == nullptr || afterLeft_ == 0); }

LineCounts ViewLines(std::string_view subject, const HitSource& hits, const LineSettings& settings,
                     LineSink* sink, scan::Pump* pump) {
  LineViewer viewer(settings, sink, pump);
  viewer.Bytes(subject.data(), 0, static_cast<int64_t>(subject.size()), true);
  viewer.TakeHits(hits, [] { return std::numeric_limits<int64_t>::max(); });
  return viewer.Counts();
}

}  // namespace vyn::print
