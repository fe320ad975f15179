// The text encodings that templates and subjects are read in, shared by the
// template lexer and the matching engine (whose VYNStrSupp offers it).
#pragma once

#include <cstdint>

namespace vyn {

// How templates and subjects are read as text: as bytes of the 8-bit code
// page (the default), or as UTF-8, where a character is a well-formed
// sequence or a stray byte, letters of every script make words and ignoring
// case compares by Unicode case folding.
// ORDER TVYNQTextEncoding
enum TVYNQTextEncoding : uint8_t { teCodePage, teUTF8 };

}  // namespace vyn
