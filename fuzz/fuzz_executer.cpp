// Runs template code cells and a subject, both taken from the input, through
// the executer with MatchCase, WholeWordsOnly, NearestLength and the text
// encoding chosen from the input. The run over the text (a viewed memory
// stream) and over a stream without a view must agree with each other and
// with the plain stack machine of the tests' reference: the answer, the top
// of the stack, every term's hits and (in the 8-bit mode) the stream's final
// position, or the same conversion error.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/VYNBaseRefine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzCode.h"
#include "platform/Exceptions.h"
#include "tests/support/PlainStream.h"
#include "tests/support/Reference.h"

namespace {

using namespace vyn;

// Steps of the reference's backtracking wildcard matcher per term.
constexpr int64_t kReferenceBudget = 200000;

struct Outcome {
  bool raised = false;
  bool matched = false;
  Variant top;
  TVYNRefineDetail details;
  int64_t finalPosition = -1;
};

template <typename RunCode>
Outcome Run(const fuzz::CodeInput& input, RunCode run) {
  TVYNRefineExecuter executer;
  fuzz::Configure(executer, input);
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
  fuzz::CodeInput input;
  fuzz::ReadCodeInput(data, size, input);
  const TSegment& code = input.code;
  const std::string& subject = input.subject;
  const bool matchCase = input.matchCase;
  const bool wholeWords = input.wholeWords;
  const int32_t nearest = input.nearest;
  if (!fuzz::WithinBounds(code, static_cast<int64_t>(subject.size()))) return 0;

  const Outcome viewed = Run(input, [&](TVYNRefineExecuter& executer) {
    return executer.ExecuteCode(code, subject);
  });
  testing::PlainStream plain(subject);
  Outcome buffered = Run(input, [&](TVYNRefineExecuter& executer) {
    return executer.ExecuteCodeByStream(code, plain);
  });
  buffered.finalPosition = plain.Position();
  CheckSame(viewed, buffered);

  const bool utf8 = input.encoding == teUTF8;
  testing::PlainStream expectedStream(subject);
  reference::CodeRun want;
  try {
    want = utf8 ? reference::utf8::Execute(code, subject, matchCase, wholeWords, nearest, kReferenceBudget)
                : reference::Execute(code, expectedStream, matchCase, wholeWords, nearest, kReferenceBudget);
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
  // Where a UTF-8 run leaves the stream is not part of its contract.
  if (!utf8) FUZZ_CHECK(buffered.finalPosition == want.finalPosition);
  return 0;
}
