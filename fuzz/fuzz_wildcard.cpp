// A wildcard term and a subject, both from the input, through the wildcard
// processor, compared with the tests' plain backtracking matcher: the
// answer, the found text and the stream's final position, on a viewed
// memory stream and on a stream without a view. Half of the inputs run one
// matcher step (InternalFindWildcard) from a token, position and flags the
// input picks instead of the whole search. An input byte picks UTF-8
// instead: then every hit of the term, as the executer finds them, against
// the reference's matcher over characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/VYNBaseRefine.h"
#include "engine/VYNWildcardUnit.h"
#include "fuzz/FuzzCheck.h"
#include "platform/Streams.h"
#include "tests/support/PlainStream.h"
#include "tests/support/Reference.h"

namespace {

using namespace vyn;

constexpr size_t kMaxTermLength = 24;
constexpr size_t kMaxSubject = 1024;
// Plain backtracking is exponential in the stars: beyond this many steps
// the comparison is skipped (the processor still runs, under the timeout).
constexpr int64_t kReferenceBudget = 300000;

void Fill(TMemoryStream& stream, const std::string& bytes) {
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

bool SameTokens(const TVYNWCTemplateTokens& a, const TVYNWCTemplateTokens& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Text != b[i].Text || a[i].TokenType != b[i].TokenType) return false;
  }
  return true;
}

void CheckFind(const std::string& term, const std::string& subject, int64_t start, bool matchCase,
               bool wholeWords) {
  int64_t want = 0;
  std::string wantFound;
  int64_t wantPosition = 0;
  bool compare = true;
  try {
    TMemoryStream expected;
    Fill(expected, subject);
    expected.SetPosition(start);
    want = reference::Wildcard(matchCase, kReferenceBudget).Find(term, expected, wantFound, wholeWords);
    wantPosition = expected.Position();
  } catch (const reference::BudgetExceeded&) {
    compare = false;
  }
  for (bool viewed : {true, false}) {
    TMemoryStream memory;
    Fill(memory, subject);
    testing::PlainStream plain(subject);
    TStream& stream = viewed ? static_cast<TStream&>(memory) : plain;
    stream.SetPosition(start);
    TVYNWildcardProcessor processor;
    processor.SetMatchCase(matchCase);
    std::string found;
    const int32_t got = processor.FindWildcard(term, stream, found, wholeWords);
    if (!compare) continue;
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(found == wantFound);
    FUZZ_CHECK(stream.Position() == wantPosition);
  }
}

void CheckStep(const std::string& term, const std::string& subject, int64_t start, bool matchCase,
               bool wholeWords, FuzzedDataProvider& input) {
  const TVYNWCTemplateTokens tokens = TVYNWildcardProcessor::SplitTerm(term, wholeWords);
  FUZZ_CHECK(SameTokens(tokens, reference::SplitTerm(term, wholeWords)));
  if (tokens.empty()) return;
  const auto index = input.ConsumeIntegralInRange<int32_t>(1, static_cast<int32_t>(tokens.size()));
  const bool scan = input.ConsumeBool();
  const bool cross = input.ConsumeBool();
  int64_t want = 0;
  int64_t wantEnd = 0;
  try {
    TMemoryStream expected;
    Fill(expected, subject);
    expected.SetPosition(start);
    want = reference::Wildcard(matchCase, kReferenceBudget)
               .Step(expected, tokens, static_cast<size_t>(index), wantEnd, scan, cross);
  } catch (const reference::BudgetExceeded&) {
    return;
  }
  TMemoryStream stream;
  Fill(stream, subject);
  stream.SetPosition(start);
  TVYNWildcardProcessor processor;
  processor.SetMatchCase(matchCase);
  int32_t end = -1;
  FUZZ_CHECK(processor.InternalFindWildcard(stream, tokens, index, end, scan, cross) == want);
  if (want >= 0) FUZZ_CHECK(end == wantEnd);
}

void CheckUtf8(const std::string& term, const std::string& subject, bool matchCase, bool wholeWords) {
  std::vector<reference::Hit> want;
  try {
    want = reference::utf8::Matcher(subject, matchCase, wholeWords, kReferenceBudget).Hits(term);
  } catch (const reference::BudgetExceeded&) {
    return;
  }
  TSegment code;
  code.AddCode(Variant::FromByte(rcWord));
  code.AddCode(Variant(term));
  for (bool viewed : {true, false}) {
    TMemoryStream memory;
    Fill(memory, subject);
    testing::PlainStream plain(subject);
    TVYNRefineExecuter executer;
    executer.MatchCase = matchCase;
    executer.WholeWordsOnly = wholeWords;
    executer.TextEncoding = teUTF8;
    executer.ExecuteCodeByStream(code, viewed ? static_cast<TStream&>(memory) : plain);
    const auto& got = executer.Details[0].Positions;
    FUZZ_CHECK(got.size() == want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      FUZZ_CHECK(got[i].Position == want[i].position);
      FUZZ_CHECK(got[i].FoundText == want[i].found);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool step = input.ConsumeBool();
  const bool matchCase = input.ConsumeBool();
  const bool wholeWords = input.ConsumeBool();
  const bool utf8 = input.ConsumeBool();
  const auto startPick = input.ConsumeIntegral<uint16_t>();
  std::string term = input.ConsumeRandomLengthString(kMaxTermLength);
  // A term the executer hands to the processor holds a wildcard.
  if (term.find_first_of("*?") == std::string::npos) term += '*';
  std::string subject = input.ConsumeRandomLengthString(kMaxSubject);
  // Mostly from the start, else from anywhere up to one past the end.
  const int64_t start =
      startPick % 3 == 0 ? 0 : static_cast<int64_t>(startPick % (subject.size() + 2));
  if (utf8) {
    CheckUtf8(term, subject, matchCase, wholeWords);
  } else if (step) {
    CheckStep(term, subject, std::min<int64_t>(start, static_cast<int64_t>(subject.size())),
              matchCase, wholeWords, input);
  } else {
    CheckFind(term, subject, start, matchCase, wholeWords);
  }
  return 0;
}
