// Template code to the prefilter's MATCH expression. Each stack value
// carries two conditions on a file's trigrams: what the value being true
// implies (pos) and what its being false implies (neg); NOT swaps them.
#include "components/IndexQuery.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "components/IndexGrams.h"
#include "engine/CodeReader.h"

namespace vyn::index {
namespace {

struct Cond {
  enum class Kind : uint8_t { kTrue, kFalse, kGram, kAnd, kOr };
  Kind kind = Kind::kTrue;
  GramId gram = 0;
  std::vector<Cond> items;  // kAnd, kOr: at least two
};

using Kind = Cond::Kind;

Cond Constant(bool value) { return Cond{value ? Kind::kTrue : Kind::kFalse, 0, {}}; }

// items joined by kind (kAnd or kOr): nested joins of the same kind
// flattened, the identity dropped, the absorbing constant taken, repeated
// trigrams kept once.
Cond Join(Kind kind, std::vector<Cond> items) {
  const Kind identity = kind == Kind::kAnd ? Kind::kTrue : Kind::kFalse;
  const Kind absorbing = kind == Kind::kAnd ? Kind::kFalse : Kind::kTrue;
  Cond joined{kind, 0, {}};
  std::vector<GramId> grams;
  for (Cond& item : items) {
    if (item.kind == absorbing) return item;
    if (item.kind == identity) continue;
    if (item.kind == kind) {
      for (Cond& inner : item.items) {
        if (inner.kind == Kind::kGram) {
          grams.push_back(inner.gram);
        } else {
          joined.items.push_back(std::move(inner));
        }
      }
    } else if (item.kind == Kind::kGram) {
      grams.push_back(item.gram);
    } else {
      joined.items.push_back(std::move(item));
    }
  }
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  std::vector<Cond> all;
  all.reserve(grams.size() + joined.items.size());
  for (GramId gram : grams) all.push_back(Cond{Kind::kGram, gram, {}});
  for (Cond& item : joined.items) all.push_back(std::move(item));
  if (all.empty()) return Constant(identity == Kind::kTrue);
  if (all.size() == 1) return std::move(all.front());
  joined.items = std::move(all);
  return joined;
}

Cond Join(Kind kind, Cond left, Cond right) {
  std::vector<Cond> items;
  items.push_back(std::move(left));
  items.push_back(std::move(right));
  return Join(kind, std::move(items));
}

// A term is true when it has a hit, and every hit holds the literal runs.
// The empty term has none.
Cond TermCond(const std::string& term) {
  if (term.empty()) return Constant(false);
  std::vector<Cond> grams;
  for (GramId gram : TermGrams(term)) grams.push_back(Cond{Kind::kGram, gram, {}});
  return Join(Kind::kAnd, std::move(grams));
}

// Groups below the depth limit admit every file: weaker, so still implied.
Cond Limit(Cond cond, int depth) {
  if (cond.kind != Kind::kAnd && cond.kind != Kind::kOr) return cond;
  if (depth >= kMaxMatchDepth) return Constant(true);
  std::vector<Cond> items;
  for (Cond& item : cond.items) items.push_back(Limit(std::move(item), depth + 1));
  return Join(cond.kind, std::move(items));
}

void Render(const Cond& cond, std::string& out) {
  if (cond.kind == Kind::kGram) {
    out += QuoteMatchString(GramText(cond.gram));
    return;
  }
  const char* separator = cond.kind == Kind::kAnd ? " AND " : " OR ";
  for (size_t i = 0; i < cond.items.size(); ++i) {
    if (i > 0) out += separator;
    const Cond& item = cond.items[i];
    const bool group = item.kind == Kind::kAnd || item.kind == Kind::kOr;
    if (group) out += '(';
    Render(item, out);
    if (group) out += ')';
  }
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
