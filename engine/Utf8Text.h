// UTF-8 text as the engine reads it: characters (well-formed sequences, or
// single bytes that belong to none), which of them are word characters,
// and the keys they are compared by when case is ignored. Classes and case
// come from utf8proc's tables (Unicode simple case folding), never from a
// table of our own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::utf8 {

// A character: a code point, or kStray + b for a byte b that is not part of
// a well-formed sequence. A stray byte is no letter and equals only itself.
using Char = uint32_t;
inline constexpr Char kStray = 0x110000;
inline constexpr bool IsStray(Char c) { return c >= kStray; }
inline constexpr bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Returns the length (1 to 4) of the well-formed sequence at data, of which
// n >= 1 bytes are available, or 0 when none starts there.
int SequenceLength(const uint8_t* data, int64_t n);

struct Decoded {
  Char c;
  int length;
};

// Returns the character at data (n >= 1 bytes available).
inline Decoded Decode(const uint8_t* data, int64_t n) {
  if (data[0] < 0x80) return {data[0], 1};
  int length = SequenceLength(data, n);
  if (length == 0) return {kStray + data[0], 1};
  Char c = data[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) c = (c << 6) | (data[i] & 0x3F);
  return {c, length};
}

// Whether a character starts at at, where before bytes can be read before
// it and after from it (0 at the end of the text, which is a boundary).
bool IsBoundary(const uint8_t* at, int64_t before, int64_t after);
// Returns the length of the character that ends just before at (before >= 1
// bytes readable before it, after from it).
int LengthBefore(const uint8_t* at, int64_t before, int64_t after);

// Returns how many of the last bytes of the n at data begin a well-formed
// sequence that the data cuts short (0 to 3): what a prefix of a longer
// text cannot yet tell apart.
int CutTail(const uint8_t* data, int64_t n);

// Appends the bytes of c.
void Append(Char c, std::string& out);
// Returns the number of bytes of c.
int EncodedLength(Char c);

// True for an ASCII word character of the UTF-8 mode: a letter, a digit or
// '_'. The rest of ASCII separates, '~' and DEL too, which the 8-bit
// mode's separator table leaves inside words.
inline constexpr bool IsAsciiWord(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True for a word character, as grep's and ripgrep's -w take them: an
// ASCII word character, or a letter, a mark, a decimal digit or a
// connector such as '_' (categories L*, M*, Nd, Pc). Other characters
// (other numbers such as ², symbols, punctuation, blanks) and stray bytes
// separate words.
bool IsWord(Char c);

// Returns the key of c: the ASCII upper case of its simple case folding, so
// that a..z become A..Z as in the 8-bit mode, É and é become é, and the
// Kelvin sign and ſ become K and S. A stray byte is its own key.
Char Key(Char c);

// Returns every character whose key is key, ascending; empty when key is
// not a key itself (a lower-case ASCII letter, or É).
std::vector<Char> KeyClass(Char key);

// Returns the columns a terminal gives c: 0 for a combining mark, 2 for a
// wide character, 1 for most; -1 for a stray byte, a control or a format
// character, which a terminal would not show as itself.
int DisplayWidth(Char c);

// Returns text with every character replaced by its key; stray bytes stay.
// Characters keep their boundaries: the result reads as the same sequence
// of (folded) characters.
std::string KeyText(std::string_view text);

}  // namespace vyn::utf8
