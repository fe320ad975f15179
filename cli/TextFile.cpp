// Reading a small text file whole, and its lines.
#include "cli/TextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/FileReader.h"

namespace vyn::cli {

bool ReadTextFile(const std::string& path, std::string& text, std::string& reason) {
  io::FileReader file;
  const int opened = path == "-" ? file.Adopt(::dup(STDIN_FILENO))
                                 : file.Open(AT_FDCWD, path.c_str(), io::FileReader::Kind::kAny);
  if (opened != 0) {
    reason = std::strerror(opened);
    return false;
  }
  text.clear();
  char block[1 << 16];
  for (int64_t offset = 0;;) {
    const int64_t got = file.Regular() ? file.ReadAt(block, sizeof block, offset) : file.ReadNext(block, sizeof block);
    if (got < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    offset += got;
    if (offset > kMaxTextFileBytes) {
      reason = "file too large (limit is " + std::to_string(kMaxTextFileBytes >> 20) + " MiB)";
      return false;
    }
    text.append(block, static_cast<size_t>(got));
  }
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

}  // namespace vyn::cli
