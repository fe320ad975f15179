// The system's byte strings in Qt's text, in either text encoding: the
// Windows-1252 code page, with its five unassigned bytes kept as the C1
// characters of the same code, or UTF-8, with each byte that is not part of
// a well-formed sequence kept as a lone surrogate. Every byte string
// survives the round trip in both.
#include <array>

#include "builder/VYNRVEFormUnit.h"
#include "engine/Utf8Text.h"

namespace vyn {
namespace {

// Characters of the bytes 0x80 to 0x9F; the rest of the code page equals
// Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// A stray byte b stands in the text as the lone low surrogate U+DC00 + b
// (b is 0x80 to 0xFF, so U+DC80 to U+DCFF); no well-formed text holds one.
constexpr char16_t kStrayByteBase = 0xDC00;

char ByteOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

QString CodePageToQString(const std::string& text) {
  QString result;
  result.reserve(static_cast<qsizetype>(text.size()));
  for (char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    result.append(QChar(code >= 0x80 && code < 0xA0 ? kHighControls[code - 0x80]
                                                    : static_cast<char16_t>(code)));
  }
  return result;
}

std::string QStringToCodePage(const QString& text) {
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A character outside the basic plane is one '?', not two.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    result.push_back(ByteOf(c.unicode()));
  }
  return result;
}

QString Utf8ToQString(const std::string& text) {
  QString result;
  result.reserve(static_cast<qsizetype>(text.size()));
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      result.append(QChar(static_cast<char16_t>(kStrayByteBase + static_cast<unsigned char>(text[i]))));
      ++i;
      continue;
    }
    result.append(QString::fromUtf8(text.data() + i, static_cast<qsizetype>(length)));
    i += length;
  }
  return result;
}

std::string QStringToUtf8(const QString& text) {
  std::string result;
  result.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      result += text.mid(i, 2).toStdString();
      ++i;
    } else if (c >= kStrayByteBase + 0x80 && c <= kStrayByteBase + 0xFF) {
      result.push_back(static_cast<char>(c - kStrayByteBase));
    } else if (QChar::isSurrogate(c)) {
      result.push_back('?');  // a lone surrogate that stands for no byte
    } else {
      result += QString(QChar(c)).toStdString();
    }
  }
  return result;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  return static_cast<size_t>(utf8::SequenceLength(reinterpret_cast<const uint8_t*>(text.data()) + at,
                                                  static_cast<int64_t>(text.size() - at)));
}

QString AnsiToQString(const std::string& text) { return CodePageToQString(text); }
std::string QStringToAnsi(const QString& text) { return QStringToCodePage(text); }

QString BytesToQString(const std::string& text, TVYNQTextEncoding encoding) {
  return encoding == teUTF8 ? Utf8ToQString(text) : CodePageToQString(text);
}

std::string QStringToBytes(const QString& text, TVYNQTextEncoding encoding) {
  return encoding == teUTF8 ? QStringToUtf8(text) : QStringToCodePage(text);
}

}  // namespace vyn
