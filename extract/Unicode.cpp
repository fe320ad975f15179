// UTF-16 and UTF-32 text with a byte-order mark, as UTF-8: the one
// transcoder, run in the search's own process (a bounded loop over bytes).
#include <algorithm>
#include <string>

#include "extract/Extractor.h"

namespace vyn::extract {

void AppendUtf8(std::string& text, uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | code >> 18);
    text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string TranscodeUnicode(std::string_view bytes) {
  int unit = 2;
  bool big = false;
  size_t at = 2;
  if (bytes.substr(0, 4) == std::string_view("\xff\xfe\x00\x00", 4)) {
    unit = 4, at = 4;
  } else if (bytes.substr(0, 4) == std::string_view("\x00\x00\xfe\xff", 4)) {
    unit = 4, big = true, at = 4;
  } else if (bytes.substr(0, 2) == "\xfe\xff") {
    big = true;
  } else if (bytes.substr(0, 2) != "\xff\xfe") {
    at = 0;
  }
  auto read = [&](size_t offset) -> uint32_t {
    uint32_t value = 0;
    for (int i = 0; i < unit; ++i) {
      const uint32_t byte = static_cast<uint8_t>(bytes[offset + static_cast<size_t>(big ? i : unit - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  };
  std::string text;
  text.reserve(std::min(bytes.size(), static_cast<size_t>(kMaxPartText)));
  while (at + static_cast<size_t>(unit) <= bytes.size()) {
    uint32_t code = read(at);
    at += static_cast<size_t>(unit);
    if (unit == 2 && code >= 0xD800 && code < 0xDC00) {
      const uint32_t low = at + 2 <= bytes.size() ? read(at) : 0;
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      } else {
        code = 0xFFFD;
      }
    } else if ((code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
      code = 0xFFFD;
    }
    if (static_cast<int64_t>(text.size()) + 4 > kMaxPartText) {
      throw Failure("its text is larger than " + std::to_string(kMaxPartText >> 20) + " MiB");
    }
    AppendUtf8(text, code);
  }
  // A unit cut short at the end is no character.
  if (at < bytes.size()) text += "\xef\xbf\xbd";
  return text;
}

}  // namespace vyn::extract
