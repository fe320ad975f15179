// Decoding a file's bytes for the window: the preview's text and the lines
// under a found file, position for position.
#include <string>
#include <string_view>

#include "builder/VYNRVEFormUnit.h"
#include "gui/ShownText.h"

namespace vyn {

int DecodeShown(const uint8_t* data, int64_t size, int64_t from, int64_t to, TVYNQTextEncoding encoding, QString* out,
                int64_t* reached) {
  int positions = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  int64_t i = from;
  while (i < to) {
    const uint8_t c = data[i];
    if (c == '\r' && i + 1 < size && data[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x80 || encoding == teCodePage) {
      if (out) {
        if (c < 0x80) {
          out->append(QChar(c));
        } else {
          out->append(AnsiToQString(std::string(1, static_cast<char>(c))));
        }
      }
      ++positions;
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(bytes, static_cast<size_t>(i));
    if (length == 0) {
      if (out) out->append(QChar(QChar::ReplacementCharacter));
      ++positions;
      ++i;
      continue;
    }
    if (out) out->append(QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(length)));
    // A character beyond U+FFFF takes two positions (a surrogate pair).
    positions += length == 4 ? 2 : 1;
    i += static_cast<int64_t>(length);
  }
  if (reached) *reached = i;
  return positions;
}

}  // namespace vyn
