// Runs template code cells and a subject, both taken from the input, through
// the executer with MatchCase, WholeWordsOnly and NearestLength chosen from
// the input. The run over the text (a viewed memory stream) and over a
// stream without a view must agree with each other and with the plain stack
// machine of the tests' reference: the answer, the top of the stack, every
// term's hits and the stream's final position, or the same conversion error.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"
#include "tests/support/PlainStream.h"
#include "tests/support/Reference.h"

namespace {

using namespace vyn;

constexpr int kMaxCells = 48;
constexpr size_t kMaxTermLength = 16;
constexpr size_t kMaxSubject = 512;
// NEAR yields all pairs, so nested NEARs multiply: inputs whose position
// arrays could outgrow these bounds are skipped, not run.
constexpr int64_t kMaxElements = int64_t{1} << 18;
constexpr int64_t kMaxPairChecks = int64_t{1} << 20;
// Steps of the reference's backtracking wildcard matcher per term.
constexpr int64_t kReferenceBudget = 200000;

// A code cell of a kind the input picks: mostly operation codes and term
// texts, sometimes the other kinds a segment can hold.
Variant MakeCell(FuzzedDataProvider& input) {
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

// Whether every position array of the run stays within the bounds above,
// taking each term to hit at every byte.
bool WithinBounds(const TSegment& code, int64_t subjectSize) {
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

struct Outcome {
  bool raised = false;
  bool matched = false;
  Variant top;
  TVYNRefineDetail details;
  int64_t finalPosition = -1;
};

template <typename RunCode>
Outcome Run(const TSegment& code, bool matchCase, bool wholeWords, int32_t nearest, RunCode run) {
  TVYNRefineExecuter executer;
  executer.MatchCase = matchCase;
  executer.WholeWordsOnly = wholeWords;
  executer.NearestLength = nearest;
  Outcome outcome;
  try {
    outcome.matched = run(executer);
  } catch (const EVariantError&) {
    outcome.raised = true;
    return outcome;
  }
  if (executer.Stack.Count() > 0) outcome.top = executer.Stack.Cell(executer.Stack.Count() - 1);
  outcome.details = executer.Details;
  FUZZ_CHECK(executer.Stream == nullptr);
  return outcome;
}

void CheckSame(const Outcome& a, const Outcome& b) {
  FUZZ_CHECK(a.raised == b.raised);
  if (a.raised) return;
  FUZZ_CHECK(a.matched == b.matched);
  FUZZ_CHECK(a.top == b.top);
  FUZZ_CHECK(a.details == b.details);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool matchCase = input.ConsumeBool();
  const bool wholeWords = input.ConsumeBool();
  int32_t nearest = 0;
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      nearest = input.ConsumeIntegralInRange<int32_t>(-2, 8);
      break;
    case 1:
      nearest = 50;
      break;
    default:
      nearest = input.ConsumeIntegral<int32_t>();
      break;
  }
  TSegment code;
  const int cells = input.ConsumeIntegralInRange<int>(0, kMaxCells);
  for (int i = 0; i < cells && input.remaining_bytes() > 0; ++i) code.AddCode(MakeCell(input));
  std::string subject = input.ConsumeRemainingBytesAsString();
  if (subject.size() > kMaxSubject) subject.resize(kMaxSubject);
  if (!WithinBounds(code, static_cast<int64_t>(subject.size()))) return 0;

  const Outcome viewed = Run(code, matchCase, wholeWords, nearest, [&](TVYNRefineExecuter& executer) {
    return executer.ExecuteCode(code, subject);
  });
  testing::PlainStream plain(subject);
  Outcome buffered = Run(code, matchCase, wholeWords, nearest, [&](TVYNRefineExecuter& executer) {
    return executer.ExecuteCodeByStream(code, plain);
  });
  buffered.finalPosition = plain.Position();
  CheckSame(viewed, buffered);

  testing::PlainStream expectedStream(subject);
  reference::CodeRun want;
  try {
    want = reference::Execute(code, expectedStream, matchCase, wholeWords, nearest, kReferenceBudget);
  } catch (const EVariantError&) {
    FUZZ_CHECK(buffered.raised);
    return 0;
  } catch (const reference::BudgetExceeded&) {
    return 0;
  }
  FUZZ_CHECK(!buffered.raised);
  FUZZ_CHECK(buffered.matched == want.matched);
  FUZZ_CHECK(buffered.top == want.top);
  FUZZ_CHECK(buffered.details.size() == want.terms.size());
  for (size_t i = 0; i < want.terms.size(); ++i) {
    const TVYNRefineDetailItem& item = buffered.details[i];
    FUZZ_CHECK(item.Term == want.terms[i].term);
    FUZZ_CHECK(item.Positions.size() == want.terms[i].hits.size());
    for (size_t j = 0; j < item.Positions.size(); ++j) {
      FUZZ_CHECK(item.Positions[j].Position == want.terms[i].hits[j].position);
      FUZZ_CHECK(item.Positions[j].FoundText == want.terms[i].hits[j].found);
    }
  }
  FUZZ_CHECK(buffered.finalPosition == want.finalPosition);
  return 0;
}
