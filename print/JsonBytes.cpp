// The JSON value of bytes and base64.
#include "print/JsonBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/Utf8Text.h"

namespace vyn::print {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes as the 8-bit mode's JSON has them: each byte the character of the
// same code, as UTF-8 for the JSON library.
std::string CodePageText(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return utf8;
}

// The reverse; false for a character above \u00ff.
bool CodePageBytes(const std::string& utf8, std::string& bytes) {
  bytes.clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      bytes.push_back(static_cast<char>(b));
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      auto next = static_cast<unsigned char>(utf8[++i]);
      bytes.push_back(static_cast<char>(((b & 0x03) << 6) | (next & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsWellFormedUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto size = static_cast<int64_t>(bytes.size());
  for (int64_t i = 0; i < size;) {
    const int length = utf8::SequenceLength(data + i, size - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) text.push_back(k <= n ? kBase64[(group >> (18 - 6 * k)) & 63] : '=');
  }
  return text;
}

bool FromBase64(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const char* digit = c == '\0' ? nullptr : std::strchr(kBase64, c);
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      if (digit == nullptr || padding > 0) return false;
      group = group << 6 | static_cast<uint32_t>(digit - kBase64);
    }
    for (int k = 0; k < 3 - padding; ++k) bytes.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
  }
  return true;
}

nlohmann::ordered_json JsonBytes(std::string_view bytes, TVYNQTextEncoding encoding) {
  if (encoding != teUTF8) return CodePageText(bytes);
  if (IsWellFormedUtf8(bytes)) return std::string(bytes);
  return nlohmann::ordered_json{{"bytes", Base64(bytes)}};
}

bool BytesFromJson(const nlohmann::json& value, TVYNQTextEncoding encoding, std::string& bytes,
                   std::string& reason) {
  if (encoding != teUTF8) {
    if (!value.is_string()) {
      reason = "expected a string";
      return false;
    }
    if (!CodePageBytes(value.get<std::string>(), bytes)) {
      reason = "a character above \\u00ff";
      return false;
    }
    return true;
  }
  if (value.is_string()) {
    // The JSON library has checked that the text is well-formed.
    bytes = value.get<std::string>();
    return true;
  }
  if (value.is_object() && value.size() == 1) {
    if (auto text = value.find("text"); text != value.end() && text->is_string()) {
      bytes = text->get<std::string>();
      return true;
    }
    if (auto base64 = value.find("bytes"); base64 != value.end() && base64->is_string()) {
      if (FromBase64(base64->get<std::string>(), bytes)) return true;
      reason = "\"bytes\" is not standard base64";
      return false;
    }
  }
  reason = "expected a string, {\"text\":...} or {\"bytes\":BASE64}";
  return false;
}

}  // namespace vyn::print
