// Fuzz target: bytes as the text of an ignore file, followed by paths to ask
// about. Parsing never fails, and a rule set answers the same whether its
// patterns are indexed by byte (as a set padded with patterns that match
// none of the asked paths is) or tried in turn.
//
// Input: RULES '\0' PATHS, PATHS one per line; a path whose first byte is
// odd is asked as a directory, and that byte is not part of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "walk/ignore/Rules.h"
#include "fuzz/FuzzCheck.h"

using vyn::walk::IgnoreMatch;
using vyn::walk::IgnoreRules;

namespace {

// Enough patterns to have the set indexed; none of them matches a path
// that holds no '\x01'.
const std::string kPadding = [] {
  std::string padding;
  for (int i = 0; i < 8; ++i) {
    const std::string mark = "\x01" + std::to_string(i);
    padding += mark + "*\n*" + mark + "\n" + mark + "?*x\n[" + mark + "]*/" + mark + "\n";
  }
  return padding;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view rules = input.substr(0, split);
  const std::string_view paths = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const IgnoreRules plain = IgnoreRules::Parse(rules);
  // A byte order mark counts only at the very start.
  const std::string_view mark = "\xEF\xBB\xBF";
  const size_t bom = rules.substr(0, mark.size()) == mark ? mark.size() : 0;
  const IgnoreRules indexed =
      IgnoreRules::Parse(std::string(rules.substr(0, bom)) + kPadding + std::string(rules.substr(bom)));
  size_t start = 0;
  while (start < paths.size()) {
    size_t end = paths.find('\n', start);
    if (end == std::string_view::npos) end = paths.size();
    std::string_view line = paths.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) continue;
    const bool isDir = (static_cast<unsigned char>(line[0]) & 1) != 0;
    const std::string path(line.substr(1));
    if (path.find('\x01') != std::string::npos || path.front() == '/' || path.back() == '/') continue;
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if (name.empty()) continue;
    const IgnoreMatch answer = plain.Match(path, name, isDir);
    FUZZ_CHECK(answer == IgnoreMatch::kNone || answer == IgnoreMatch::kIgnored || answer == IgnoreMatch::kIncluded);
    FUZZ_CHECK(indexed.Match(path, name, isDir) == answer);
  }
  return 0;
}
