// The wildcard matcher.
//
// The token list is matched by depth-first backtracking whose only choice
// points are literals scanned ahead after a '*': every other token matches
// in exactly one way. Such a scan never passes the first separator, so the
// candidates of a scan from p are the literal's occurrences in [p, end of
// word), and a scan that fails from p fails from every later position of
// the same word. The matcher keeps those failures as runs per token and
// uses them twice: a scan that reaches a known run stops there, and a
// candidate whose fixed-length continuation reached a failed scan skips all
// candidates whose continuation would land in the same run. So no failed
// state is evaluated twice and a word of n bytes costs O(n) per token.
// Positions are byte offsets at character starts; where characters differ
// in length (UTF-8), continuations count as fixed only when every token in
// them matches a fixed number of bytes.
#include "engine/WildcardMatch.h"

#include <algorithm>

namespace vyn::scan {
namespace {

std::string UpperAsciiText(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(UpperAscii(static_cast<uint8_t>(c)));
  return upper;
}

// Failure memory is trimmed every so many anchors: no later state lies
// before the current anchor.
constexpr int64_t kForgetEvery = 256;

}  // namespace

WildcardMatcher::WildcardMatcher(CharView& view, const TVYNWCTemplateTokens& tokens, bool matchCase,
                                 Pump& pump, bool openEnd)
    : view_(view), pump_(pump), openEnd_(openEnd), items_(tokens.size()), failed_(tokens.size()) {
  const bool utf8 = view_.Utf8();
  for (size_t i = 0; i < tokens.size(); ++i) {
    Item& item = items_[i];
    const TVYNWCTemplateToken& token = tokens[i];
    if (token.TokenType == ttAnySymbols) {
      item.kind = Kind::kAnyRun;
    } else if (token.TokenType == ttAnySymbol) {
      item.kind = Kind::kAnyByte;
    } else if (token.Text == kBoundaryText) {
      item.kind = Kind::kBoundary;
    } else {
      item.kind = Kind::kLiteral;
      item.scanned = TermText(token.Text, utf8, !matchCase);
      const std::string placed =
          matchCase ? token.Text : utf8 ? utf8::KeyText(token.Text) : UpperAsciiText(token.Text);
      item.placed = TermText(placed, utf8, !matchCase);
      item.neverInWord =
          token.Text.empty() || item.scanned.Impossible() || item.scanned.HoldsSeparator();
    }
  }
  // The length of a '?' match, -1 where characters differ in length.
  const int64_t anyLength = utf8 ? -1 : 1;
  // The continuation of each literal up to the next scanned literal, where
  // every token of it matches a fixed number of bytes.
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    if (item.kind != Kind::kLiteral) continue;
    int64_t length = item.scanned.FixedLength();
    bool scan = false;
    for (size_t j = i + 1; j < items_.size() && length >= 0; ++j) {
      const Item& next = items_[j];
      if (next.kind == Kind::kBoundary) break;
      if (next.kind == Kind::kAnyRun) {
        scan = true;
      } else if (next.kind == Kind::kAnyByte) {
        length = anyLength < 0 ? -1 : length + anyLength;
        scan = false;
      } else if (scan) {
        item.chainFixed = true;
        item.chainLength = length;
        break;
      } else {
        length = next.placed.FixedLength() < 0 ? -1 : length + next.placed.FixedLength();
      }
    }
  }
  // The first scanned literal: whatever came before it, its entry position
  // grows with the anchor.
  for (size_t j = 1, scan = 0; j < items_.size(); ++j) {
    Kind kind = items_[j].kind;
    if (kind == Kind::kBoundary) break;
    if (kind == Kind::kLiteral && scan != 0) {
      items_[j].remember = false;
      break;
    }
    scan = kind == Kind::kAnyRun ? 1 : 0;
  }
  // Only '*' before the first scanned literal: matches start where a word
  // holding that literal starts.
  for (size_t j = 1; j < items_.size() && items_[j].kind != Kind::kBoundary; ++j) {
    if (items_[j].kind == Kind::kAnyRun) continue;
    if (items_[j].kind == Kind::kLiteral && j > 1) leadingScan_ = static_cast<int64_t>(j);
    break;
  }
  // The longest literal at a fixed offset from the anchor.
  int64_t offset = 0;
  for (size_t j = 1; j < items_.size(); ++j) {
    const Item& item = items_[j];
    if (item.kind == Kind::kAnyByte) {
      if (anyLength < 0) break;
      offset += anyLength;
      continue;
    }
    if (item.kind != Kind::kLiteral) break;
    if (!item.placed.Empty() &&
        (anchorToken_ < 0 ||
         item.placed.Text().size() > items_[static_cast<size_t>(anchorToken_)].placed.Text().size())) {
      anchorToken_ = static_cast<int64_t>(j);
      anchorOffset_ = offset;
    }
    if (item.placed.FixedLength() < 0) break;
    offset += item.placed.FixedLength();
  }
}

bool WildcardMatcher::FindAnchored(int64_t from, WildcardMatch& match) {
  const int64_t size = view_.End();
  resume_ = size;
  // In open-end mode an anchor whose attempt rested on the view's end is
  // undecided, matched or not: in a longer text its match might be another
  // one, or none, and might change which later anchors are tried. The
  // search stops there, to be resumed with that anchor.
  auto undecided = [this](int64_t anchor) {
    if (!openEnd_ || !undecided_) return false;
    resume_ = SeparatorStart(anchor);
    return true;
  };
  // What a longer text may hold from here on: anchors whose separators
  // start at or after at (a character is at most 4 bytes).
  auto untried = [this, from](int64_t at) {
    resume_ = std::max(from, at - 4);
    return false;
  };
  if (from == 0) {
    const bool matched = TryAnchor(0, match);
    if (undecided(0)) return false;
    if (matched) return true;
  }
  if (anchorToken_ >= 0) {
    // Only anchors whose literal matches in place can match: find the
    // literal, then check that a separator precedes its anchor.
    // The next anchor after a tried (or impossible) one follows the next
    // separator, so the literal's other hits inside the word are skipped.
    const TermText& literal = items_[static_cast<size_t>(anchorToken_)].placed;
    int64_t next = from + 1 + anchorOffset_;
    for (;;) {
      int64_t end = 0;
      int64_t hit = literal.Find(view_, next, size, size, pump_, end);
      if (hit < 0) return untried(next - anchorOffset_);
      int64_t anchor = hit - anchorOffset_;
      if (AfterSeparator(anchor, from)) {
        const bool matched = TryAnchor(anchor, match);
        if (undecided(anchor)) return false;
        if (matched) return true;
      }
      const int64_t separator = WordEnd(anchor);
      if (separator >= size) return untried(size);
      next = std::max(hit + 1, separator + SeparatorLength(separator) + anchorOffset_);
    }
  }
  if (leadingScan_ >= 0) {
    const Item& literal = items_[static_cast<size_t>(leadingScan_)];
    if (literal.neverInWord) return false;
    for (int64_t next = from + 1;;) {
      int64_t end = 0;
      int64_t hit = literal.scanned.Find(view_, next, size, size, pump_, end);
      if (hit < 0) {
        // Only the last word may yet hold the literal: from its separator.
        const int64_t last = WordStart(size, from);
        resume_ = last >= 0 ? SeparatorStart(last) : from;
        return false;
      }
      int64_t anchor = WordStart(hit, from);
      if (anchor >= 0) {
        const bool matched = TryAnchor(anchor, match);
        if (undecided(anchor)) return false;
        if (matched) return true;
      }
      // No other anchor lies in this word.
      next = WordEnd(hit) + 1;
    }
  }
  // The word ends found while matching are the next separators here.
  for (int64_t pos = from;;) {
    int64_t separator = WordEnd(pos);
    if (separator >= size) {
      resume_ = pos;
      return false;
    }
    pos = separator + SeparatorLength(separator);
    const bool matched = TryAnchor(pos, match);
    if (undecided(pos)) return false;
    if (matched) return true;
  }
}

int64_t WildcardMatcher::SeparatorStart(int64_t anchor) {
  if (anchor <= 0) return 0;
  if (!view_.Utf8()) return anchor - 1;
  int64_t start = anchor - 1;
  view_.SeparatorBefore(anchor, start);
  return start;
}

bool WildcardMatcher::AfterSeparator(int64_t anchor, int64_t from) {
  if (anchor <= from) return false;
  if (!view_.Utf8()) return IsSeparator(view_.Source().At(anchor - 1));
  if (!view_.IsStart(anchor)) return false;
  int64_t start = 0;
  return view_.SeparatorBefore(anchor, start) && start >= from;
}

int WildcardMatcher::SeparatorLength(int64_t separator) {
  int length = 1;
  view_.SeparatorAt(separator, length);
  return length;
}

bool WildcardMatcher::TryAnchor(int64_t anchor, WildcardMatch& match) {
  if (++anchorsTried_ % kForgetEvery == 0) Forget(anchor);
  undecided_ = false;
  if (!Run(1, anchor, false, false, match)) return false;
  match.start = anchor;
  return true;
}

int64_t WildcardMatcher::Step(int64_t position, size_t index, bool scan, bool crossSeparators,
                              WildcardMatch& match) {
  const int64_t size = view_.End();
  if (index >= items_.size()) {
    match.end = position;
    match.consumed = 0;
    return position;
  }
  const Item& item = items_[index];
  if (item.kind == Kind::kBoundary && index == 0) {
    return FindAnchored(position, match) ? match.start : -1;
  }
  int64_t answer = position;
  if (item.kind == Kind::kBoundary) {
    answer = scan ? WordEnd(position) : std::min(position, size);
  }
  if (!Run(index, position, scan, crossSeparators, match)) return -1;
  if (item.kind == Kind::kLiteral && scan) answer = frames_.front().candidate;
  return answer;
}

bool WildcardMatcher::Run(size_t index, int64_t position, bool scan, bool crossAtEntry,
                          WildcardMatch& match) {
  frames_.clear();
  const size_t entry = index;
  int64_t consumed = 0;
  for (;;) {
    ChainEnd end = RunChain(index, position, scan, consumed);
    if (end == ChainEnd::kComplete) {
      match.end = position;
      match.consumed = consumed;
      return true;
    }
    // failEnd >= 0: the scan state just reached fails from its position up
    // to failEnd, the end of its word.
    int64_t failEnd = -1;
    bool advanced = false;
    if (end == ChainEnd::kScan) {
      bool bounded = !(crossAtEntry && frames_.empty() && index == entry);
      advanced = OpenFrame(index, position, bounded, failEnd);
    }
    while (!advanced) {
      if (frames_.empty()) return false;
      Frame& frame = frames_.back();
      const Item& item = items_[frame.token];
      int64_t from = frame.candidate + 1;
      if (failEnd >= 0 && item.chainFixed) {
        from = std::max(from, failEnd - item.chainLength + 1);
      }
      int64_t candidateEnd = 0;
      int64_t next = NextCandidate(frame, from, candidateEnd);
      if (next >= 0) {
        frame.candidate = next;
        frame.candidateEnd = candidateEnd;
        advanced = true;
        break;
      }
      failEnd = -1;
      if (frame.bounded) {
        RecordFailure(frame);
        failEnd = frame.wordEnd;
      }
      // A scan that found no more before the end might in a longer text.
      if (!frame.bounded || frame.wordEnd >= view_.End()) AtTheEnd();
      frames_.pop_back();
    }
    const Frame& frame = frames_.back();
    index = frame.token + 1;
    position = frame.candidateEnd;
    scan = false;
    consumed = 0;
  }
}

WildcardMatcher::ChainEnd WildcardMatcher::RunChain(size_t& index, int64_t& position, bool& scan,
                                                    int64_t& consumed) {
  const int64_t size = view_.End();
  pump_.Account(1);
  for (; index < items_.size(); ++index) {
    const Item& item = items_[index];
    switch (item.kind) {
      case Kind::kAnyRun:
        scan = true;
        consumed = 0;
        continue;
      case Kind::kAnyByte:
        if (position >= size) {
          AtTheEnd();
          return ChainEnd::kFail;
        }
        position += view_.At(position).length;
        consumed = 0;
        break;
      case Kind::kBoundary: {
        int length = 0;
        if (scan) {
          int64_t separator = WordEnd(position);
          if (separator < size) {
            consumed = SeparatorLength(separator);
            position = separator + consumed;
          } else if (openEnd_) {
            AtTheEnd();
            return ChainEnd::kFail;
          } else {
            position = size;
            consumed = 0;
          }
        } else if (position >= size) {
          if (openEnd_) {
            AtTheEnd();
            return ChainEnd::kFail;
          }
          position = size;
          consumed = 0;
        } else if (view_.SeparatorAt(position, length)) {
          position += length;
          consumed = length;
        } else {
          return ChainEnd::kFail;
        }
        break;
      }
      case Kind::kLiteral: {
        if (scan) return ChainEnd::kScan;
        const int64_t end = item.placed.MatchAt(view_, position);
        if (end == TermText::kCutShort) AtTheEnd();
        if (end < 0) return ChainEnd::kFail;
        position = end;
        consumed = 0;
        break;
      }
    }
    scan = false;
  }
  return ChainEnd::kComplete;
}

bool WildcardMatcher::OpenFrame(size_t token, int64_t position, bool bounded, int64_t& failEnd) {
  const Item& item = items_[token];
  const int64_t size = view_.End();
  failEnd = -1;
  if (!bounded) {
    int64_t end = 0;
    int64_t first = item.scanned.Find(view_, position, size, size, pump_, end);
    if (first < 0) {
      AtTheEnd();
      return false;
    }
    frames_.push_back(Frame{token, position, size, size, first, end, false});
    return true;
  }
  // A scan from a separator (or the end) reads that byte and stops.
  if (position >= size) {
    AtTheEnd();
    failEnd = position;
    return false;
  }
  if (item.remember && KnownFailure(token, position, failEnd)) {
    if (failEnd >= size) AtTheEnd();
    return false;
  }
  int64_t wordEnd = WordEnd(position);
  if (wordEnd == position) {
    failEnd = position;
    return false;
  }
  int64_t limit = item.remember ? KnownFailureAfter(token, position, wordEnd) : wordEnd;
  Frame frame{token, position, wordEnd, limit, -1, -1, true};
  int64_t end = 0;
  int64_t first = item.neverInWord ? -1 : NextCandidate(frame, position, end);
  if (first < 0) {
    RecordFailure(frame);
    failEnd = wordEnd;
    if (wordEnd >= size) AtTheEnd();
    return false;
  }
  frame.candidate = first;
  frame.candidateEnd = end;
  frames_.push_back(frame);
  return true;
}

int64_t WildcardMatcher::NextCandidate(const Frame& frame, int64_t from, int64_t& end) {
  const TermText& literal = items_[frame.token].scanned;
  if (!frame.bounded) return literal.Find(view_, from, view_.End(), view_.End(), pump_, end);
  // The literal holds no separator, so an occurrence that starts before the
  // limit cannot run past the word's end.
  return literal.Find(view_, from, frame.limit, frame.wordEnd, pump_, end);
}

int64_t WildcardMatcher::WordStart(int64_t position, int64_t from) {
  if (!view_.Utf8()) {
    ByteSource& source = view_.Source();
    for (int64_t at = position - 1; at >= from; --at) {
      if (IsSeparator(source.At(at))) return at + 1;
    }
    pump_.Account(position - from);
    return -1;
  }
  for (int64_t at = position; at > from;) {
    int64_t start = 0;
    const bool separator = view_.SeparatorBefore(at, start);
    if (start < from) break;
    if (separator) return at;
    at = start;
  }
  pump_.Account(position - from);
  return -1;
}

int64_t WildcardMatcher::WordEnd(int64_t position) {
  const int64_t size = view_.End();
  if (position >= size) return size;
  const WordRange& latest = words_[lastWord_];
  if (latest.first <= position && position <= latest.end) return latest.end;
  for (const WordRange& word : words_) {
    if (word.first <= position && position <= word.end) return word.end;
  }
  // Scanning stops at the nearest known word range ahead: reaching it
  // without a separator joins that range.
  int64_t stop = size;
  WordRange* ahead = nullptr;
  for (WordRange& word : words_) {
    if (word.first > position && word.first < stop) {
      stop = word.first;
      ahead = &word;
    }
  }
  int64_t separator = view_.FindSeparator(position, stop, pump_);
  if (separator < 0 && ahead != nullptr) {
    ahead->first = position;
    lastWord_ = static_cast<size_t>(ahead - words_.data());
    return ahead->end;
  }
  int64_t end = separator >= 0 ? separator : size;
  lastWord_ = nextWord_;
  words_[nextWord_] = WordRange{position, end};
  nextWord_ = (nextWord_ + 1) % words_.size();
  return end;
}

bool WildcardMatcher::KnownFailure(size_t token, int64_t position, int64_t& failEnd) const {
  const auto& runs = failed_[token].runs;
  // Anchors ascend, so the last run is the likely one.
  if (runs.empty()) return false;
  if (runs.back().first <= position) {
    if (position > runs.back().second) return false;
    failEnd = runs.back().second;
    return true;
  }
  auto it = std::upper_bound(runs.begin(), runs.end(), position,
                             [](int64_t p, const auto& run) { return p < run.first; });
  if (it == runs.begin()) return false;
  --it;
  if (position > it->second) return false;
  failEnd = it->second;
  return true;
}

int64_t WildcardMatcher::KnownFailureAfter(size_t token, int64_t position, int64_t wordEnd) const {
  const auto& runs = failed_[token].runs;
  if (runs.empty() || runs.back().first <= position) return wordEnd;
  auto it = std::upper_bound(runs.begin(), runs.end(), position,
                             [](int64_t p, const auto& run) { return p < run.first; });
  if (it != runs.end() && it->second == wordEnd) return it->first;
  return wordEnd;
}

void WildcardMatcher::RecordFailure(const Frame& frame) {
  if (!items_[frame.token].remember) return;
  auto& runs = failed_[frame.token].runs;
  if (runs.empty() || runs.back().second < frame.entry) {
    runs.emplace_back(frame.entry, frame.wordEnd);
    return;
  }
  auto it = std::lower_bound(runs.begin(), runs.end(), frame.entry,
                             [](const auto& run, int64_t p) { return run.first < p; });
  // A scan that stopped at a known run extends it back to its own entry.
  if (it != runs.end() && it->first == frame.limit && frame.limit < frame.wordEnd) {
    it->first = frame.entry;
    return;
  }
  runs.insert(it, {frame.entry, frame.wordEnd});
}

void WildcardMatcher::Forget(int64_t before) {
  for (FailedRuns& token : failed_) {
    auto& runs = token.runs;
    auto it = std::find_if(runs.begin(), runs.end(),
                           [before](const auto& run) { return run.second >= before; });
    runs.erase(runs.begin(), it);
  }
}

}  // namespace vyn::scan
