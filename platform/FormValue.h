// The property values of form files as the binary reader, the component
// reader and the text conversion share them: integers, strings,
// identifiers (True, False, nil and Null have tags of their own) and sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Filer.h"

namespace vyn {

class TStream;

// Text lines are broken after this many bytes of a string.
constexpr int kTextLineWidth = 64;

struct TFormValue {
  TValueType type = TValueType::vaNull;
  int64_t integer = 0;
  std::string text;                  // strings and identifiers
  std::vector<std::string> members;  // sets
};

// Reads one property value; other kinds of value raise EFilerError.
TFormValue ReadFormValue(TReader& reader);
// Writes value in its shortest encoding.
void WriteFormValue(TWriter& writer, const TFormValue& value);

bool IsIntegerValue(const TFormValue& value);
bool IsStringValue(const TFormValue& value);
// True for an identifier, including True, False, nil and Null (whose text
// is their name).
bool IsIdentValue(const TFormValue& value);

// The words that open and close an object in the text form (any letter case).
bool IsFormKeyword(std::string_view word);

// Where a piece of the binary data converted from text came from.
struct TTextMark {
  int64_t offset;
  int line;
  int column;
};
// Converts the text form to the binary form, noting in marks (when given)
// the line and column of each name and value written.
void TextFormToBinary(const std::string& text, TStream& output, std::vector<TTextMark>* marks);
// "line L, column C" of the text that produced the binary offset.
std::string TextMarkWhere(const std::vector<TTextMark>& marks, int64_t offset);

}  // namespace vyn
