// Template code to the prefilter's MATCH expression. Each stack value
// carries two conditions on a file's trigrams: what the value being true
// implies (pos) and what its being false implies (neg); NOT swaps them.
#include "components/IndexQuery.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "components/IndexGrams.h"
#include "engine/VYNBaseRefine.h"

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
  std::vector<Value> stack;
  auto pop = [&stack] {
    if (stack.empty()) return EmptyValue();
    Value top = std::move(stack.back());
    stack.pop_back();
    return top;
  };
  try {
    for (int32_t index = 0; index < code.Count(); ++index) {
      Variant cell;
      code.GetCode(index, cell);
      // ORDER REFINE CODE
      switch (cell.AsInteger()) {
        case rcWord: {
          // An rcWord in the last cell finds no text cell: the empty term.
          Variant text;
          code.GetCode(++index, text);
          // A term that is not found implies nothing about the trigrams.
          stack.push_back({TermCond(text.AsString()), Constant(true)});
          break;
        }
        case rcAnd: {
          Value right = pop(), left = pop();
          stack.push_back({Join(Kind::kAnd, std::move(left.pos), std::move(right.pos)),
                           Join(Kind::kOr, std::move(left.neg), std::move(right.neg))});
          break;
        }
        case rcOr: {
          Value right = pop(), left = pop();
          stack.push_back({Join(Kind::kOr, std::move(left.pos), std::move(right.pos)),
                           Join(Kind::kAnd, std::move(left.neg), std::move(right.neg))});
          break;
        }
        case rcNear: {
          // True only with both operands true; false also when they are
          // merely far apart, which implies nothing.
          Value right = pop(), left = pop();
          stack.push_back({Join(Kind::kAnd, std::move(left.pos), std::move(right.pos)), Constant(true)});
          break;
        }
        case rcNot: {
          Value operand = pop();
          stack.push_back({std::move(operand.neg), std::move(operand.pos)});
          break;
        }
        default:
          break;
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  if (stack.empty()) return {Prefilter::Kind::kNoFile, {}};
  Cond cond = Limit(std::move(stack.back().pos), 0);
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
