// Template code read as the executer reads it, by code that computes
// something other than hit positions from it (the answer-only run, the
// index's prefilter): a stack of values of the caller's type.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "compiler/VYNYParser.h"
#include "engine/VYNBaseRefine.h"

namespace vyn {

// Runs code over values of type Value: term(text) gives the value of an
// rcWord (the empty text when the code ends right after it), binary(op,
// left, right) that of rcAnd, rcOr and rcNear, negation(operand) that of
// rcNot, and empty() what an operator takes from an empty stack; unknown
// operation codes are skipped. Answers the last value pushed, or nothing
// when none is left. Raises what the executer raises for a cell that does
// not convert.
template <typename Value, typename Term, typename Binary, typename Negation, typename Empty>
std::optional<Value> ReadCode(const TSegment& code, Term term, Binary binary, Negation negation, Empty empty) {
  std::vector<Value> stack;
  auto pop = [&stack, &empty]() -> Value {
    if (stack.empty()) return empty();
    Value top = std::move(stack.back());
    stack.pop_back();
    return top;
  };
  for (int32_t index = 0; index < code.Count(); ++index) {
    Variant cell;
    code.GetCode(index, cell);
    // ORDER REFINE CODE
    switch (const int32_t op = cell.AsInteger()) {
      case rcWord: {
        Variant text;
        code.GetCode(++index, text);
        stack.push_back(term(text.AsString()));
        break;
      }
      case rcAnd:
      case rcOr:
      case rcNear: {
        Value right = pop();
        Value left = pop();
        stack.push_back(binary(static_cast<TVYNRefineCommand>(op), std::move(left), std::move(right)));
        break;
      }
      case rcNot:
        stack.push_back(negation(pop()));
        break;
      default:
        break;
    }
  }
  if (stack.empty()) return std::nullopt;
  return std::move(stack.back());
}

}  // namespace vyn
