// The template lexer's automaton, rule actions and keyword table.
#include "compiler/VYNREFINELEX.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vyn {
namespace {

// Rules, in priority order (a lower number wins among matches of one length):
//   1  word characters, one or more      keyword or WORD
//   2  "any but " and NUL"               PHRASE, quotes removed
//   3  'any but ' and NUL'               PHRASE, quotes removed
//   4  a blank                           skipped
//   5  blank, tab, LF, FF or CR          skipped
//   6  any character but LF and NUL      the character itself

constexpr TYCharSet kNul = TYCharSet::Of(std::string_view("\0", 1));
constexpr TYCharSet kWordChars = TYCharSet::Of("*.?_") | TYCharSet::Range('0', '9') |
                                 TYCharSet::Range('A', 'Z') | TYCharSet::Range('a', 'z') |
                                 TYCharSet::Range(192, 255);
constexpr TYCharSet kSpaceChars = TYCharSet::Of("\t\f\r");
constexpr TYCharSet kLineFeed = TYCharSet::Of("\n");
constexpr TYCharSet kBlank = TYCharSet::Of(" ");
constexpr TYCharSet kQuote = TYCharSet::Of("\"");
constexpr TYCharSet kApostrophe = TYCharSet::Of("'");
constexpr TYCharSet kOther = TYCharSet::All() - kNul - kWordChars - kSpaceChars - kLineFeed -
                             kBlank - kQuote - kApostrophe;
constexpr TYCharSet kInQuotes = TYCharSet::All() - kNul - kQuote;
constexpr TYCharSet kInApostrophes = TYCharSet::All() - kNul - kApostrophe;

// The accepting rules of each state, ascending; they are both its marks and
// its matches.
constexpr int32_t kAccepts[] = {
    /*  0 */ 1, 6,     // state 2: a word character
    /*  2 */ 6,        // state 3: a quote
    /*  3 */ 6,        // state 4: an apostrophe
    /*  4 */ 4, 5, 6,  // state 5: a blank
    /*  7 */ 5,        // state 6: a line feed
    /*  8 */ 5, 6,     // state 7: tab, form feed, carriage return
    /* 10 */ 6,        // state 8: any other character
    /* 11 */ 1,        // state 9: more word characters
    /* 12 */ 2,        // state 11: a closed phrase in quotes
    /* 13 */ 3,        // state 13: a closed phrase in apostrophes
};

constexpr TYTransition kTransitions[] = {
    // index    characters      target
    /*  0 */ {kWordChars, 2},
    /*  1 */ {kSpaceChars, 7},
    /*  2 */ {kLineFeed, 6},
    /*  3 */ {kBlank, 5},
    /*  4 */ {kQuote, 3},
    /*  5 */ {kApostrophe, 4},
    /*  6 */ {kOther, 8},
    /*  7 */ {kWordChars, 9},
    /*  8 */ {kQuote, 11},
    /*  9 */ {kInQuotes, 10},
    /* 10 */ {kApostrophe, 13},
    /* 11 */ {kInApostrophes, 12},
};

// ORDER LEXSTATE: states 0 and 1 begin a token (1 at the start of a line).
constexpr TYLexState kStates[] = {
    //       marks     matches   transitions
    /*  0 */ {0, -1,   0, -1,    0, 6},
    /*  1 */ {0, -1,   0, -1,    0, 6},
    /*  2 */ {0, 1,    0, 1,     7, 7},
    /*  3 */ {2, 2,    2, 2,     8, 9},
    /*  4 */ {3, 3,    3, 3,     10, 11},
    /*  5 */ {4, 6,    4, 6,     0, -1},
    /*  6 */ {7, 7,    7, 7,     0, -1},
    /*  7 */ {8, 9,    8, 9,     0, -1},
    /*  8 */ {10, 10,  10, 10,   0, -1},
    /*  9 */ {11, 11,  11, 11,   7, 7},
    /* 10 */ {0, -1,   0, -1,    8, 9},
    /* 11 */ {12, 12,  12, 12,   0, -1},
    /* 12 */ {0, -1,   0, -1,    10, 11},
    /* 13 */ {13, 13,  13, 13,   0, -1},
};

constexpr bool InRange(int first, int last, int size) {
  return first > last || (first >= 0 && last < size);
}

constexpr bool TablesAreConsistent() {
  constexpr int kAcceptCount = static_cast<int>(std::size(kAccepts));
  constexpr int kTransitionCount = static_cast<int>(std::size(kTransitions));
  constexpr int kStateCount = static_cast<int>(std::size(kStates));
  for (const TYLexState& state : kStates) {
    if (!InRange(state.MarkFirst, state.MarkLast, kAcceptCount) ||
        !InRange(state.MatchFirst, state.MatchLast, kAcceptCount) ||
        !InRange(state.TransFirst, state.TransLast, kTransitionCount)) {
      return false;
    }
  }
  for (const TYTransition& transition : kTransitions) {
    if (transition.Target < 0 || transition.Target >= kStateCount || transition.Chars.Contains(0)) {
      return false;
    }
  }
  return true;
}
static_assert(TablesAreConsistent(), "lexer table ranges out of bounds");

constexpr TYLexTables kTables{kAccepts, kAccepts, kTransitions, kStates};

// ORDER KEYWORD: ascending, for the search by halving.
struct Keyword {
  std::string_view Text;
  int32_t Token;
};
constexpr Keyword kKeywords[] = {
    {"AND", kTokenAnd},
    {"NEAR", kTokenNear},
    {"NOT", kTokenNot},
    {"OR", kTokenOr},
};

// Returns the keyword token of text in any letter case, or 0 for a word.
int32_t KeywordToken(const std::string& text) {
  // No keyword is longer; this also keeps the copy on the stack.
  constexpr size_t kLongestKeyword = 4;
  if (text.size() > kLongestKeyword) return 0;
  char upper[kLongestKeyword];
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view key(upper, text.size());
  int low = 0;
  int high = static_cast<int>(std::size(kKeywords)) - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    // string_view compares bytes as unsigned characters.
    const int order = key.compare(kKeywords[middle].Text);
    if (order == 0) return kKeywords[middle].Token;
    if (order > 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return 0;
}

}  // namespace

TVYNREFINELEXLex::TVYNREFINELEXLex(TYStream* stream) : TYLex(stream) {}

int32_t TVYNREFINELEXLex::yylex() { return Scan(kTables); }

std::string TVYNREFINELEXLex::YYlvalText() const {
  return std::string(reinterpret_cast<const char*>(yylval_.data() + 1), yylval_[0]);
}

void TVYNREFINELEXLex::SetYYlval(const char* text, size_t length) {
  length = std::min(length, static_cast<size_t>(kMaxTermLength));
  yylval_[0] = static_cast<uint8_t>(length);
  std::memcpy(yylval_.data() + 1, text, length);
}

void TVYNREFINELEXLex::yyaction(int32_t rule) {
  switch (rule) {
    case 1:
      if (int32_t keyword = KeywordToken(yytext)) {
        returnn(keyword);
      } else {
        SetYYlval(yytext.data(), yytext.size());
        returnn(kTokenWord);
      }
      break;
    case 2:
    case 3:
      SetYYlval(yytext.data() + 1, yytext.size() - 2);
      returnn(kTokenPhrase);
      break;
    case 4:
    case 5:
      break;
    case 6:
      returnc(yytext[0]);
      break;
    default:
      break;
  }
}

// The runtime never cuts a token, so a term never loses characters.
void TVYNREFINELEXLex::TokenTooLong() { Refuse("term too long"); }

}  // namespace vyn
