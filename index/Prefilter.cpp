// Template code to the prefilter's tree. Each stack value carries two
// conditions on a file's grams: what the value being true implies (pos)
// and what its being false implies (neg); NOT swaps them. A term also asks
// a dense file, which holds its runs of four, for the runs of four of the
// term.
#include "index/Prefilter.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "engine/CodeReader.h"

namespace vyn::index {
namespace {

using Kind = Condition::Kind;

Condition Constant(bool value) { return Condition{value ? Kind::kTrue : Kind::kFalse, 0, {}}; }

Condition Dense(Condition runs) {
  Condition dense{Kind::kDense, 0, {}};
  dense.items.push_back(std::move(runs));
  return dense;
}

Condition Join(Kind kind, Condition left, Condition right) {
  std::vector<Condition> items;
  items.push_back(std::move(left));
  items.push_back(std::move(right));
  return Join(kind, std::move(items));
}

Condition GramsCondition(const std::vector<GramId>& ids) {
  std::vector<Condition> grams;
  for (GramId gram : ids) grams.push_back(Condition{Kind::kGram, gram, {}});
  return Join(Kind::kAnd, std::move(grams));
}

// A term is true when it has a hit, and every hit holds the literal runs.
// The empty term has none.
Condition TermCondition(const std::string& term) {
  if (term.empty()) return Constant(false);
  Condition fourGrams = GramsCondition(TermFourGrams(term));
  Condition grams = GramsCondition(TermGrams(term));
  // A run of four holds trigrams, so the dense condition always has
  // trigrams beside it.
  if (fourGrams.kind == Kind::kTrue) return grams;
  return Join(Kind::kAnd, std::move(grams), Dense(std::move(fourGrams)));
}

struct Value {
  Condition pos;  // implied when the value is an array
  Condition neg;  // implied when it is Empty
};

// What popping an empty stack gives: Empty.
Value EmptyValue() { return {Constant(false), Constant(true)}; }

}  // namespace

Condition Join(Kind kind, std::vector<Condition> items) {
  const Kind identity = kind == Kind::kAnd ? Kind::kTrue : Kind::kFalse;
  const Kind absorbing = kind == Kind::kAnd ? Kind::kFalse : Kind::kTrue;
  Condition joined{kind, 0, {}};
  std::vector<GramId> grams;
  std::vector<Condition> dense;
  auto take = [&](Condition& item) {
    if (item.kind == Kind::kGram) {
      grams.push_back(item.gram);
    } else if (item.kind == Kind::kDense && kind == Kind::kAnd) {
      dense.push_back(std::move(item.items.front()));
    } else {
      joined.items.push_back(std::move(item));
    }
  };
  for (Condition& item : items) {
    if (item.kind == absorbing) return std::move(item);
    if (item.kind == identity) continue;
    if (item.kind == kind) {
      for (Condition& inner : item.items) take(inner);
    } else {
      take(item);
    }
  }
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  std::vector<Condition> all;
  all.reserve(grams.size() + joined.items.size() + 1);
  for (GramId gram : grams) all.push_back(Condition{Kind::kGram, gram, {}});
  for (Condition& item : joined.items) all.push_back(std::move(item));
  if (!dense.empty()) {
    Condition runs = Join(Kind::kAnd, std::move(dense));
    if (runs.kind != Kind::kTrue) all.push_back(Dense(std::move(runs)));
  }
  if (all.empty()) return Constant(identity == Kind::kTrue);
  // A dense condition alone has nothing to be taken from (and a term never
  // leaves one so): admitting every file is weaker, so still implied.
  if (all.size() == 1) return all.front().kind == Kind::kDense ? Constant(true) : std::move(all.front());
  joined.items = std::move(all);
  return joined;
}

Prefilter PrefilterFromCode(const TSegment& code) {
  std::optional<Value> top;
  try {
    top = ReadCode<Value>(
        code,
        // A term that is not found implies nothing about the trigrams.
        [](const std::string& text) { return Value{TermCondition(text), Constant(true)}; },
        [](TVYNRefineCommand op, Value left, Value right) {
          switch (op) {
            case rcAnd:
              return Value{Join(Kind::kAnd, std::move(left.pos), std::move(right.pos)),
                           Join(Kind::kOr, std::move(left.neg), std::move(right.neg))};
            case rcOr:
              return Value{Join(Kind::kOr, std::move(left.pos), std::move(right.pos)),
                           Join(Kind::kAnd, std::move(left.neg), std::move(right.neg))};
            default:
              // NEAR: true only with both operands true; false also when
              // they are merely far apart, which implies nothing.
              return Value{Join(Kind::kAnd, std::move(left.pos), std::move(right.pos)), Constant(true)};
          }
        },
        [](Value operand) { return Value{std::move(operand.neg), std::move(operand.pos)}; }, EmptyValue);
  } catch (const std::exception&) {
    return {};
  }
  if (!top) return {Prefilter::Kind::kNoFile, {}};
  switch (top->pos.kind) {
    case Kind::kTrue:
      return {};
    case Kind::kFalse:
      return {Prefilter::Kind::kNoFile, {}};
    default:
      return {Prefilter::Kind::kMatch, std::move(top->pos)};
  }
}

Condition LimitDepth(Condition condition, int most, int depth) {
  const bool group = condition.kind == Kind::kAnd || condition.kind == Kind::kOr;
  if (!group && condition.kind != Kind::kDense) return condition;
  if (depth >= most) return Condition{Kind::kTrue, 0, {}};
  if (condition.kind == Kind::kDense) {
    Condition runs = LimitDepth(std::move(condition.items.front()), most, depth + 1);
    if (runs.kind == Kind::kTrue) return runs;
    condition.items.front() = std::move(runs);
    return condition;
  }
  // An AND with a dense condition renders as two levels, the condition's
  // runs one below them.
  const int below = depth + (condition.HoldsDense() ? 2 : 1);
  std::vector<Condition> items;
  for (Condition& item : condition.items) items.push_back(LimitDepth(std::move(item), most, below));
  return Join(condition.kind, std::move(items));
}

std::optional<Condition> TreeToRender(const Prefilter& prefilter, int most) {
  if (prefilter.kind != Prefilter::Kind::kMatch) return std::nullopt;
  Condition limited = LimitDepth(prefilter.tree, most);
  if (limited.kind == Kind::kTrue) return std::nullopt;
  return limited;
}

bool Satisfies(const Condition& condition, const std::vector<GramId>& grams) {
  switch (condition.kind) {
    case Kind::kTrue:
      return true;
    case Kind::kFalse:
      return false;
    case Kind::kGram:
      return std::binary_search(grams.begin(), grams.end(), condition.gram);
    case Kind::kAnd:
      return std::all_of(condition.items.begin(), condition.items.end(),
                         [&grams](const Condition& item) { return Satisfies(item, grams); });
    case Kind::kOr:
      return std::any_of(condition.items.begin(), condition.items.end(),
                         [&grams](const Condition& item) { return Satisfies(item, grams); });
    case Kind::kDense:
      return !std::binary_search(grams.begin(), grams.end(), kDenseMark) || Satisfies(condition.items.front(), grams);
  }
  return false;
}

}  // namespace vyn::index
