// Deliberately simple versions of the engine's searches, for comparison
// only: the stream search one byte read at a time, the wildcard matcher as
// plain recursive backtracking on the stream, a term's hit loop, and the
// template code stack machine with NEAR over all pairs. The tests and the
// fuzz targets include it; no library does. THIS CODE IS SLOW ON PURPOSE
// AND MUST NEVER BE USED OUTSIDE THE TESTS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/VYNYParser.h"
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

// The stack machine, one instruction at a time. Conversion errors of code
// and term cells are raised as the executer raises them.
inline CodeRun Execute(const TSegment& code, TStream& s, bool matchCase, bool wholeWordsOnly,
                       int32_t nearestLength, int64_t budget = 0) {
  CodeRun run;
  run.finalPosition = s.Position();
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
      TermRun termRun{term, TermHits(s, term, matchCase, wholeWordsOnly, run.finalPosition, budget)};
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

}  // namespace vyn::reference
