// Template code and a subject read from a fuzz input, shared by the targets
// that run code: options, cells of every kind a segment can hold, and the
// bound that keeps NEAR's all-pairs results within memory.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/VYNYParser.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"

namespace vyn::fuzz {

inline constexpr int kMaxCells = 48;
inline constexpr size_t kMaxTermLength = 16;
inline constexpr size_t kMaxSubject = 512;
// NEAR yields all pairs, so nested NEARs multiply: inputs whose position
// arrays could outgrow these bounds are skipped, not run.
inline constexpr int64_t kMaxElements = int64_t{1} << 18;
inline constexpr int64_t kMaxPairChecks = int64_t{1} << 20;

struct CodeInput {
  bool matchCase = false;
  bool wholeWords = false;
  TVYNQTextEncoding encoding = teCodePage;
  int32_t nearest = 50;
  TSegment code;
  std::string subject;
};

// A code cell of a kind the input picks: mostly operation codes and term
// texts, sometimes the other kinds a segment can hold.
inline Variant MakeCell(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
    case 1:
    case 2:
      return Variant::FromByte(input.ConsumeIntegralInRange<uint8_t>(0, 4));
    case 3:
    case 4:
      return Variant(input.ConsumeRandomLengthString(kMaxTermLength));
    case 5:
      return Variant::FromByte(input.ConsumeIntegral<uint8_t>());
    case 6:
      return Variant::FromInteger(input.ConsumeIntegralInRange<int32_t>(-2, 6));
    case 7:
      return Variant::FromDouble(input.ConsumeFloatingPoint<double>());
    case 8:
      return Variant();
    default:
      return Variant(Variant::IntArray{input.ConsumeIntegral<int32_t>()});
  }
}

// Reads the options (the text encoding among them), the cells and the
// subject, in that order.
inline void ReadCodeInput(const uint8_t* data, size_t size, CodeInput& out) {
  FuzzedDataProvider input(data, size);
  out.matchCase = input.ConsumeBool();
  out.wholeWords = input.ConsumeBool();
  out.encoding = input.ConsumeBool() ? teUTF8 : teCodePage;
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      out.nearest = input.ConsumeIntegralInRange<int32_t>(-2, 8);
      break;
    case 1:
      out.nearest = 50;
      break;
    default:
      out.nearest = input.ConsumeIntegral<int32_t>();
      break;
  }
  const int cells = input.ConsumeIntegralInRange<int>(0, kMaxCells);
  for (int i = 0; i < cells && input.remaining_bytes() > 0; ++i) out.code.AddCode(MakeCell(input));
  out.subject = input.ConsumeRemainingBytesAsString();
  if (out.subject.size() > kMaxSubject) out.subject.resize(kMaxSubject);
}

// Whether every position array of the run stays within the bounds above,
// taking each term to hit at every byte.
inline bool WithinBounds(const TSegment& code, int64_t subjectSize) {
  std::vector<int64_t> stack;
  auto pop = [&stack] {
    if (stack.empty()) return int64_t{0};
    int64_t top = stack.back();
    stack.pop_back();
    return top;
  };
  for (int32_t i = 0; i < code.Count(); ++i) {
    int32_t op = 0;
    try {
      op = code.Cell(i).AsInteger();
    } catch (const EVariantError&) {
      return true;  // the run stops here
    }
    if (op == rcWord) {
      ++i;
      stack.push_back(subjectSize);
    } else if (op == rcAnd || op == rcOr) {
      stack.push_back(pop() + pop());
    } else if (op == rcNear) {
      const int64_t right = pop();
      const int64_t left = pop();
      if (right * left > kMaxPairChecks) return false;
      stack.push_back(2 * right * left);
    } else if (op == rcNot) {
      pop();
      stack.push_back(1);
    }
    if (!stack.empty() && stack.back() > kMaxElements) return false;
  }
  return true;
}

// Gives the executer the input's options.
inline void Configure(TVYNRefineExecuter& executer, const CodeInput& input) {
  executer.MatchCase = input.matchCase;
  executer.WholeWordsOnly = input.wholeWords;
  executer.NearestLength = input.nearest;
  executer.TextEncoding = input.encoding;
}

// The executer's answer for the input (false where it raises for a cell
// that does not convert).
inline bool ExecuterMatches(const CodeInput& input) {
  try {
    TVYNRefineExecuter executer;
    Configure(executer, input);
    return executer.ExecuteCode(input.code, input.subject);
  } catch (const EVariantError&) {
    return false;
  }
}

}  // namespace vyn::fuzz
