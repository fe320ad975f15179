// Messages that point: the place of a failed compilation or of a remark,
// the excerpt with its caret, and the hints, worked out from the template's
// tokens.
#include "print/TemplateError.h"

#include <algorithm>

#include "compiler/VYNREFINELEX.h"
#include "components/VYNRefineUnit.h"
#include "engine/Utf8Text.h"
#include "engine/VYNStrSupp.h"

namespace vyn::print {
namespace {

// The widest excerpt shown; a longer line is cut around the caret.
constexpr int32_t kExcerptColumns = 72;
constexpr std::string_view kCut = "...";
// What the parser's stack holds; reaching it is "yyparse stack overflow".
constexpr std::string_view kOverflowMessage = "yyparse stack overflow";
// How the compiler's messages end: the lexer's line, from 1.
constexpr std::string_view kAtLine = " at line ";

// A character of the template as the excerpt shows it.
struct Shown {
  std::string text;
  int32_t width = 0;
  int32_t offset = 0;  // of its first byte
};

// A control character in caret notation (^K, ^?); U+FFFD for what a
// terminal would not show as itself otherwise.
Shown ShowCharacter(std::string_view bytes, int32_t offset, TVYNQTextEncoding encoding, int32_t& length) {
  const auto first = static_cast<uint8_t>(bytes[0]);
  if (first == '\t') {
    length = 1;
    return {" ", 1, offset};
  }
  if (first < 0x20 || first == 0x7F) {
    length = 1;
    return {std::string{'^', static_cast<char>(first ^ 0x40)}, 2, offset};
  }
  if (encoding != teUTF8) {
    length = 1;
    return {std::string(1, bytes[0]), 1, offset};
  }
  const auto decoded = utf8::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
  length = decoded.length;
  const int width = utf8::DisplayWidth(decoded.c);
  if (width < 0) return {"\xEF\xBF\xBD", 1, offset};
  return {std::string(bytes.substr(0, static_cast<size_t>(length))), width, offset};
}

// The characters of text[begin, end).
std::vector<Shown> ShowLine(std::string_view text, int32_t begin, int32_t end, TVYNQTextEncoding encoding) {
  std::vector<Shown> shown;
  for (int32_t at = begin; at < end;) {
    int32_t length = 1;
    shown.push_back(ShowCharacter(text.substr(static_cast<size_t>(at), static_cast<size_t>(end - at)), at,
                                  encoding, length));
    at += length;
  }
  return shown;
}

int32_t Columns(const std::vector<Shown>& shown, size_t from, size_t to) {
  int32_t columns = 0;
  for (size_t i = from; i < to; ++i) columns += shown[i].width;
  return columns;
}

// The template without the line feeds and carriage returns at its end.
std::string_view WithoutTrailingFeeds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Returns the place of offset in text.
TemplatePlace Place(std::string_view text, TVYNQTextEncoding encoding, int32_t offset) {
  TemplatePlace place;
  place.offset = offset;
  place.oneLine = WithoutTrailingFeeds(text).find('\n') == std::string_view::npos;
  place.atEnd = offset >= static_cast<int32_t>(text.size());
  int32_t at = offset;
  // The end of a template that ends in line feeds is shown where its last
  // line ends.
  if (at == static_cast<int32_t>(text.size())) at = static_cast<int32_t>(WithoutTrailingFeeds(text).size());
  int32_t begin = at;
  while (begin > 0 && text[static_cast<size_t>(begin - 1)] != '\n') --begin;
  auto end = static_cast<int32_t>(text.find('\n', static_cast<size_t>(at)));
  if (end < 0) end = static_cast<int32_t>(text.size());
  place.line = 1;
  for (int32_t i = 0; i < begin; ++i) place.line += text[static_cast<size_t>(i)] == '\n' ? 1 : 0;

  const std::vector<Shown> shown = ShowLine(text, begin, end, encoding);
  size_t caretIndex = 0;
  while (caretIndex < shown.size() && shown[caretIndex].offset < at) ++caretIndex;
  place.column = Columns(shown, 0, caretIndex) + 1;

  // The window: all of it when it fits, else kExcerptColumns around the
  // caret, with the cut ends marked.
  size_t first = 0;
  size_t last = shown.size();
  if (Columns(shown, 0, shown.size()) + 1 > kExcerptColumns) {
    const int32_t room = kExcerptColumns - 2 * static_cast<int32_t>(kCut.size());
    first = caretIndex;
    for (int32_t before = 0; first > 0 && before + shown[first - 1].width <= room / 2;) before += shown[--first].width;
    last = first;
    for (int32_t width = 0; last < shown.size() && width + shown[last].width <= room;) width += shown[last++].width;
  }
  if (first > 0) place.excerpt += kCut;
  for (size_t i = first; i < last; ++i) place.excerpt += shown[i].text;
  if (last < shown.size()) place.excerpt += kCut;
  place.caret = (first > 0 ? static_cast<int32_t>(kCut.size()) : 0) + Columns(shown, first, caretIndex) + 1;
  return place;
}

// "column 6", or "line 2, column 3" in a template of several lines.
std::string PlaceWords(const TemplatePlace& place) {
  return (place.oneLine ? "" : "line " + std::to_string(place.line) + ", ") + "column " + std::to_string(place.column);
}

bool IsTerm(int32_t token) { return token == kTokenWord || token == kTokenPhrase; }
bool IsOperator(int32_t token) {
  return token == kTokenAnd || token == kTokenOr || token == kTokenNot || token == kTokenNear || token == '+' ||
         token == '-' || token == '|';
}
// An operator as the hints name it: keywords in capitals, whatever case the
// template has them in.
std::string OperatorName(int32_t token) {
  switch (token) {
    case kTokenAnd:
      return "AND";
    case kTokenOr:
      return "OR";
    case kTokenNot:
      return "NOT";
    case kTokenNear:
      return "NEAR";
    default:
      return std::string(1, static_cast<char>(token));
  }
}

// The hint for the token at index bad, where the parser stopped.
std::string Hint(const std::vector<TVYNQTemplateToken>& tokens, size_t bad, std::string_view text,
                 TVYNQTextEncoding encoding) {
  const int32_t token = tokens[bad].Token;
  const int32_t before = bad > 0 ? tokens[bad - 1].Token : kTokenEnd;
  const bool termBefore = IsTerm(before) || before == ')';
  // The '(' still open at bad (the parser stops at a ')' that closes none).
  std::vector<size_t> open;
  for (size_t i = 0; i < bad; ++i) {
    if (tokens[i].Token == '(') open.push_back(i);
    if (tokens[i].Token == ')' && !open.empty()) open.pop_back();
  }

  if (token == kTokenError) {
    return "a term is at most 255 bytes long, a phrase at most 253 between its quotes";
  }
  if (token == '"') return "the quote opens a phrase that is never closed: end it with \"";
  if (token == '\'') {
    return "the quote opens a phrase that is never closed: end it with ', or put a term that holds one in "
           "double quotes: \"don't\"";
  }
  if (before == kTokenNear && (token == '(' || token == kTokenNot)) {
    return "NEAR joins two terms (words or phrases), not groups or NOTs: NEAR each pair, as in "
           "(a NEAR b) OR (a NEAR c)";
  }
  if (IsOperator(before) && (token == kTokenEnd || token == ')' || (IsOperator(token) && token != kTokenNot))) {
    return "nothing follows " + OperatorName(before) + ": put a term after it";
  }
  if (token == kTokenEnd) {
    if (!open.empty()) {
      return "the ( at " + PlaceWords(Place(text, encoding, tokens[open.back()].Offset)) +
             " is never closed: add a )";
    }
    return "";
  }
  if (token == ')') {
    if (before == '(') return "the parentheses are empty: put a term between them";
    if (open.empty()) return "this ) closes no (: remove it or add a ( before it";
    return "";
  }
  if (token == kTokenNear) {
    if (before == ')') {
      return "NEAR joins two terms (words or phrases), not groups: NEAR each pair, as in (a NEAR c) OR (b NEAR c)";
    }
    if (bad >= 2 && IsTerm(before) && tokens[bad - 2].Token == kTokenNear) {
      return "NEAR joins exactly two terms: join pairs with AND, as in a NEAR b AND b NEAR c";
    }
  }
  if (termBefore && (IsTerm(token) || token == '(')) return "join terms with AND, OR or NEAR";
  if (termBefore && token == kTokenNot) return "NOT goes before a term only: a AND NOT b, or a - b";
  if (IsOperator(token) && token != kTokenNot) return OperatorName(token) + " needs a term before it";
  if (!IsTerm(token) && token != '(') {
    return "this character is no operator: join terms with AND, OR, NOT or NEAR (or +, |, -), and put it in "
           "quotes to search for it";
  }
  return "";
}

// Whether the character that ends at offset, or the one that starts there,
// is a word character of the encoding.
bool WordBefore(std::string_view text, int32_t offset, TVYNQTextEncoding encoding) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  if (encoding != teUTF8) return !VYNQIsSpace(data[offset - 1]);
  const int length = utf8::LengthBefore(data + offset, offset, static_cast<int64_t>(text.size()) - offset);
  return utf8::IsWord(utf8::Decode(data + offset - length, length).c);
}
bool WordAt(std::string_view text, int32_t offset, TVYNQTextEncoding encoding) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  if (encoding != teUTF8) return !VYNQIsSpace(data[offset]);
  return utf8::IsWord(utf8::Decode(data + offset, static_cast<int64_t>(text.size()) - offset).c);
}

// Whether the '-' at tokens[i] stands between two words with no blank and
// a word character on either side.
bool HyphenInWord(const std::vector<TVYNQTemplateToken>& tokens, size_t i, std::string_view text,
                  TVYNQTextEncoding encoding) {
  if (tokens[i].Token != '-' || i == 0 || i + 1 >= tokens.size()) return false;
  const TVYNQTemplateToken& before = tokens[i - 1];
  const TVYNQTemplateToken& after = tokens[i + 1];
  return before.Token == kTokenWord && after.Token == kTokenWord && before.Offset + before.Length == tokens[i].Offset &&
         after.Offset == tokens[i].Offset + 1 && WordBefore(text, tokens[i].Offset, encoding) &&
         WordAt(text, after.Offset, encoding);
}

}  // namespace

TemplateError ExplainTemplateError(const TVYNRefine& refine, std::string_view text, std::string_view utf8Switch) {
  TemplateError error;
  error.messages = refine.ParseMessages().Lines();
  const TVYNQTextEncoding encoding = refine.TextEncoding();
  error.place = Place(text, encoding,
                      std::max<int32_t>(0, std::min(refine.ParseErrorOffset(), static_cast<int32_t>(text.size()))));

  const bool overflow = !error.messages.empty() && error.messages[0].starts_with(kOverflowMessage);
  if (overflow) {
    error.hint = "the template nests too deeply: chains of +, | or - and groups in groups fill the parser's "
                 "stack (chains of AND and OR do not)";
    return error;
  }
  const std::vector<TVYNQTemplateToken> tokens = VYNQTemplateTokens(text, encoding);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Offset == error.place.offset) {
      error.hint = Hint(tokens, i, text, encoding);
      break;
    }
  }
  // UTF-8 text read byte by byte stops the parser at the first byte that
  // is no word byte.
  const bool highBytes = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  if (encoding != teUTF8 && highBytes && !utf8Switch.empty()) {
    error.hint += (error.hint.empty() ? "" : "; ") +
                  std::string("the template holds bytes above 127, which the 8-bit mode reads one by one: for "
                              "UTF-8 text, ") +
                  std::string(utf8Switch);
  }
  return error;
}

std::string PlacedMessage(std::string_view message, const TemplatePlace& place) {
  const size_t at = message.rfind(kAtLine);
  if (at == std::string_view::npos) return std::string(message);
  const std::string_view number = message.substr(at + kAtLine.size());
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(message);
  }
  return std::string(message.substr(0, at)) + (place.atEnd ? " at the end of the template" : " at " + PlaceWords(place));
}

std::vector<TemplateHint> TemplateHints(std::string_view text, TVYNQTextEncoding encoding) {
  std::vector<TemplateHint> hints;
  const std::vector<TVYNQTemplateToken> tokens = VYNQTemplateTokens(text, encoding);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!HyphenInWord(tokens, i, text, encoding)) continue;
    // The words of a hyphenated run, a-b-c; '-' reads its right operand up
    // to the end of the group, so the run reads as a AND NOT (b AND NOT c).
    const size_t first = i - 1;
    size_t last = i + 1;
    while (last + 2 < tokens.size() && HyphenInWord(tokens, last + 1, text, encoding)) last += 2;
    const std::string run(text.substr(static_cast<size_t>(tokens[first].Offset),
                                      static_cast<size_t>(tokens[last].Offset + tokens[last].Length - tokens[first].Offset)));
    std::string reading = tokens[last].Text;
    for (size_t word = last - 2; word > first; word -= 2) reading = "(" + tokens[word].Text + " AND NOT " + reading + ")";
    reading = tokens[first].Text + " AND NOT " + reading;
    hints.push_back({Place(text, encoding, tokens[i].Offset),
                     "\"" + run + "\" reads as " + reading + "; write \"" + run + "\" in quotes for the phrase"});
    i = last;
  }
  return hints;
}

bool IsBlankTemplate(std::string_view text, TVYNQTextEncoding encoding) {
  const std::vector<TVYNQTemplateToken> tokens = VYNQTemplateTokens(text, encoding);
  return tokens.size() == 1 && tokens[0].Token == kTokenEnd;
}

std::string ExplanationText(const TemplatePlace& place, std::string_view hint) {
  std::string text = "  " + place.excerpt + "\n  " + std::string(static_cast<size_t>(place.caret - 1), ' ') + "^\n";
  if (!hint.empty()) text += "hint: " + std::string(hint) + "\n";
  return text;
}

nlohmann::ordered_json TemplateErrorJson(const TemplateError& error) {
  return {{"offset", error.place.offset},
          {"line", error.place.line},
          {"column", error.place.column},
          {"hint", error.hint.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error.hint)}};
}

}  // namespace vyn::print
