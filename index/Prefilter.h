// The index's prefilter: template code, as the refine component compiles
// it, turned into an FTS5 MATCH expression over the trigram table that every
// file the code can match satisfies. The expression may admit files that do
// not match (the engine decides those); it never leaves out one that does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/VYNYParser.h"

namespace vyn::index {

// Groups nested deeper than this in the expression are left out (they
// admit every file), which keeps the FTS5 parser within its stack.
inline constexpr int kMaxMatchDepth = 32;

struct Prefilter {
  enum class Kind : uint8_t {
    kEveryFile,  // the code asks for no trigram: every file is a candidate
    kNoFile,     // the code matches no file at all
    kMatch,      // the candidates are the files that satisfy match
  };
  Kind kind = Kind::kEveryFile;
  std::string match;
};

// The prefilter of code, read as the executer runs it. Each term asks for
// the trigrams of its literal runs (Grams.h); AND and OR keep their
// meaning, NEAR asks for both operands, NOT asks for what its operand's
// absence implies (nothing, unless the operand is itself a NOT), and an
// empty term matches nothing. Case and the whole-word option only narrow
// what the engine accepts, so they add nothing. Code on which the executer
// would stop with an error gives kEveryFile.
Prefilter PrefilterFromCode(const TSegment& code);

// text as one FTS5 string: in double quotes, each double quote doubled, so
// that nothing in it is read as syntax.
std::string QuoteMatchString(std::string_view text);

}  // namespace vyn::index
