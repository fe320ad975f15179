// The byte helpers under the matching engine: the separator test that
// defines word boundaries, upper-casing of bytes and strings, the text search
// in a stream that terms are found with, two path and string utilities, and
// (from the compiler) the text encodings that templates and subjects are read
// in; the functions here know the 8-bit code page alone.
#pragma once

#include <cstdint>
#include <string>

#include "compiler/TextEncoding.h"
#include "platform/Streams.h"

namespace vyn {

// True when text is empty or holds only spaces (32); a tab is not a space here.
bool VYNQEmpty(const std::string& text);

// Returns path followed by the path delimiter '/', unless path is not empty
// in the sense of VYNQEmpty and already ends with one.
std::string VYNQSlashAdd(const std::string& path);

// True for the separator bytes: controls, blank, the punctuation
// !"#$%&'()*+,-./ :;<=>?@ [\]^ ` {|} and byte 166. Every other byte
// (digits, letters, '_', '~', 127 and the rest of 128..255) is a word byte.
bool VYNQIsSpace(unsigned char byte);

// Returns byte with a..z mapped to A..Z; every other byte, accented letters
// included, unchanged.
unsigned char VYNQUpperChar(unsigned char byte);

// Returns text upper-cased through the ANSI case table in use (Windows-1252
// by default, so accented letters map too), cut at its first 0 byte.
std::string VYNQWUpperCase(const std::string& text);

// Searches text from the stream's position and returns the stream offset of
// its first occurrence, or -1. With matchCase false the stream's a..z are
// compared as A..Z (text itself is taken as given, so it must already be in
// upper case). With crossSeparators false only an occurrence that lies
// wholly before the first separator at or after the start is found. The
// text "\x01" finds the first separator instead. Found: the stream is left at
// the occurrence; not found: at its end, or just after the separator that
// stopped the search; an empty text leaves it untouched and is not found.
// Only the first 2^31 - 1 bytes of a stream are searched. Processes pending
// messages at least once per call and once every 64 KiB scanned.
int32_t VYNQFindInStream(TStream& stream, const std::string& text, bool matchCase,
                         bool crossSeparators);

// Returns the 1-based index of the first occurrence of sub in text that
// begins at or after offset (1-based; below 1 counts as 1), or 0. Exact
// comparison; an empty sub or text gives 0.
int32_t VYNQPosEx(const std::string& sub, const std::string& text, int32_t offset);

}  // namespace vyn
