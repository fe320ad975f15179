// Template code to the prefilter's MATCH expression. Each stack value
// carries two conditions on a file's trigrams: what the value being true
// implies (pos) and what its being false implies (neg); NOT swaps them.
// A term also asks a dense file, which holds its runs of four, for the
// runs of four of the term.
#include "index/Prefilter.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "index/Grams.h"
#include "engine/CodeReader.h"

namespace vyn::index {
namespace {

struct Cond {
  // kDense: a file with the mark satisfies items[0]; one without it
  // satisfies this anyway.
  enum class Kind : uint8_t { kTrue, kFalse, kGram, kAnd, kOr, kDense };
  Kind kind = Kind::kTrue;
  GramId gram = 0;
  std::vector<Cond> items;  // kAnd, kOr: at least two; kDense: one
};

using Kind = Cond::Kind;

Cond Constant(bool value) { return Cond{value ? Kind::kTrue : Kind::kFalse, 0, {}}; }

Cond Dense(Cond runs) {
  Cond dense{Kind::kDense, 0, {}};
  dense.items.push_back(std::move(runs));
  return dense;
}

// Join keeps an AND's dense condition last.
bool HoldsDense(const Cond& cond) { return cond.kind == Kind::kAnd && cond.items.back().kind == Kind::kDense; }

// items joined by kind (kAnd or kOr): nested joins of the same kind
// flattened, the identity dropped, the absorbing constant taken, repeated
// trigrams kept once, and the dense conditions of an AND made one (a
// file without the mark satisfies each; one with it, all their runs).
Cond Join(Kind kind, std::vector<Cond> items) {
  const Kind identity = kind == Kind::kAnd ? Kind::kTrue : Kind::kFalse;
  const Kind absorbing = kind == Kind::kAnd ? Kind::kFalse : Kind::kTrue;
  Cond joined{kind, 0, {}};
  std::vector<GramId> grams;
  std::vector<Cond> dense;
  auto take = [&](Cond& item) {
    if (item.kind == Kind::kGram) {
      grams.push_back(item.gram);
    } else if (item.kind == Kind::kDense && kind == Kind::kAnd) {
      dense.push_back(std::move(item.items.front()));
    } else {
      joined.items.push_back(std::move(item));
    }
  };
  for (Cond& item : items) {
    if (item.kind == absorbing) return item;
    if (item.kind == identity) continue;
    if (item.kind == kind) {
      for (Cond& inner : item.items) take(inner);
    } else {
      take(item);
    }
  }
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  std::vector<Cond> all;
  all.reserve(grams.size() + joined.items.size() + 1);
  for (GramId gram : grams) all.push_back(Cond{Kind::kGram, gram, {}});
  for (Cond& item : joined.items) all.push_back(std::move(item));
  if (!dense.empty()) {
    Cond runs = Join(Kind::kAnd, std::move(dense));
    if (runs.kind != Kind::kTrue) all.push_back(Dense(std::move(runs)));
  }
  if (all.empty()) return Constant(identity == Kind::kTrue);
  // A dense condition alone has nothing to be taken from (and a term never
  // leaves one so): admitting every file is weaker, so still implied.
  if (all.size() == 1) return all.front().kind == Kind::kDense ? Constant(true) : std::move(all.front());
  joined.items = std::move(all);
  return joined;
}

Cond Join(Kind kind, Cond left, Cond right) {
  std::vector<Cond> items;
  items.push_back(std::move(left));
  items.push_back(std::move(right));
  return Join(kind, std::move(items));
}

Cond GramsCond(const std::vector<GramId>& ids) {
  std::vector<Cond> grams;
  for (GramId gram : ids) grams.push_back(Cond{Kind::kGram, gram, {}});
  return Join(Kind::kAnd, std::move(grams));
}

// A term is true when it has a hit, and every hit holds the literal runs.
// The empty term has none.
Cond TermCond(const std::string& term) {
  if (term.empty()) return Constant(false);
  Cond fourGrams = GramsCond(TermFourGrams(term));
  Cond grams = GramsCond(TermGrams(term));
  // A run of four holds trigrams, so the dense condition always has
  // trigrams beside it.
  if (fourGrams.kind == Kind::kTrue) return grams;
  return Join(Kind::kAnd, std::move(grams), Dense(std::move(fourGrams)));
}

bool IsGroup(const Cond& cond) { return cond.kind == Kind::kAnd || cond.kind == Kind::kOr; }

// Groups below the depth limit admit every file: weaker, so still implied.
// An AND with a dense condition renders as two levels, the condition's
// runs one below them.
Cond Limit(Cond cond, int depth) {
  if (!IsGroup(cond) && cond.kind != Kind::kDense) return cond;
  if (depth >= kMaxMatchDepth) return Constant(true);
  if (cond.kind == Kind::kDense) {
    Cond runs = Limit(std::move(cond.items.front()), depth + 1);
    if (runs.kind == Kind::kTrue) return runs;
    cond.items.front() = std::move(runs);
    return cond;
  }
  const bool dense = HoldsDense(cond);
  std::vector<Cond> items;
  for (Cond& item : cond.items) items.push_back(Limit(std::move(item), depth + (dense ? 2 : 1)));
  return Join(cond.kind, std::move(items));
}

void Render(const Cond& cond, std::string& out);

void RenderItem(const Cond& item, std::string& out) {
  if (IsGroup(item)) out += '(';
  Render(item, out);
  if (IsGroup(item)) out += ')';
}

void Render(const Cond& cond, std::string& out) {
  if (cond.kind == Kind::kGram) {
    out += QuoteMatchString(GramText(cond.gram));
    return;
  }
  const char* separator = cond.kind == Kind::kAnd ? " AND " : " OR ";
  const bool dense = HoldsDense(cond);
  // FTS5 has no NOT of one operand ("a NOT b" is a without b), so an AND
  // with a dense condition takes away the files that hold the mark but not
  // the runs of four: (rest) NOT ("4g" NOT (runs)).
  if (dense) out += '(';
  for (size_t i = 0; i + (dense ? 1 : 0) < cond.items.size(); ++i) {
    if (i > 0) out += separator;
    RenderItem(cond.items[i], out);
  }
  if (!dense) return;
  out += ") NOT (" + QuoteMatchString(GramText(kDenseMark)) + " NOT ";
  RenderItem(cond.items.back().items.front(), out);
  out += ')';
}

struct Value {
  Cond pos;  // implied when the value is an array
  Cond neg;  // implied when it is Empty
};

// What popping an empty stack gives: Empty.
Value EmptyValue() { return {Constant(false), Constant(true)}; }

}  // namespace

std::string QuoteMatchString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

Prefilter PrefilterFromCode(const TSegment& code) {
  std::optional<Value> top;
  try {
    top = ReadCode<Value>(
        code,
        // A term that is not found implies nothing about the trigrams.
        [](const std::string& text) { return Value{TermCond(text), Constant(true)}; },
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
  Cond cond = Limit(std::move(top->pos), 0);
  switch (cond.kind) {
    case Kind::kTrue:
      return {};
    case Kind::kFalse:
      return {Prefilter::Kind::kNoFile, {}};
    default:
      break;
  }
  Prefilter prefilter{Prefilter::Kind::kMatch, {}};
  Render(cond, prefilter.match);
  return prefilter;
}

}  // namespace vyn::index
