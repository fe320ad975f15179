// The answer-only run of template code (what the file search's content
// check uses) against the executer's full run, on code cells, a subject and
// options from the input: the answers must be equal, and code on which the
// executer raises never matches.
#include <cstdint>
#include <string>

#include "engine/ContentMatch.h"
#include "engine/VYNBaseRefine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzCode.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn;
  fuzz::CodeInput input;
  fuzz::ReadCodeInput(data, size, input);
  if (!fuzz::WithinBounds(input.code, static_cast<int64_t>(input.subject.size()))) return 0;

  bool want = false;
  try {
    TVYNRefineExecuter executer;
    executer.MatchCase = input.matchCase;
    executer.WholeWordsOnly = input.wholeWords;
    executer.NearestLength = input.nearest;
    want = executer.ExecuteCode(input.code, input.subject);
  } catch (const EVariantError&) {
    want = false;
  }

  const scan::ContentProgram program(input.code);
  scan::ContentOptions options;
  options.matchCase = input.matchCase;
  options.wholeWordsOnly = input.wholeWords;
  options.nearestLength = input.nearest;
  scan::Pump pump;
  const bool got = program.Matches(reinterpret_cast<const uint8_t*>(input.subject.data()),
                                   static_cast<int64_t>(input.subject.size()), options, pump);
  FUZZ_CHECK(got == want);
  if (program.NeverMatches()) FUZZ_CHECK(!want);
  return 0;
}
