// Template code written as a list: [0,"A",0,"B",1]. Numbers are 8-bit
// opcode cells, quoted texts are string cells.
#pragma once

#include <stdexcept>
#include <string>

#include "compiler/VYNYParser.h"

namespace vyn::test {

inline void ParseCode(const std::string& text, TSegment& code) {
  size_t pos = text.find('[');
  if (pos == std::string::npos) throw std::runtime_error("no code list: " + text);
  ++pos;
  while (pos < text.size() && text[pos] != ']') {
    const char c = text[pos];
    if (c == ',' || c == ' ') {
      ++pos;
    } else if (c == '"') {
      const size_t close = text.find('"', pos + 1);
      code.AddCode(Variant(text.substr(pos + 1, close - pos - 1)));
      pos = close + 1;
    } else {
      size_t end = pos;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end == pos) throw std::runtime_error("bad cell in " + text);
      code.AddCode(Variant::FromByte(static_cast<uint8_t>(std::stoi(text.substr(pos, end - pos)))));
      pos = end;
    }
  }
}

}  // namespace vyn::test
