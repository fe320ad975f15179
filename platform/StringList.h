// A list of 8-bit strings, split from and joined into bytes at line ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vyn {

class TStream;

class TStringList {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(lines_.size()); }
  // The line at a 0-based index; the index must be valid.
  const std::string& operator[](int index) const { return lines_[static_cast<size_t>(index)]; }
  const std::string& Strings(int index) const { return (*this)[index]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Appends a line and returns its index.
  int Add(std::string line);
  void Insert(int index, std::string line);
  // Ignores an index outside the list.
  void Delete(int index);
  void Clear() { lines_.clear(); }
  // Returns the index of the first line equal to text, or -1.
  int IndexOf(const std::string& text) const;

  // All lines, each followed by a line feed.
  std::string Text() const;
  // Replaces the lines by those of text, split at LF, CR or CR LF; a final
  // line end does not start another line.
  void SetText(const std::string& text);

  // Replaces the lines by the bytes from the stream's position to its end.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace vyn
