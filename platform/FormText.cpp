// The text form of form files and its conversion to and from the binary
// form. The text form says what the binary one says, an object block per
// component:
//
//   object Finder1: TVYNSearchFileGrep
//     SearchOptions.MatchCase = True
//     ResultValues = [srsDir, srsFilename]
//     SearchString = 'it''s'#13#10'next line'
//   end
//
// Strings keep printable ASCII between quotes and write every other byte as
// #N, so the text is plain ASCII whatever the bytes; long strings go on
// over several lines joined by +.
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/FormFile.h"
#include "platform/FormValue.h"
#include "platform/Streams.h"

namespace vyn {

namespace {

// TTextReader checks this before calling the writer, so a name of 256 bytes is reported with its
// line and column.
constexpr int kMaxNameLength = 255;  // names are short strings in the binary form

// ---------------------------------------------------------------- binary to text

class TTextWriter {
 public:
  explicit TTextWriter(TReader& reader) : reader_(reader) {}

  void Convert() {
    reader_.ReadSignature();
    const int64_t at = reader_.Stream().Position();
    Object(reader_.ReadStr(), at, 0);
  }

  // The text is gathered here and reaches the output stream only after Convert has succeeded.
  std::string& Text() { return text_; }

 private:
  // Refuses names that the binary form can carry but the text could not give back, such as one
  // with a space in it. With dotted set, each part between dots is checked by itself: "Font.Size"
  // is tested as Font and then Size.
  void CheckName(const std::string& name, int64_t at, bool dotted) {
    bool valid = !name.empty();
    size_t start = 0;
    while (valid) {
      const size_t dot = dotted ? name.find('.', start) : std::string::npos;
      valid = IsValidIdent(std::string_view(name).substr(start, dot == std::string::npos ? dot : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (!valid) reader_.Fail("'" + name + "' is not a name the text form can hold", at);
  }

  void Object(const std::string& className, int64_t at, int depth) {
    if (depth > kMaxFormDepth) {
      reader_.Fail("Components nested too deeply (limit is " + std::to_string(kMaxFormDepth) + ")", at);
    }
    CheckName(className, at, false);
    const int64_t nameAt = reader_.Stream().Position();
    const std::string name = reader_.ReadStr();
    if (!name.empty()) CheckName(name, nameAt, false);
    if (IsFormKeyword(className) || IsFormKeyword(name)) {
      reader_.Fail("'object' and 'end' cannot name a component or class in the text form", at);
    }
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    // An unnamed component is written with its class alone, "object TX", and a named one as
    // "object A: TX". TTextReader tells the two apart by the colon.
    text_ += indent + "object " + (name.empty() ? className : name + ": " + className) + "\n";
    for (;;) {
      const int64_t propAt = reader_.Stream().Position();
      const std::string prop = reader_.ReadStr();
      if (prop.empty()) break;
      CheckName(prop, propAt, true);
      if (IsFormKeyword(prop.substr(0, prop.find('.')))) {
        reader_.Fail("Property name '" + prop + "' cannot be written as text", propAt);
      }
      const int64_t valueAt = reader_.Stream().Position();
      const TFormValue value = ReadFormValue(reader_);
      text_ += indent + "  " + prop + " = ";
      // A property of an object at depth 1 starts in column offset 4, and String is then given 6,
      // so the continued lines of a long string stand two further in than the property.
      Value(value, valueAt, indent.size() + 2);
      text_ += "\n";
    }
    for (;;) {
      const int64_t childAt = reader_.Stream().Position();
      const std::string childClass = reader_.ReadStr();
      if (childClass.empty()) break;
      Object(childClass, childAt, depth + 1);
    }
    text_ += indent + "end\n";
  }

  void Value(const TFormValue& value, int64_t at, size_t indent) {
    if (IsIntegerValue(value)) {
      // The width of the stored integer is not shown in the text. Converting back picks the
      // smallest form that holds the number.
      text_ += std::to_string(value.integer);
    } else if (IsStringValue(value)) {
      String(value.text, indent + 2);
    } else if (value.type == TValueType::vaSet) {
      text_ += "[";
      for (size_t i = 0; i < value.members.size(); ++i) {
        CheckName(value.members[i], at, false);
        text_ += (i > 0 ? ", " : "") + value.members[i];
      }
      text_ += "]";
    } else {
      CheckName(value.text, at, false);
      text_ += value.text;
    }
  }

  void String(const std::string& bytes, size_t continuationIndent) {
    if (bytes.empty()) {
      // Without this an empty string would leave nothing after the equals sign, and the text could
      // not be read back.
      text_ += "''";
      return;
    }
    bool quoted = false;
    // Counts bytes of the string, not characters of output: a carriage return counts once although
    // "#13" takes three characters.
    int lineBytes = 0;
    for (char c : bytes) {
      // Through unsigned char, so that bytes from 128 up are written as #128 to #255 and not as
      // negative numbers where char is signed.
      const auto byte = static_cast<unsigned char>(c);
      // Tested before a byte is written, not after, so a string of exactly kTextLineWidth bytes
      // ends without a dangling plus sign.
      if (lineBytes == kTextLineWidth) {
        if (quoted) text_ += '\'';
        quoted = false;
        text_ += " +\n" + std::string(continuationIndent, ' ');
        lineBytes = 0;
      }
      // Quotes are opened and closed only when the kind of byte changes. The bytes a, quote, CR, b
      // come out as 'a'''#13'b'. A digit that follows a code is always inside quotes, so it cannot
      // be taken for part of the number.
      if (byte >= 32 && byte < 127) {
        if (!quoted) text_ += '\'';
        quoted = true;
        text_ += c;
        if (c == '\'') text_ += '\'';
      } else {
        if (quoted) text_ += '\'';
        quoted = false;
        text_ += '#' + std::to_string(byte);
      }
      ++lineBytes;
    }
    if (quoted) text_ += '\'';
  }

  TReader& reader_;
  std::string text_;
};

// ---------------------------------------------------------------- text to binary

enum TTokenKind : uint8_t { tkEnd, tkIdent, tkInteger, tkString, tkSymbol };

// The default token is the end of the text, which Next relies on when nothing is left. The line
// and column are those of the token's first character, counted from 1.
struct TToken {
  TTokenKind kind = tkEnd;
  std::string text;  // identifier, decoded string bytes, or the symbol
  int64_t integer = 0;
  int line = 1;
  int column = 1;
};

// A recursive descent parser with one token of lookahead: token_ is always the next token not yet
// used, and each parsing method leaves it on the first token after its own part. The text is held
// by reference and must outlive the reader.
class TTextReader {
 public:
  TTextReader(const std::string& text, TStream& output, std::vector<TTextMark>* marks)
      : text_(text), output_(output), writer_(output), marks_(marks) {
    // Loads the first token, which the parsing methods expect to find. A bad first character
    // therefore raises from the constructor.
    Next();
  }

  // form -> object <end of text>
  void Convert() {
    writer_.WriteSignature();
    Object(0);
    // Only white space may follow the closing 'end' of the root.
    if (token_.kind != tkEnd) Fail("Unexpected text after the end of the form", token_);
  }

 private:
  [[noreturn]] void Fail(const std::string& message, int line, int column) {
    throw EFilerError(message + " at line " + std::to_string(line) + ", column " + std::to_string(column));
  }
  [[noreturn]] void Fail(const std::string& message, const TToken& token) {
    Fail(message, token.line, token.column);
  }

  // Must be called just before the item is written, so that the offset is that of its first byte.
  // The loader reports faults at these same offsets: class names, property names and values. Since
  // output only grows, the marks are in ascending order, which TextMarkWhere needs.
  void Mark(const TToken& token) {
    if (marks_ != nullptr) marks_->push_back({output_.Position(), token.line, token.column});
  }

  bool IsKeyword(const char* word) const { return token_.kind == tkIdent && SameName(token_.text, word); }

  std::string Describe(const TToken& token) const {
    switch (token.kind) {
      case tkEnd:
        return "the end of the text";
      case tkIdent:
        return "'" + token.text + "'";
      case tkInteger:
        return "a number";
      case tkString:
        return "a string";
      case tkSymbol:
        return "'" + token.text + "'";
    }
    return "?";
  }

  void Expect(const char* symbol) {
    if (token_.kind != tkSymbol || token_.text != symbol) {
      Fail(std::string("Expected '") + symbol + "', found " + Describe(token_), token_);
    }
    Next();
  }

  std::string Name(const char* what) {
    if (token_.kind != tkIdent || IsFormKeyword(token_.text)) {
      Fail(std::string("Expected ") + what + ", found " + Describe(token_), token_);
    }
    // Copied before Next, which replaces token_.
    std::string name = token_.text;
    Next();
    return name;
  }

  void WriteName(const std::string& name, const TToken& at) {
    if (name.size() > kMaxNameLength) Fail("Name longer than 255 bytes", at);
    writer_.WriteStr(name);
  }

  // object -> 'object' [Name ':'] Class {property} {object} 'end'
  void Object(int depth) {
    if (!IsKeyword("object")) Fail("Expected 'object', found " + Describe(token_), token_);
    if (depth > kMaxFormDepth) {
      Fail("Components nested too deeply (limit is " + std::to_string(kMaxFormDepth) + ")", token_);
    }
    Next();
    // Whether this identifier is the name or the class is known only once the next token is seen.
    // In "object A: TB" it is the name; in "object TB" it is the class and the name stays empty.
    const TToken first = token_;
    std::string name = Name("a component name");
    std::string className = name;
    TToken classToken = first;
    if (token_.kind == tkSymbol && token_.text == ":") {
      Next();
      classToken = token_;
      className = Name("a class name");
    } else {
      name.clear();
    }
    // The binary form puts the class before the name, the reverse of the text, so the mark for the
    // block points at the class.
    Mark(classToken);
    WriteName(className, classToken);
    WriteName(name, first);
    while (token_.kind == tkIdent && !IsFormKeyword(token_.text)) Property();
    writer_.WriteStr(std::string());
    while (IsKeyword("object")) Object(depth + 1);
    // After the owned components only 'end' may follow. The binary form has closed the property
    // list by then, so a late property has no place to go and gets a message of its own.
    if (token_.kind == tkIdent && !IsFormKeyword(token_.text)) {
      Fail("Properties must come before the owned components", token_);
    }
    if (!IsKeyword("end")) Fail("Expected 'end', found " + Describe(token_), token_);
    Next();
    writer_.WriteStr(std::string());
  }

  // property -> Name {'.' Name} '=' value
  void Property() {
    // Kept because by the time the name is complete token_ has moved on to the equals sign, while
    // mark and errors should point at the first part.
    const TToken start = token_;
    std::string name = Name("a property name");
    while (token_.kind == tkSymbol && token_.text == ".") {
      Next();
      name += "." + Name("a property name");
    }
    Mark(start);
    WriteName(name, start);
    Expect("=");
    const TToken valueToken = token_;
    Mark(valueToken);
    WriteFormValue(writer_, Value());
  }

  // value -> Integer | String {'+' String} | Ident | '[' [Ident {',' Ident}] ']'
  TFormValue Value() {
    TFormValue value;
    switch (token_.kind) {
      case tkInteger:
        // Stands for an integer of any size, as WriteFormValue looks only at the kind: 300 ends up
        // as int16 and 5000000000 as int64.
        value.type = TValueType::vaInt32;
        value.integer = token_.integer;
        Next();
        return value;
      case tkString:
        value.type = TValueType::vaString;
        value.text = token_.text;
        Next();
        // Joins the pieces of a string split over several lines. The result is stored as one
        // string, so the places of the breaks are not kept.
        while (token_.kind == tkSymbol && token_.text == "+") {
          Next();
          if (token_.kind != tkString) Fail("Expected a string after '+', found " + Describe(token_), token_);
          value.text += token_.text;
          Next();
        }
        return value;
      case tkIdent:
        // True, False, nil and Null arrive here as plain identifiers too; WriteIdent gives them
        // their own tags.
        value.type = TValueType::vaIdent;
        value.text = token_.text;
        if (value.text.size() > kMaxNameLength) Fail("Name longer than 255 bytes", token_);
        Next();
        return value;
      case tkSymbol:
        if (token_.text == "[") {
          value.type = TValueType::vaSet;
          Next();
          // An empty pair of brackets is a valid, empty set. After a comma another member must
          // follow, so "[a,]" is an error.
          if (!(token_.kind == tkSymbol && token_.text == "]")) {
            for (;;) {
              if (token_.kind != tkIdent) Fail("Expected a set member, found " + Describe(token_), token_);
              if (token_.text.size() > kMaxNameLength) Fail("Name longer than 255 bytes", token_);
              value.members.push_back(token_.text);
              Next();
              if (!(token_.kind == tkSymbol && token_.text == ",")) break;
              Next();
            }
          }
          Expect("]");
          return value;
        }
        break;
      case tkEnd:
        break;
    }
    Fail("Expected a value, found " + Describe(token_), token_);
  }

  // ------------------------------------------------ lexer

  int Peek(size_t ahead = 0) const {
    // Bytes are returned as 0 to 255, so -1 can only mean the end of the text, and none of the
    // character tests accept it.
    return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
  }

  // Must not be called at the end of the text, as it reads the current character unchecked.
  // Columns count bytes, and a tab counts as one.
  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  static bool IsIdentStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool IsDigit(int c) { return c >= '0' && c <= '9'; }

  void Next() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n') Advance();
    token_ = TToken();
    token_.line = line_;
    token_.column = column_;
    const int c = Peek();
    // Leaves the fresh token as it is, which is the end token, placed where the text stops.
    if (c < 0) return;
    if (IsIdentStart(c)) {
      token_.kind = tkIdent;
      while (IsIdentStart(Peek()) || IsDigit(Peek())) {
        token_.text += static_cast<char>(Peek());
        Advance();
      }
    } else if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) {
      Integer();
    } else if (c == '\'' || c == '#') {
      String();
    } else if (std::strchr("=:[],+.", c) != nullptr) {
      token_.kind = tkSymbol;
      token_.text = static_cast<char>(c);
      Advance();
    } else {
      const std::string shown = (c >= 32 && c < 127) ? std::string("'") + static_cast<char>(c) + "'"
                                                      : "byte " + std::to_string(c);
      Fail("Unexpected character " + shown, line_, column_);
    }
  }

  void Integer() {
    token_.kind = tkInteger;
    const bool negative = Peek() == '-';
    if (negative) Advance();
    // Accumulated as a negative number, which reaches the lowest int64 too.
    int64_t value = 0;
    while (IsDigit(Peek())) {
      const int digit = Peek() - '0';
      // Tests whether the next step would pass the lowest int64, without computing it. With value
      // at -922337203685477580, a digit 8 gives exactly the lowest value and passes; a digit 9
      // makes the bound -922337203685477579 and fails.
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
        Fail("Integer out of range", token_);
      }
      value = value * 10 - digit;
      Advance();
    }
    if (!negative) {
      // The lowest int64 has no positive counterpart, so 9223372036854775808 is accepted only with
      // a minus sign.
      if (value == std::numeric_limits<int64_t>::min()) Fail("Integer out of range", token_);
      value = -value;
    }
    if (IsIdentStart(Peek())) Fail("Unexpected character after a number", line_, column_);
    token_.integer = value;
  }

  // A string: quoted runs and #N codes written next to each other.
  void String() {
    token_.kind = tkString;
    for (;;) {
      if (Peek() == '\'') {
        // An unterminated string is reported at its opening quote rather than where the line ends.
        const int line = line_;
        const int column = column_;
        Advance();
        for (;;) {
          const int c = Peek();
          if (c < 0 || c == '\n' || c == '\r') Fail("Unterminated string", line, column);
          Advance();
          if (c == '\'') {
            // A quote followed by another is one quote of the content; a single one closes the
            // run. So 'it''s' yields it's.
            if (Peek() != '\'') break;
            Advance();
          }
          token_.text += static_cast<char>(c);
        }
      } else if (Peek() == '#') {
        const int line = line_;
        const int column = column_;
        Advance();
        if (!IsDigit(Peek())) Fail("Expected a character code after '#'", line_, column_);
        int code = 0;
        while (IsDigit(Peek())) {
          code = code * 10 + (Peek() - '0');
          // Checked after each digit, which keeps code at 255 or less before the next
          // multiplication and so rules out overflow however many digits follow.
          if (code > 255) Fail("Character code out of range (0 to 255)", line, column);
          Advance();
        }
        token_.text += static_cast<char>(code);
      } else {
        // Anything else ends the token, white space included, so only runs that touch form one
        // string; separated ones need a plus sign.
        break;
      }
    }
  }

  const std::string& text_;
  TStream& output_;
  TWriter writer_;
  std::vector<TTextMark>* marks_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  TToken token_;
};

}  // namespace

void TextFormToBinary(const std::string& text, TStream& output, std::vector<TTextMark>* marks) {
  // A stream of its own makes the marks count from offset 0 wherever output stands, and keeps a
  // failed conversion from writing anything to output.
  TMemoryStream binary;
  TTextReader(text, binary, marks).Convert();
  output.WriteBuffer(binary.Memory(), binary.Size());
}

std::string TextMarkWhere(const std::vector<TTextMark>& marks, int64_t offset) {
  const TTextMark* best = nullptr;
  for (const TTextMark& mark : marks) {
    if (mark.offset > offset) break;
    best = &mark;
  }
  if (best == nullptr) return "line 1, column 1";
  return "line " + std::to_string(best->line) + ", column " + std::to_string(best->column);
}

void FormBinaryToText(TStream& input, TStream& output) {
  TReader reader(input);
  TTextWriter writer(reader);
  writer.Convert();
  output.WriteBuffer(writer.Text().data(), static_cast<int64_t>(writer.Text().size()));
}

void FormTextToBinary(TStream& input, TStream& output) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const int64_t got = input.Read(buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  // No marks are needed, since nothing reads the result back here.
  TextFormToBinary(text, output, nullptr);
}

}  // namespace vyn
