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

WildcardMatcher::WildcardMatcher(ByteSource& source, const TVYNWCTemplateTokens& tokens,
                                 bool matchCase, Pump& pump)
    : source_(source), pump_(pump), items_(tokens.size()), failed_(tokens.size()) {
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
      item.scanned = TextFinder(token.Text, !matchCase);
      item.placed = TextFinder(matchCase ? token.Text : UpperAsciiText(token.Text), !matchCase);
      item.neverInWord =
          token.Text.empty() || item.scanned.Impossible() || item.scanned.HoldsSeparator();
    }
  }
  // The continuation of each literal up to the next scanned literal.
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    if (item.kind != Kind::kLiteral) continue;
    int64_t length = item.scanned.Length();
    bool scan = false;
    for (size_t j = i + 1; j < items_.size(); ++j) {
      const Item& next = items_[j];
      if (next.kind == Kind::kBoundary) break;
      if (next.kind == Kind::kAnyRun) {
        scan = true;
      } else if (next.kind == Kind::kAnyByte) {
        length += 1;
        scan = false;
      } else if (scan) {
        item.chainFixed = true;
        item.chainLength = length;
        break;
      } else {
        length += next.placed.Length();
      }
    }
  }
  // The first scanned literal, when fixed-length tokens lead to it.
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
      offset += 1;
      continue;
    }
    if (item.kind != Kind::kLiteral) break;
    if (item.placed.Length() > 0 &&
        (anchorToken_ < 0 ||
         item.placed.Length() > items_[static_cast<size_t>(anchorToken_)].placed.Length())) {
      anchorToken_ = static_cast<int64_t>(j);
      anchorOffset_ = offset;
    }
    offset += item.placed.Length();
  }
}

bool WildcardMatcher::FindAnchored(int64_t from, WildcardMatch& match) {
  const int64_t size = source_.Size();
  if (from == 0 && TryAnchor(0, match)) return true;
  if (anchorToken_ >= 0) {
    // Only anchors whose literal matches in place can match: find the
    // literal, then check that a separator precedes its anchor.
    const TextFinder& literal = items_[static_cast<size_t>(anchorToken_)].placed;
    int64_t next = from + 1 + anchorOffset_;
    for (;;) {
      int64_t hit = literal.Find(source_, next, size, pump_);
      if (hit < 0) return false;
      int64_t anchor = hit - anchorOffset_;
      if (IsSeparator(source_.At(anchor - 1)) && TryAnchor(anchor, match)) return true;
      next = hit + 1;
    }
  }
  if (leadingScan_ >= 0) {
    const Item& literal = items_[static_cast<size_t>(leadingScan_)];
    if (literal.neverInWord) return false;
    for (int64_t next = from + 1;;) {
      int64_t hit = literal.scanned.Find(source_, next, size, pump_);
      if (hit < 0) return false;
      int64_t anchor = WordStart(hit, from + 1);
      if (anchor >= 0 && TryAnchor(anchor, match)) return true;
      // No other anchor lies in this word.
      next = WordEnd(hit) + 1;
    }
  }
  // The word ends found while matching are the next separators here.
  for (int64_t pos = from;;) {
    int64_t separator = WordEnd(pos);
    if (separator >= size) return false;
    if (TryAnchor(separator + 1, match)) return true;
    pos = separator + 1;
  }
}

bool WildcardMatcher::TryAnchor(int64_t anchor, WildcardMatch& match) {
  if (++anchorsTried_ % kForgetEvery == 0) Forget(anchor);
  if (!Run(1, anchor, false, false, match)) return false;
  match.start = anchor;
  return true;
}

int64_t WildcardMatcher::Step(int64_t position, size_t index, bool scan, bool crossSeparators,
                              WildcardMatch& match) {
  const int64_t size = source_.Size();
  if (index >= items_.size()) {
    match.end = position;
    match.consumedSeparator = false;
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
  bool consumed = false;
  for (;;) {
    ChainEnd end = RunChain(index, position, scan, consumed);
    if (end == ChainEnd::kComplete) {
      match.end = position;
      match.consumedSeparator = consumed;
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
      int64_t next = NextCandidate(frame, from);
      if (next >= 0) {
        frame.candidate = next;
        advanced = true;
        break;
      }
      failEnd = -1;
      if (frame.bounded) {
        RecordFailure(frame);
        failEnd = frame.wordEnd;
      }
      frames_.pop_back();
    }
    const Frame& frame = frames_.back();
    index = frame.token + 1;
    position = frame.candidate + items_[frame.token].scanned.Length();
    scan = false;
    consumed = false;
  }
}

WildcardMatcher::ChainEnd WildcardMatcher::RunChain(size_t& index, int64_t& position, bool& scan,
                                                    bool& consumed) {
  const int64_t size = source_.Size();
  pump_.Account(1);
  for (; index < items_.size(); ++index) {
    const Item& item = items_[index];
    switch (item.kind) {
      case Kind::kAnyRun:
        scan = true;
        consumed = false;
        continue;
      case Kind::kAnyByte:
        if (position >= size) return ChainEnd::kFail;
        ++position;
        consumed = false;
        break;
      case Kind::kBoundary:
        if (scan) {
          int64_t separator = WordEnd(position);
          consumed = separator < size;
          position = consumed ? separator + 1 : size;
        } else if (position >= size) {
          position = size;
          consumed = false;
        } else if (IsSeparator(source_.At(position))) {
          ++position;
          consumed = true;
        } else {
          return ChainEnd::kFail;
        }
        break;
      case Kind::kLiteral: {
        if (scan) return ChainEnd::kScan;
        const int64_t length = item.placed.Length();
        if (length > 0) {
          if (size - position < length) return ChainEnd::kFail;
          int64_t available = 0;
          if (!item.placed.MatchesAt(source_.Fetch(position, length, available))) {
            return ChainEnd::kFail;
          }
        }
        position += length;
        consumed = false;
        break;
      }
    }
    scan = false;
  }
  return ChainEnd::kComplete;
}

bool WildcardMatcher::OpenFrame(size_t token, int64_t position, bool bounded, int64_t& failEnd) {
  const Item& item = items_[token];
  const int64_t size = source_.Size();
  failEnd = -1;
  if (!bounded) {
    int64_t first = item.scanned.Find(source_, position, size, pump_);
    if (first < 0) return false;
    frames_.push_back(Frame{token, position, size, size, first, false});
    return true;
  }
  // A scan from a separator (or the end) reads that byte and stops.
  if (position >= size) {
    failEnd = position;
    return false;
  }
  if (item.remember && KnownFailure(token, position, failEnd)) return false;
  int64_t wordEnd = WordEnd(position);
  if (wordEnd == position) {
    failEnd = position;
    return false;
  }
  int64_t limit = item.remember ? KnownFailureAfter(token, position, wordEnd) : wordEnd;
  Frame frame{token, position, wordEnd, limit, -1, true};
  int64_t first = item.neverInWord ? -1 : NextCandidate(frame, position);
  if (first < 0) {
    RecordFailure(frame);
    failEnd = wordEnd;
    return false;
  }
  frame.candidate = first;
  frames_.push_back(frame);
  return true;
}

int64_t WildcardMatcher::NextCandidate(const Frame& frame, int64_t from) {
  const TextFinder& literal = items_[frame.token].scanned;
  if (!frame.bounded) return literal.Find(source_, from, source_.Size(), pump_);
  if (from >= frame.limit) return -1;
  // The literal holds no separator, so an occurrence that starts before the
  // limit cannot run past the word's end.
  return literal.Find(source_, from, std::min(frame.wordEnd, frame.limit + literal.Length() - 1),
                      pump_);
}

int64_t WildcardMatcher::WordStart(int64_t position, int64_t lowest) {
  for (int64_t at = position - 1; at >= lowest - 1; --at) {
    if (IsSeparator(source_.At(at))) return at + 1;
  }
  pump_.Account(position - lowest + 1);
  return -1;
}

int64_t WildcardMatcher::WordEnd(int64_t position) {
  const int64_t size = source_.Size();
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
  int64_t separator = FindSeparator(source_, position, stop, pump_);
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
