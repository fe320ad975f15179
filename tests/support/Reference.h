// Deliberately simple versions of the engine's searches, for comparison
// only: the stream search one byte read at a time, the wildcard matcher as
// plain recursive backtracking on the stream, a term's hit loop, and the
// template code stack machine with NEAR over all pairs; and for UTF-8 the
// same on a text decoded into characters first, with the matcher's
// recursion over character indexes. The tests and the fuzz targets include
// it; no library does. THIS CODE IS SLOW ON PURPOSE AND MUST NEVER BE USED
// OUTSIDE THE TESTS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/VYNYParser.h"
#include "engine/Utf8Text.h"
#include "engine/VYNWildcardUnit.h"
#include "platform/Streams.h"
#include "platform/Variant.h"

namespace vyn::reference {

// The separator table written out again from its definition.
inline bool IsSeparator(uint8_t b) {
  return b <= 47 || (b >= 58 && b <= 64) || (b >= 91 && b <= 94) || b == 96 ||
         (b >= 123 && b <= 125) || b == 166;
}
inline uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; }

inline uint8_t ReadByte(TStream& stream) {
  uint8_t byte = 0;
  stream.ReadBuffer(&byte, 1);
  return byte;
}

inline int32_t FindInStream(TStream& stream, const std::string& text, bool matchCase,
                            bool crossSeparators) {
  int32_t result = -1;
  if (text.empty()) return -1;
  int64_t candidate = stream.Position();
  const int64_t size = stream.Size();
  const bool boundary = text == "\x01";
  size_t index = 0;
  while (stream.Position() < size) {
    uint8_t byte = ReadByte(stream);
    if (!boundary && !matchCase) byte = Upper(byte);
    bool match = byte == static_cast<uint8_t>(text[index]) || (boundary && IsSeparator(byte));
    if (match) {
      ++index;
    } else {
      ++candidate;
      if (index > 0) {
        stream.Seek(candidate, TSeekOrigin::soBeginning);
        index = 0;
      }
    }
    if (!crossSeparators && !boundary && IsSeparator(byte)) break;
    if (index >= text.size()) {
      result = static_cast<int32_t>(candidate);
      break;
    }
  }
  if (result >= 0) stream.Seek(result, TSeekOrigin::soBeginning);
  return result;
}

inline TVYNWCTemplateTokens SplitTerm(const std::string& term, bool wholeWordsOnly) {
  TVYNWCTemplateTokens tokens{{"\x01", ttConst}};
  std::string pending;
  for (char c : term) {
    if (c == '*' || c == '?') {
      if (!pending.empty()) tokens.push_back({pending, ttConst});
      pending.clear();
      tokens.push_back(c == '*' ? TVYNWCTemplateToken{"*", ttAnySymbols}
                                : TVYNWCTemplateToken{"$", ttAnySymbol});
    } else {
      pending.push_back(c);
    }
  }
  if (!pending.empty()) tokens.push_back({pending, ttConst});
  if (wholeWordsOnly) tokens.push_back({"\x01", ttConst});
  return tokens;
}

// Raised by Wildcard when its step budget is spent: plain backtracking is
// exponential in the number of '*', and a fuzz target that meets such a
// term skips the comparison rather than wait.
struct BudgetExceeded {};

// The matcher step, straight recursion on the stream.
class Wildcard {
 public:
  // budget: the most steps this matcher may take over all its calls; 0 for
  // no limit.
  explicit Wildcard(bool matchCase, int64_t budget = 0) : matchCase_(matchCase), budget_(budget) {}

  int64_t Step(TStream& s, const TVYNWCTemplateTokens& t, size_t i, int64_t& end, bool scan,
               bool cross) {
    if (budget_ > 0 && ++steps_ > budget_) throw BudgetExceeded{};
    const int64_t size = s.Size();
    const int64_t pos = s.Position();
    end = pos;
    if (i >= t.size()) return pos;
    const TVYNWCTemplateToken& token = t[i];
    if (token.TokenType == ttAnySymbols) {
      return Step(s, t, i + 1, end, true, false) >= 0 ? pos : -1;
    }
    if (token.TokenType == ttAnySymbol) {
      if (pos >= size) return -1;
      s.Seek(pos + 1, TSeekOrigin::soBeginning);
      return Step(s, t, i + 1, end, false, true) >= 0 ? pos : -1;
    }
    if (token.Text == "\x01" && i == 0) return Anchor(s, t, end);
    if (token.Text == "\x01") {
      const bool last = i + 1 == t.size();
      int64_t answer = -1;
      bool consumed = false;
      if (!scan) {
        if (pos >= size) {
          answer = size;
          s.Seek(size, TSeekOrigin::soBeginning);
        } else if (IsSeparator(ReadByte(s))) {
          answer = pos;
          consumed = true;
        } else {
          s.Seek(pos, TSeekOrigin::soBeginning);
          return -1;
        }
      } else {
        int64_t separator = FindInStream(s, "\x01", matchCase_, true);
        if (separator >= 0) {
          answer = separator;
          consumed = true;
          s.Seek(separator + 1, TSeekOrigin::soBeginning);
        } else {
          answer = size;
          s.Seek(size, TSeekOrigin::soBeginning);
        }
      }
      if (Step(s, t, i + 1, end, false, true) < 0) return -1;
      if (last) lastConsumed_ = consumed;
      return answer;
    }
    const std::string& literal = token.Text;
    if (scan) {
      int64_t found = FindInStream(s, literal, matchCase_, cross);
      while (found >= 0) {
        s.Seek(found + static_cast<int64_t>(literal.size()), TSeekOrigin::soBeginning);
        if (Step(s, t, i + 1, end, false, true) >= 0) return found;
        s.Seek(found + 1, TSeekOrigin::soBeginning);
        found = FindInStream(s, literal, matchCase_, cross);
      }
      return -1;
    }
    for (char c : literal) {
      if (s.Position() >= size) {
        s.Seek(pos, TSeekOrigin::soBeginning);
        return -1;
      }
      uint8_t byte = ReadByte(s);
      auto want = static_cast<uint8_t>(c);
      if (!matchCase_) {
        byte = Upper(byte);
        want = Upper(want);
      }
      if (byte != want) {
        s.Seek(pos, TSeekOrigin::soBeginning);
        return -1;
      }
    }
    return Step(s, t, i + 1, end, false, true) >= 0 ? pos : -1;
  }

  int64_t Find(const std::string& term, TStream& s, std::string& found, bool wholeWordsOnly) {
    found.clear();
    if (term.empty()) return 0;
    TVYNWCTemplateTokens tokens = SplitTerm(term, wholeWordsOnly);
    lastConsumed_ = false;
    int64_t end = 0;
    int64_t start = Step(s, tokens, 0, end, true, true);
    if (start < 0) return -1;
    const TVYNWCTemplateToken& last = tokens.back();
    bool consumed = last.TokenType == ttConst && last.Text == "\x01" && lastConsumed_;
    int64_t length = end - start - (consumed ? 1 : 0);
    s.Seek(start, TSeekOrigin::soBeginning);
    found.resize(static_cast<size_t>(length));
    if (length > 0) s.ReadBuffer(found.data(), length);
    return start;
  }

 private:
  int64_t Anchor(TStream& s, const TVYNWCTemplateTokens& t, int64_t& end) {
    const int64_t start = s.Position();
    if (start == 0 && Step(s, t, 1, end, false, true) >= 0) return 0;
    for (int64_t cursor = start;;) {
      s.Seek(cursor, TSeekOrigin::soBeginning);
      int64_t separator = FindInStream(s, "\x01", matchCase_, true);
      if (separator < 0) return -1;
      s.Seek(separator + 1, TSeekOrigin::soBeginning);
      if (Step(s, t, 1, end, false, true) >= 0) return separator + 1;
      cursor = separator + 1;
    }
  }

  bool matchCase_;
  bool lastConsumed_ = false;
  int64_t budget_;
  int64_t steps_ = 0;
};

struct Hit {
  int64_t position;
  std::string found;
  bool operator==(const Hit&) const = default;
};

// A term's hits as the executer collects them, and where the stream ends.
// budget bounds the wildcard searches of the term together, as in Wildcard.
inline std::vector<Hit> TermHits(TStream& s, const std::string& term, bool matchCase,
                                 bool wholeWordsOnly, int64_t& finalPosition,
                                 int64_t budget = 0) {
  std::vector<Hit> hits;
  const bool wildcard = term.find_first_of("*?") != std::string::npos;
  Wildcard matcher(matchCase, budget);
  s.Seek(0, TSeekOrigin::soBeginning);
  const int64_t size = s.Size();
  for (;;) {
    std::string found;
    int64_t at = wildcard ? matcher.Find(term, s, found, wholeWordsOnly)
                          : FindInStream(s, term, matchCase, true);
    if (at < 0) break;
    bool accepted = true;
    if (!wildcard && wholeWordsOnly) {
      if (at > 0) {
        s.Seek(at - 1, TSeekOrigin::soBeginning);
        accepted = IsSeparator(ReadByte(s));
      }
      int64_t after = at + static_cast<int64_t>(term.size());
      if (accepted && after < size) {
        s.Seek(after, TSeekOrigin::soBeginning);
        accepted = IsSeparator(ReadByte(s));
      }
      s.Seek(at, TSeekOrigin::soBeginning);
    }
    if (accepted) hits.push_back({at, found});
    s.Seek(at + 1, TSeekOrigin::soBeginning);
  }
  finalPosition = s.Position();
  return hits;
}

// One executed term: its text and hits.
struct TermRun {
  std::string term;
  std::vector<Hit> hits;
  bool operator==(const TermRun&) const = default;
};

// What a run of template code gives: the answer, the top of the value stack
// (Empty when the stack is empty), the terms in execution order and where
// the stream was left.
struct CodeRun {
  bool matched = false;
  Variant top;
  std::vector<TermRun> terms;
  int64_t finalPosition = 0;
};

// The stack machine, one instruction at a time, with hits(term) giving each
// term's hits. Conversion errors of code and term cells are raised as the
// executer raises them.
template <typename TermHitsOf>
CodeRun ExecuteWith(const TSegment& code, int32_t nearestLength, TermHitsOf hits) {
  CodeRun run;
  std::vector<Variant> stack;
  auto pop = [&stack] {
    if (stack.empty()) return Variant();
    Variant top = stack.back();
    stack.pop_back();
    return top;
  };
  auto orEmpty = [](const Variant::IntArray& positions) {
    return positions.empty() ? Variant() : Variant(positions);
  };
  for (int32_t i = 0; i < code.Count(); ++i) {
    const int32_t op = code.Cell(i).AsInteger();
    if (op == 0) {
      ++i;
      const std::string term = i < code.Count() ? code.Cell(i).AsString() : std::string();
      TermRun termRun{term, hits(term)};
      Variant::IntArray positions;
      for (const Hit& hit : termRun.hits) positions.push_back(static_cast<int32_t>(hit.position));
      run.terms.push_back(std::move(termRun));
      stack.push_back(orEmpty(positions));
    } else if (op == 1 || op == 2 || op == 3) {
      Variant right = pop();
      Variant left = pop();
      Variant::IntArray result;
      if (op == 3) {
        if (right.IsArray() && left.IsArray()) {
          for (int32_t r : right.Array()) {
            for (int32_t l : left.Array()) {
              const int64_t gap = int64_t{r} - int64_t{l};
              if ((gap < 0 ? -gap : gap) < nearestLength) {
                result.push_back(r);
                result.push_back(l);
              }
            }
          }
        }
      } else if (right.IsArray() && left.IsArray()) {
        result = right.Array();
        result.insert(result.end(), left.Array().begin(), left.Array().end());
      } else if (op == 2 && right.IsArray()) {
        result = right.Array();
      } else if (op == 2 && left.IsArray()) {
        result = left.Array();
      }
      stack.push_back(orEmpty(result));
    } else if (op == 4) {
      Variant operand = pop();
      stack.push_back(operand.IsArray() ? Variant() : Variant(Variant::IntArray{0}));
    }
  }
  if (!stack.empty()) run.top = stack.back();
  run.matched = run.top.IsArray();
  return run;
}

// The 8-bit run over a stream.
inline CodeRun Execute(const TSegment& code, TStream& s, bool matchCase, bool wholeWordsOnly,
                       int32_t nearestLength, int64_t budget = 0) {
  int64_t finalPosition = s.Position();
  CodeRun run = ExecuteWith(code, nearestLength, [&](const std::string& term) {
    return TermHits(s, term, matchCase, wholeWordsOnly, finalPosition, budget);
  });
  run.finalPosition = finalPosition;
  return run;
}

// ---------------------------------------------------------------- UTF-8

namespace utf8 {

using vyn::utf8::Char;
using vyn::utf8::kStray;

// One character of a text: where it starts, how long it is, what it is.
struct Character {
  int64_t start;
  int64_t length;
  Char c;
};

// The length of the well-formed sequence at at, 0 when none starts there:
// Unicode's table of well-formed byte sequences, row by row.
inline int WellFormedLength(const std::string& s, size_t at) {
  auto byte = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : uint8_t{0}; };
  auto in = [](uint8_t b, int low, int high) { return b >= low && b <= high; };
  const uint8_t b0 = byte(at), b1 = byte(at + 1), b2 = byte(at + 2), b3 = byte(at + 3);
  if (b0 <= 0x7F) return 1;
  if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF) && at + 1 < s.size()) return 2;
  bool three = (b0 == 0xE0 && in(b1, 0xA0, 0xBF)) || (in(b0, 0xE1, 0xEC) && in(b1, 0x80, 0xBF)) ||
               (b0 == 0xED && in(b1, 0x80, 0x9F)) || (in(b0, 0xEE, 0xEF) && in(b1, 0x80, 0xBF));
  if (three && in(b2, 0x80, 0xBF) && at + 2 < s.size()) return 3;
  bool four = (b0 == 0xF0 && in(b1, 0x90, 0xBF)) || (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
              (b0 == 0xF4 && in(b1, 0x80, 0x8F));
  if (four && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) && at + 3 < s.size()) return 4;
  return 0;
}

inline std::vector<Character> Decode(const std::string& s) {
  std::vector<Character> chars;
  for (size_t at = 0; at < s.size();) {
    const int length = WellFormedLength(s, at);
    const auto b0 = static_cast<uint8_t>(s[at]);
    if (length == 0) {
      chars.push_back({static_cast<int64_t>(at), 1, kStray + b0});
      ++at;
      continue;
    }
    Char c = length == 1 ? b0 : b0 & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<uint8_t>(s[at + i]) & 0x3F);
    chars.push_back({static_cast<int64_t>(at), length, c});
    at += static_cast<size_t>(length);
  }
  return chars;
}

inline bool Separates(Char c) { return !vyn::utf8::IsWord(c); }

// The hits of a term as the executer collects them in UTF-8, from the
// characters of subject; a wildcard term is matched by recursion over
// character indexes.
class Matcher {
 public:
  Matcher(const std::string& subject, bool matchCase, bool wholeWordsOnly, int64_t budget = 0)
      : subject_(subject), chars_(Decode(subject)), matchCase_(matchCase), wholeWords_(wholeWordsOnly),
        budget_(budget) {}

  std::vector<Hit> Hits(const std::string& term) {
    std::vector<Hit> hits;
    if (term.empty()) return hits;
    const bool wildcard = term.find_first_of("*?") != std::string::npos;
    if (wildcard) {
      tokens_ = reference::SplitTerm(term, wholeWords_);
      literals_.clear();
      for (const TVYNWCTemplateToken& token : tokens_) literals_.push_back(Codes(token.Text));
      for (int64_t from = 0;;) {
        std::string found;
        const int64_t at = FindWildcard(from, found);
        if (at < 0) break;
        hits.push_back({at, found});
        from = at + 1;
      }
      return hits;
    }
    const std::vector<Char> text = Codes(term);
    const size_t n = chars_.size();
    for (size_t i = 0; i < n; ++i) {
      size_t length = 0;
      if (term == "\x01") {
        if (!Separates(chars_[i].c)) continue;
        length = 1;
      } else {
        if (i + text.size() > n) break;
        bool equal = true;
        for (size_t k = 0; k < text.size() && equal; ++k) equal = Scanned(chars_[i + k].c, text[k]);
        if (!equal) continue;
        length = text.size();
      }
      if (wholeWords_ && ((i > 0 && !Separates(chars_[i - 1].c)) ||
                          (i + length < n && !Separates(chars_[i + length].c)))) {
        continue;
      }
      hits.push_back({chars_[i].start, ""});
    }
    return hits;
  }

 private:
  static std::vector<Char> Codes(const std::string& text) {
    std::vector<Char> codes;
    for (const Character& c : Decode(text)) codes.push_back(c.c);
    return codes;
  }
  // A scanned character against a text character given as it is; in place
  // both are folded.
  bool Scanned(Char subject, Char text) const {
    return matchCase_ ? subject == text : vyn::utf8::Key(subject) == text;
  }
  bool Placed(Char subject, Char text) const {
    return matchCase_ ? subject == text : vyn::utf8::Key(subject) == vyn::utf8::Key(text);
  }
  int64_t ByteAt(size_t index) const {
    return index < chars_.size() ? chars_[index].start : static_cast<int64_t>(subject_.size());
  }
  bool IsBoundary(size_t t) const {
    return tokens_[t].TokenType == ttConst && tokens_[t].Text == "\x01";
  }

  // The match of tokens t.. from character p; end receives the character
  // index after the last token.
  int64_t Step(size_t t, size_t p, bool scan, bool cross, size_t& end) {
    if (budget_ > 0 && ++steps_ > budget_) throw BudgetExceeded{};
    const size_t n = chars_.size();
    end = p;
    if (t >= tokens_.size()) return static_cast<int64_t>(p);
    const TVYNWCTemplateToken& token = tokens_[t];
    if (token.TokenType == ttAnySymbols) return Step(t + 1, p, true, false, end) >= 0 ? static_cast<int64_t>(p) : -1;
    if (token.TokenType == ttAnySymbol) {
      if (p >= n) return -1;
      return Step(t + 1, p + 1, false, true, end) >= 0 ? static_cast<int64_t>(p) : -1;
    }
    if (IsBoundary(t)) {
      // The trailing boundary: a separator, or the end.
      size_t at = p;
      if (scan) {
        while (at < n && !Separates(chars_[at].c)) ++at;
      } else if (at < n && !Separates(chars_[at].c)) {
        return -1;
      }
      consumed_ = at < n ? chars_[at].length : 0;
      const size_t next = at < n ? at + 1 : n;
      if (Step(t + 1, next, false, true, end) < 0) return -1;
      return static_cast<int64_t>(at);
    }
    const std::vector<Char>& literal = literals_[t];
    if (scan) {
      // Occurrences wholly before the first separator at or after p, unless
      // the scan may cross separators; one holding a separator never counts.
      size_t stop = n;
      if (!cross) {
        stop = p;
        while (stop < n && !Separates(chars_[stop].c)) ++stop;
      }
      for (size_t k = p; k + literal.size() <= stop; ++k) {
        bool equal = true;
        for (size_t j = 0; j < literal.size() && equal; ++j) equal = Scanned(chars_[k + j].c, literal[j]);
        if (equal && Step(t + 1, k + literal.size(), false, true, end) >= 0) return static_cast<int64_t>(k);
      }
      return -1;
    }
    if (p + literal.size() > n) return -1;
    for (size_t j = 0; j < literal.size(); ++j) {
      if (!Placed(chars_[p + j].c, literal[j])) return -1;
    }
    return Step(t + 1, p + literal.size(), false, true, end) >= 0 ? static_cast<int64_t>(p) : -1;
  }

  // The first match anchored at 0 (from 0 only) or after a separator that
  // starts at or after the byte offset from.
  int64_t FindWildcard(int64_t from, std::string& found) {
    const size_t n = chars_.size();
    auto attempt = [&](size_t anchor) {
      size_t end = 0;
      consumed_ = 0;
      if (Step(1, anchor, false, true, end) < 0) return false;
      const bool boundaryLast = IsBoundary(tokens_.size() - 1) && tokens_.size() > 1;
      const int64_t start = ByteAt(anchor);
      const int64_t stop = ByteAt(end) - (boundaryLast ? consumed_ : 0);
      found = subject_.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start));
      return true;
    };
    if (from == 0 && attempt(0)) return 0;
    for (size_t q = 0; q < n; ++q) {
      if (chars_[q].start < from || !Separates(chars_[q].c)) continue;
      if (attempt(q + 1)) return ByteAt(q + 1);
    }
    return -1;
  }

  const std::string& subject_;
  std::vector<Character> chars_;
  bool matchCase_;
  bool wholeWords_;
  int64_t budget_;
  int64_t steps_ = 0;
  TVYNWCTemplateTokens tokens_;
  std::vector<std::vector<Char>> literals_;
  int64_t consumed_ = 0;
};

// The UTF-8 run over the bytes of subject.
inline CodeRun Execute(const TSegment& code, const std::string& subject, bool matchCase,
                       bool wholeWordsOnly, int32_t nearestLength, int64_t budget = 0) {
  Matcher matcher(subject, matchCase, wholeWordsOnly, budget);
  return ExecuteWith(code, nearestLength, [&](const std::string& term) { return matcher.Hits(term); });
}

}  // namespace utf8

}  // namespace vyn::reference
