// The byte helpers.
#include "engine/VYNStrSupp.h"

#include "engine/ByteScan.h"
#include "platform/AnsiCase.h"

namespace vyn {

bool VYNQEmpty(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

std::string VYNQSlashAdd(const std::string& path) {
  if (!VYNQEmpty(path) && path.back() == '/') return path;
  return path + '/';
}

bool VYNQIsSpace(unsigned char byte) { return scan::IsSeparator(byte); }

unsigned char VYNQUpperChar(unsigned char byte) { return scan::UpperAscii(byte); }

std::string VYNQWUpperCase(const std::string& text) {
  std::string upper = text.substr(0, text.find('\0'));
  AnsiUpperInPlace(upper);
  return upper;
}

int32_t VYNQFindInStream(TStream& stream, const std::string& text, bool matchCase,
                         bool crossSeparators) {
  scan::Pump pump;
  if (text.empty()) return -1;
  int64_t from = stream.Position();
  scan::ByteSource source(stream);
  const bool boundary = text.size() == 1 && text[0] == '\x01';
  scan::TextFinder finder(text, !matchCase);
  scan::TextSearch search =
      scan::SearchText(source, from, finder, boundary, crossSeparators, pump);
  // Reading through a buffer moves the stream; a search that read nothing
  // leaves it alone (a pipe cannot seek).
  if (stream.Position() != search.streamPosition) {
    stream.Seek(search.streamPosition, TSeekOrigin::soBeginning);
  }
  return static_cast<int32_t>(search.found);
}

int32_t VYNQPosEx(const std::string& sub, const std::string& text, int32_t offset) {
  if (sub.empty() || text.empty()) return 0;
  size_t start = offset < 1 ? 0 : static_cast<size_t>(offset) - 1;
  size_t at = text.find(sub, start);
  return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

}  // namespace vyn
