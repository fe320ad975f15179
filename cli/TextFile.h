// Small text files the command reads whole before it starts (template
// files given with -f, the configuration file): through the one file
// reader, bounded, and split into lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyn::cli {

// The most bytes such a file may hold; a larger one is refused with its
// own message.
inline constexpr int64_t kMaxTextFileBytes = int64_t{16} << 20;

// Reads the file at path ("-": standard input) whole into text; false with
// reason (the system's, or "file too large (limit is 16 MiB)") when it
// cannot be read.
bool ReadTextFile(const std::string& path, std::string& text, std::string& reason);

// The lines of text without their line ends (LF or CRLF); a last line
// without one counts, an empty text has none.
std::vector<std::string> TextLines(const std::string& text);

}  // namespace vyn::cli
