// The wildcard processor: term splitting and the stream-facing entry points
// of the matcher.
#include "engine/VYNWildcardUnit.h"

#include <algorithm>
#include <limits>

#include "engine/WildcardMatch.h"

namespace vyn {
namespace {

// Reading through a buffer moves the stream; a search that read nothing
// leaves it alone (a pipe cannot seek).
void SeekIfMoved(TStream& stream, int64_t position) {
  if (stream.Position() != position) stream.Seek(position, TSeekOrigin::soBeginning);
}

}  // namespace

// Literal bytes gather in pending until a wildcard or the end of the term closes them. With whole
// words, "a?b*" becomes boundary, "a", "$", "b", "*", boundary; without, the last boundary is
// absent.
TVYNWCTemplateTokens TVYNWildcardProcessor::SplitTerm(const std::string& term,
                                                      bool wholeWordsOnly) {
  TVYNWCTemplateTokens tokens;
  if (term.empty()) return tokens;
  tokens.push_back({kBoundaryText, ttConst});
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) tokens.push_back({std::move(pending), ttConst});
    // A moved-from string has an unspecified value, so it must be cleared before the next literal
    // is gathered.
    pending.clear();
  };
  for (char c : term) {
    if (c == '*') {
      flush();
      tokens.push_back({"*", ttAnySymbols});
    } else if (c == '?') {
      flush();
      tokens.push_back({"$", ttAnySymbol});
    } else {
      pending.push_back(c);
    }
  }
  // A literal after the last wildcard is still pending here and must precede the closing boundary.
  flush();
  if (wholeWordsOnly) tokens.push_back({kBoundaryText, ttConst});
  return tokens;
}

int32_t TVYNWildcardProcessor::FindWildcard(const std::string& term, TStream& stream,
                                            std::string& foundText, bool wholeWordsOnly) {
  foundText.clear();
  if (term.empty()) return 0;
  TVYNWCTemplateTokens tokens = SplitTerm(term, wholeWordsOnly);
  scan::Pump pump;
  const int64_t from = stream.Position();
  scan::ByteSource source(stream);
  scan::CharView view(source);
  scan::WildcardMatcher matcher(view, tokens, matchCase_, pump);
  scan::WildcardMatch match;
  if (!matcher.FindAnchored(from, match)) {
    // The larger value keeps a stream that already stood beyond the end where it was.
    SeekIfMoved(stream, std::max(from, source.Size()));
    return -1;
  }
  foundText = source.Bytes(match.start, match.FoundLength());
  // The stream stops before the separator that closed a whole word, because the next search needs
  // it to anchor the following word. With start 2, end 5 and consumed 1, the length is 2 and the
  // stream goes to 4.
  SeekIfMoved(stream, match.start + match.FoundLength());
  return static_cast<int32_t>(match.start);
}

int32_t TVYNWildcardProcessor::InternalFindWildcard(TStream& stream,
                                                    const TVYNWCTemplateTokens& tokens,
                                                    int32_t index, int32_t& endPosition, bool scan,
                                                    bool crossSeparators) {
  scan::Pump pump;
  const int64_t from = stream.Position();
  // Set before matching, so a failed step reports its own starting offset, capped to the 32-bit
  // range.
  endPosition = static_cast<int32_t>(std::min<int64_t>(from, std::numeric_limits<int32_t>::max()));
  if (index < 0) index = 0;
  scan::ByteSource source(stream);
  scan::CharView view(source);
  scan::WildcardMatcher matcher(view, tokens, matchCase_, pump);
  scan::WildcardMatch match;
  int64_t answer = matcher.Step(from, static_cast<size_t>(index), scan, crossSeparators, match);
  if (answer < 0) return -1;
  // Unlike FindWildcard, this end includes a separator consumed by a final boundary token.
  endPosition = static_cast<int32_t>(match.end);
  SeekIfMoved(stream, match.end);
  return static_cast<int32_t>(answer);
}

}  // namespace vyn
