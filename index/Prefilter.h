// The index's prefilter: template code turned into a tree of AND and OR
// over a file's grams that every file the code can match satisfies (and
// some that it does not). By design it holds no query language: a store
// renders it in its own (an FTS5 MATCH expression, PostgreSQL's query_int).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "compiler/VYNYParser.h"
#include "index/Grams.h"

namespace vyn::index {

// One node of a prefilter's tree.
struct Condition {
  enum class Kind : uint8_t {
    kTrue,   // every set; kTrue and kFalse only while a tree is built:
    kFalse,  // no set; a prefilter's tree holds neither
    kGram,   // the set holds gram
    kAnd,    // every one of items holds (two or more)
    kOr,     // one of items holds (two or more)
    // A set with the dense mark satisfies items[0], a condition on its
    // runs of four; one without the mark satisfies this anyway. Found only
    // last among the items of an AND that has a trigram beside it.
    kDense,
  };
  Kind kind = Kind::kTrue;
  GramId gram = 0;
  std::vector<Condition> items;

  bool operator==(const Condition&) const = default;
  // Whether this is an AND with a dense condition (its last item).
  bool HoldsDense() const { return kind == Kind::kAnd && items.back().kind == Kind::kDense; }
};

// items joined by kind (kAnd or kOr), in the one form a tree keeps: joins
// of the same kind flattened, the identity dropped, the absorbing constant
// taken, the trigrams first, ascending and each once, then the other items
// in order; an AND's dense conditions made one, last (a set without the
// mark satisfies each; one with it, all their runs). A dense condition
// left alone gives kTrue, which is weaker, so still implied.
Condition Join(Condition::Kind kind, std::vector<Condition> items);

struct Prefilter {
  enum class Kind : uint8_t {
    kEveryFile,  // the code asks for no gram: every file is a candidate
    kNoFile,     // the code matches no file at all
    kMatch,      // the candidates are the files whose sets satisfy tree
  };
  Kind kind = Kind::kEveryFile;
  Condition tree;  // kMatch: an AND, an OR or a gram, without constants
};

// The prefilter of code, read as the executer runs it. Each term asks for
// the trigrams of its literal runs (Grams.h); AND and OR keep their
// meaning, NEAR asks for both operands, NOT asks for what its operand's
// absence implies (nothing, unless the operand is itself a NOT), and an
// empty term matches nothing. Case and the whole-word option only narrow
// what the engine accepts, so they add nothing. Code on which the executer
// would stop with an error gives kEveryFile.
Prefilter PrefilterFromCode(const TSegment& code);

// condition with the groups nested most deep or deeper (depth counts
// from the top) made kTrue: weaker, so still implied; for a query
// language whose parser has a limit. An AND with a dense condition
// counts as two levels.
Condition LimitDepth(Condition condition, int most, int depth = 0);
// The tree a store renders for prefilter, cut at depth most: null for a
// prefilter of another kind, and where the cut leaves a tree that admits
// every file (which no expression needs to state).
std::optional<Condition> TreeToRender(const Prefilter& prefilter, int most);

// Whether a file whose stored set is grams (ascending, as GramSet gives
// them) satisfies condition: the meaning that a store's rendering keeps,
// or weakens where its query language has limits.
bool Satisfies(const Condition& condition, const std::vector<GramId>& grams);

}  // namespace vyn::index
