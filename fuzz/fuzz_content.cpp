// The answer-only run of template code (what the file search's content
// check uses) against the executer's full run, on code cells, a subject and
// options (either text encoding) from the input: the answers must be equal,
// over the span and over a stream read through a window, and code on which
// the executer raises never matches. For code without NOT an open-end match
// over a prefix of the subject is a match over the whole.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/ContentMatch.h"
#include "engine/VYNBaseRefine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzCode.h"
#include "platform/Exceptions.h"
#include "tests/support/PlainStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn;
  fuzz::CodeInput input;
  fuzz::ReadCodeInput(data, size, input);
  if (!fuzz::WithinBounds(input.code, static_cast<int64_t>(input.subject.size()))) return 0;

  const bool want = fuzz::ExecuterMatches(input);

  const scan::ContentProgram program(input.code);
  scan::ContentOptions options;
  options.matchCase = input.matchCase;
  options.wholeWordsOnly = input.wholeWords;
  options.nearestLength = input.nearest;
  options.textEncoding = input.encoding;
  scan::Pump pump;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.subject.data());
  const auto length = static_cast<int64_t>(input.subject.size());
  const bool got = program.Matches(bytes, length, options, pump);
  FUZZ_CHECK(got == want);
  if (program.NeverMatches()) FUZZ_CHECK(!want);

  testing::PlainStream stream(input.subject);
  FUZZ_CHECK(program.Matches(stream, options, pump) == want);

  // Any cell that would run as rcNot where an operation code stands.
  bool holdsNot = false;
  for (int32_t i = 0; i < input.code.Count() && !holdsNot; ++i) {
    try {
      holdsNot = input.code.Cell(i).AsInteger() == rcNot;
    } catch (const EVariantError&) {
    }
  }
  if (!holdsNot) {
    scan::ContentOptions open = options;
    open.openEnd = true;
    // Every prefix of a short subject, some four dozen of a long one.
    const int64_t step = std::max<int64_t>(1, length / 48);
    for (int64_t prefix = length; prefix >= 0; prefix -= step) {
      if (program.Matches(bytes, prefix, open, pump)) FUZZ_CHECK(want);
    }
  }
  return 0;
}
