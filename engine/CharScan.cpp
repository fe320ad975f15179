// Characters of a byte source, and term texts found among them.
//
// A UTF-8 term that ignores case is found in two ways. Most matches hold
// only characters of their keys' lengths (q for Q, é for É): their bytes
// then lie at fixed offsets from the start, and the vector kernel filters
// starts on the first byte and on the last byte of such a match, each
// against the set of bytes the characters of its key's class have there.
// The few class members of another length (the Kelvin sign for K, ſ for S,
// ẞ for ß) are searched as exact byte strings, only where the span holds
// bytes above 0x7F at all; a match that holds one starts at a known offset
// before the first it holds. Every candidate is verified character by
// character.
#include "engine/CharScan.h"

#include <algorithm>
#include <cstring>

#include "engine/ScanKernel.h"

namespace vyn::scan {
namespace {

utf8::Char ScannedKey(utf8::Char c) { return c < 0x80 ? (c >= 'a' && c <= 'z' ? c - 32 : c) : utf8::Key(c); }

std::string Encoded(utf8::Char c) {
  std::string bytes;
  utf8::Append(c, bytes);
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------- CharView

CharView::CharView(ByteSource& source, bool utf8, int64_t end)
    : source_(source), utf8_(utf8), end_(std::clamp<int64_t>(end, 0, source.Size())) {}

const uint8_t* CharView::Around(int64_t pos, int64_t want, int64_t& before, int64_t& after) {
  before = std::min<int64_t>(pos - source_.Base(), 4);
  int64_t available = 0;
  const uint8_t* data = source_.Fetch(pos - before, before + std::max<int64_t>(want, 1), available);
  after = std::min(available - before, end_ - pos);
  return data + before;
}

utf8::Decoded CharView::DecodeAt(int64_t pos) {
  int64_t available = 0;
  const uint8_t* data = source_.Fetch(pos, std::min<int64_t>(4, end_ - pos), available);
  return utf8::Decode(data, std::min(available, end_ - pos));
}

bool CharView::SeparatorBefore(int64_t pos, int64_t& start) {
  if (!utf8_) {
    start = pos - 1;
    return IsSeparator(source_.At(pos - 1));
  }
  int64_t before = 0, after = 0;
  const uint8_t* at = Around(pos, 4, before, after);
  const int length = utf8::LengthBefore(at, before, after);
  start = pos - length;
  return !utf8::IsWord(utf8::Decode(at - length, length).c);
}

bool CharView::IsStart(int64_t pos) {
  if (!utf8_ || pos <= 0 || pos >= end_) return true;
  int64_t before = 0, after = 0;
  const uint8_t* at = Around(pos, 4, before, after);
  return utf8::IsBoundary(at, before, after);
}

int64_t CharView::StartAtOrAfter(int64_t pos) {
  while (pos < end_ && !IsStart(pos)) ++pos;
  return pos;
}

int64_t CharView::FindSeparator(int64_t from, int64_t limit, Pump& pump) {
  limit = std::min(limit, end_);
  if (!utf8_) return scan::FindSeparator(source_, from, limit, pump);
  int64_t pos = StartAtOrAfter(from);
  while (pos < limit) {
    int64_t available = 0;
    const uint8_t* data = source_.Fetch(pos, std::min<int64_t>(4, end_ - pos), available);
    const int64_t readable = std::min(available, end_ - pos);
    const int64_t span = std::min({readable, limit - pos, kPumpInterval});
    int64_t i = 0;
    while (i < span) {
      i += FirstSeparatorOrHigh(data + i, span - i);
      if (i >= span) break;
      if (data[i] < 0x80) {
        pump.Account(i + 1);
        return pos + i;
      }
      // A character the block cuts short is read from the next one.
      if (readable - i < 4 && readable < end_ - pos) break;
      const utf8::Decoded decoded = utf8::Decode(data + i, readable - i);
      if (!utf8::IsWord(decoded.c)) {
        pump.Account(i + 1);
        return pos + i;
      }
      i += decoded.length;
    }
    pump.Account(i);
    pos += i;
  }
  return -1;
}

// ---------------------------------------------------------------- TermText

TermText::TermText(std::string_view text, bool utf8, bool fold) : text_(text), utf8_(utf8), fold_(fold) {
  if (!utf8_ || !fold_) {
    bytes_ = TextFinder(text_, !utf8_ && fold_);
    impossible_ = bytes_.Impossible();
    holdsSeparator_ = bytes_.HoldsSeparator();
    fixedLength_ = bytes_.Length();
  }
  if (!utf8_ || text_.empty()) return;
  const auto* data = reinterpret_cast<const uint8_t*>(text_.data());
  const auto size = static_cast<int64_t>(text_.size());
  bool stray = false;
  holdsSeparator_ = false;
  for (int64_t at = 0; at < size;) {
    const utf8::Decoded decoded = utf8::Decode(data + at, size - at);
    holdsSeparator_ = holdsSeparator_ || !utf8::IsWord(decoded.c);
    stray = stray || utf8::IsStray(decoded.c);
    keys_.push_back(decoded.c);
    at += decoded.length;
  }
  // A text that starts with a continuation byte must start where a
  // character of the subject does, not inside one.
  checkStart_ = utf8::IsContinuation(data[0]);
  if (!fold_) {
    // A well-formed text ends a character, so a byte-equal run then ends
    // where a character of the subject does.
    checkEnd_ = stray;
    keys_.clear();
    return;
  }
  std::vector<uint8_t> firstBytes, lastBytes;
  for (size_t i = 0; i < keys_.size(); ++i) {
    const utf8::Char key = keys_[i];
    const std::vector<utf8::Char> members = utf8::KeyClass(key);
    if (members.empty()) {
      impossible_ = true;
      return;
    }
    const int width = utf8::EncodedLength(key);
    int widest = width;
    for (utf8::Char member : members) {
      const std::string bytes = Encoded(member);
      widest = std::max(widest, static_cast<int>(bytes.size()));
      if (static_cast<int>(bytes.size()) != width) {
        odd_.push_back({TextFinder(bytes, false), keyLength_});
        continue;
      }
      if (i == 0) firstBytes.push_back(static_cast<uint8_t>(bytes.front()));
      if (i + 1 == keys_.size()) lastBytes.push_back(static_cast<uint8_t>(bytes.back()));
    }
    keyLength_ += width;
    longest_ += widest;
  }
  kernel::FilterFor(firstBytes, filter_.first, filter_.firstMask);
  kernel::FilterFor(lastBytes, filter_.last, filter_.lastMask);
  filter_.lastOffset = keyLength_ - 1;
  fixedLength_ = odd_.empty() ? keyLength_ : -1;
}

int64_t TermText::MatchFolded(const uint8_t* data, int64_t n) const {
  int64_t at = 0;
  for (utf8::Char key : keys_) {
    if (at >= n) return kCutShort;
    const utf8::Decoded decoded = data[at] < 0x80 ? utf8::Decoded{data[at], 1} : utf8::Decode(data + at, n - at);
    if (ScannedKey(decoded.c) != key) return kMismatch;
    at += decoded.length;
  }
  return at;
}

int64_t TermText::PartialStart(CharView& view, int64_t from) const {
  const int64_t end = view.End();
  for (int64_t p = std::max(from, end - MaxLength() + 1); p < end; ++p) {
    if (view.Utf8() && !view.IsStart(p)) continue;
    if (MatchAt(view, p) == kCutShort) return p;
  }
  return std::max(from, end);
}

int64_t TermText::MatchAt(CharView& view, int64_t pos) const {
  const int64_t rest = view.End() - pos;
  int64_t available = 0;
  if (utf8_ && fold_) {
    if (impossible_) return kMismatch;
    if (rest <= 0) return keys_.empty() ? pos : kCutShort;
    const uint8_t* data = view.Source().Fetch(pos, std::min(rest, longest_ + 3), available);
    const int64_t length = MatchFolded(data, std::min(available, rest));
    return length < 0 ? length : pos + length;
  }
  const int64_t length = bytes_.Length();
  if (length == 0) return pos;
  if (rest < length) return kCutShort;
  if (!bytes_.MatchesAt(view.Source().Fetch(pos, length, available))) return kMismatch;
  if (checkEnd_ && !view.IsStart(pos + length)) return kMismatch;
  return pos + length;
}

int64_t TermText::Find(CharView& view, int64_t from, int64_t startLimit, int64_t endLimit, Pump& pump,
                       int64_t& end) const {
  if (text_.empty() || impossible_) return -1;
  endLimit = std::min(endLimit, view.End());
  if (utf8_ && fold_) return FindFolded(view, from, startLimit, endLimit, pump, end);
  const int64_t length = bytes_.Length();
  for (;;) {
    if (from >= startLimit) return -1;
    const int64_t found =
        bytes_.Find(view.Source(), from, std::min(endLimit, startLimit + length - 1), pump);
    if (found < 0) return -1;
    if ((checkStart_ && !view.IsStart(found)) || (checkEnd_ && !view.IsStart(found + length))) {
      from = found + 1;
      continue;
    }
    end = found + length;
    return found;
  }
}

int64_t TermText::FindFolded(CharView& view, int64_t from, int64_t startLimit, int64_t endLimit, Pump& pump,
                             int64_t& end) const {
  ByteSource& source = view.Source();
  const int64_t stop = std::min(startLimit, endLimit);
  for (int64_t pos = from; pos < stop;) {
    // With up to four bytes before pos, for the test whether a match
    // starting with a stray continuation byte starts a character; a start
    // is taken up only where the block holds all its match may read.
    const int64_t before = std::min<int64_t>(pos - source.Base(), 4);
    const int64_t margin = longest_ + 3;
    int64_t available = 0;
    const uint8_t* block = source.Fetch(pos - before, before + std::min(margin + 1, view.End() - pos), available);
    const uint8_t* data = block + before;
    const int64_t readable = std::min(available - before, view.End() - pos);
    int64_t starts = std::min(stop - pos, kPumpInterval);
    if (readable < view.End() - pos) starts = std::min(starts, readable - margin);
    int64_t length = 0;
    const int64_t fits = endLimit - pos;
    auto verify = [&](int64_t i) __attribute__((noinline)) {
      length = MatchFolded(data + i, readable - i);
      return length > 0 && i + length <= fits &&
             (!checkStart_ || utf8::IsBoundary(data + i, before + i, readable - i));
    };
    const int64_t keyStarts = std::clamp<int64_t>(readable - keyLength_ + 1, 0, starts);
    kernel::Seen seen;
    int64_t hit = kernel::Scan(data, keyStarts, filter_, verify, odd_.empty() ? nullptr : &seen);
    int64_t hitLength = length;
    // A match holding an odd member counts only when it starts before hit,
    // and needs a byte above 0x7F there.
    int64_t bound = hit >= 0 ? hit : starts;
    const int64_t oddEnd = std::min(readable, bound + longest_);
    const int64_t checked = std::min(seen.covered, oddEnd);
    if (!odd_.empty() && bound > 0 &&
        ((seen.bytes & 0x80) != 0 || HasHighByte(data + checked, oddEnd - checked))) {
      for (const Odd& odd : odd_) {
        const int64_t oddLength = odd.bytes.Length();
        const int64_t regionEnd = std::min(readable, bound - 1 + odd.offset + oddLength);
        for (int64_t at = odd.offset; at < regionEnd;) {
          const int64_t found = odd.bytes.FindIn(data + at, regionEnd - at);
          if (found < 0) break;
          const int64_t start = at + found - odd.offset;
          if (start >= bound) break;
          if (verify(start)) {
            hit = bound = start;
            hitLength = length;
            break;
          }
          at += found + 1;
        }
      }
    }
    if (hit >= 0) {
      end = pos + hit + hitLength;
      pump.Account(hit + 1);
      return pos + hit;
    }
    pump.Account(starts);
    pos += starts;
  }
  return -1;
}

}  // namespace vyn::scan
