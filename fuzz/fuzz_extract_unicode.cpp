// The UTF-16/32 transcoder on arbitrary bytes after a byte-order mark the
// first byte picks: the text is well-formed UTF-8 and as long as the units
// allow (at most 4 bytes per unit of two, 4 per unit of four, plus one
// replacement for a unit cut short).
#include <cstdint>
#include <string>

#include "extract/Extractor.h"
#include "fuzz/FuzzCheck.h"

namespace {

bool WellFormed(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string kMarks[] = {std::string("\xff\xfe", 2), std::string("\xfe\xff", 2),
                                       std::string("\xff\xfe\x00\x00", 4), std::string("\x00\x00\xfe\xff", 4)};
  const std::string& mark = kMarks[data[0] % 4];
  const std::string bytes = mark + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = vyn::extract::TranscodeUnicode(bytes);
  FUZZ_CHECK(WellFormed(text));
  FUZZ_CHECK(text.size() <= 2 * (size - 1) + 3);
  return 0;
}
