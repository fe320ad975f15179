// The wildcard processor: finds a term holding '*' (any run of bytes inside
// a word) and '?' (exactly one byte) in a stream, anchored at the start of a
// word and, with whole words only, at its end too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/Streams.h"

namespace vyn {

enum TVYNWCTokenType : uint8_t {
  ttConst = 0,       // literal text
  ttAnySymbols = 1,  // '*'
  ttAnySymbol = 2,   // '?'
};

// One token of a split term. Text is the literal of a ttConst token; the
// wildcard tokens carry a label ("*", "$") that matching never reads. A
// ttConst token whose text is the single byte 1 is a word boundary: it
// matches a separator, or the end of the stream.
struct TVYNWCTemplateToken {
  std::string Text;
  TVYNWCTokenType TokenType = ttConst;
};
using TVYNWCTemplateTokens = std::vector<TVYNWCTemplateToken>;

// The text of a boundary token.
inline constexpr char kBoundaryText[] = "\x01";

class TVYNWildcardProcessor : public TObject {
 public:
  TVYNWildcardProcessor() = default;

  // Sets whether letters are compared with case distinction (false after
  // creation: a..z then match A..Z where the matcher compares in place).
  void SetMatchCase(bool value) { matchCase_ = value; }
  bool MatchCase() const { return matchCase_; }

  // Returns the stream offset of the first match of term that begins at a
  // word start at or after the stream's position, or -1. foundText receives
  // the matched bytes as the stream holds them (without the separator that
  // ends a whole word), or the empty string. Found: the stream is left just
  // after foundText; not found: at its end (or where it was, when already
  // there or beyond). An empty term answers 0 and leaves the stream alone.
  int32_t FindWildcard(const std::string& term, TStream& stream, std::string& foundText,
                       bool wholeWordsOnly);

  // One matcher step: matches tokens[index..] from the stream's position.
  // With scan a literal at index may lie ahead (within the current word
  // unless crossSeparators). Returns the position at which the token at
  // index matched, or -1; endPosition receives the offset just after the
  // last token's match (the stream is left there on success). Index 0 runs
  // the anchor search of FindWildcard.
  int32_t InternalFindWildcard(TStream& stream, const TVYNWCTemplateTokens& tokens, int32_t index,
                               int32_t& endPosition, bool scan, bool crossSeparators);

  // Returns the tokens of term: a leading boundary, literals and wildcards
  // in order (nothing merged), and with whole words only a trailing
  // boundary. An empty term gives no tokens.
  static TVYNWCTemplateTokens SplitTerm(const std::string& term, bool wholeWordsOnly);

 private:
  bool matchCase_ = false;
};

}  // namespace vyn
