// Names shown on a terminal: the control characters a terminal acts on are
// escaped, everything else stays byte for byte.
#include "print/Names.h"

#include <gtest/gtest.h>

#include <string>

namespace vyn::print {
namespace {

TEST(NamesTest, ControlCharactersAreEscaped) {
  const struct {
    std::string name, shown;
  } rows[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},  // UTF-8 text stays
      {"\x1B]0;pwned\x07", "\\e]0;pwned\\x07"},
      {"\x1B[2J", "\\e[2J"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7F", "del\\x7f"},
      // The C1 controls as UTF-8 (CSI is U+009B); a lone 0xC2 or 0x9B stays.
      {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},
      {"\xC2\xA0nbsp \x9B lone \xC2", "\xC2\xA0nbsp \x9B lone \xC2"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TerminalName(row.name), row.shown) << row.name;
    EXPECT_EQ(NeedsEscape(row.name), row.name != row.shown) << row.name;
  }
}

}  // namespace
}  // namespace vyn::print
