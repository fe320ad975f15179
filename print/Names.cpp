// Escaping the control characters of names shown on a terminal.
#include "print/Names.h"

#include <cstdint>

namespace vyn::print {
namespace {

bool Control(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }
// The second byte of a C1 control's UTF-8 form, after 0xC2.
bool C1Tail(uint8_t byte) { return byte >= 0x80 && byte <= 0x9F; }

void Hex(uint8_t byte, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

bool NeedsEscape(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    if (Control(byte) || byte == '\\') return true;
    if (byte == 0xC2 && i + 1 < name.size() && C1Tail(static_cast<uint8_t>(name[i + 1]))) return true;
  }
  return false;
}

std::string TerminalName(std::string_view name) {
  if (!NeedsEscape(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    switch (byte) {
      case 0x1B:
        out += "\\e";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (Control(byte)) {
      Hex(byte, out);
    } else if (byte == 0xC2 && i + 1 < name.size() && C1Tail(static_cast<uint8_t>(name[i + 1]))) {
      Hex(byte, out);
      Hex(static_cast<uint8_t>(name[++i]), out);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace vyn::print
