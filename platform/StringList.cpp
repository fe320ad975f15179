// String lists.
#include "platform/StringList.h"

#include "platform/Streams.h"

namespace vyn {

// Holds the lines in one vector and converts them to and from bytes: loading gathers a stream's
// remaining bytes and splits them with SetText, saving writes what Text joins. Stored lines have
// no line end added, so a line that itself contains an LF comes back as two.
int TStringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string line) {
  // An index equal to Count() is accepted and appends; others outside the list are ignored.
  if (index < 0 || index > Count()) return;
  lines_.insert(lines_.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  lines_.erase(lines_.begin() + index);
}

int TStringList::IndexOf(const std::string& text) const {
  for (int i = 0; i < Count(); ++i) {
    if (lines_[static_cast<size_t>(i)] == text) return i;
  }
  return -1;
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

void TStringList::SetText(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines_.push_back(text.substr(start, i - start));
      // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) lines_.push_back(text.substr(start));
}

void TStringList::LoadFromStream(TStream& stream) {
  std::string bytes;
  char chunk[4096];
  // Splitting waits for the last chunk, since a line may straddle two reads.
  for (;;) {
    int64_t got = stream.Read(chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  SetText(bytes);
}

void TStringList::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace vyn
