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

template <size_t kTransitionCount, size_t kStateCount>
constexpr bool TablesAreConsistent(const TYTransition (&transitions)[kTransitionCount],
                                   const TYLexState (&states)[kStateCount]) {
  constexpr int kAcceptCount = static_cast<int>(std::size(kAccepts));
  for (const TYLexState& state : states) {
    if (!InRange(state.MarkFirst, state.MarkLast, kAcceptCount) ||
        !InRange(state.MatchFirst, state.MatchLast, kAcceptCount) ||
        !InRange(state.TransFirst, state.TransLast, static_cast<int>(kTransitionCount))) {
      return false;
    }
  }
  for (const TYTransition& transition : transitions) {
    if (transition.Target < 0 || transition.Target >= static_cast<int>(kStateCount) ||
        transition.Chars.Contains(0)) {
      return false;
    }
  }
  return true;
}
static_assert(TablesAreConsistent(kTransitions, kStates), "lexer table ranges out of bounds");

constexpr TYLexTables kTables{kAccepts, kAccepts, kTransitions, kStates};

// The UTF-8 automaton: the same rules and states 0 to 13, with the word
// rule reading a well-formed multi-byte sequence as word characters. A lead
// byte keeps its 8-bit role (a word character) on its own: states 14 to 27
// accept after it and go on as in a word when the next byte does not
// continue its sequence; states 28 and 29 (continuations still due) do not
// accept, so that a sequence cut short falls back to the lead byte and the
// bytes after it are read as in the 8-bit mode. Bytes that begin no
// sequence (C0, C1, F5 to FF) stay word characters; continuation bytes stay
// other characters.
constexpr TYCharSet kUtf8WordChars = TYCharSet::Of("*.?_") | TYCharSet::Range('0', '9') |
                                     TYCharSet::Range('A', 'Z') | TYCharSet::Range('a', 'z') |
                                     TYCharSet::Range(0xC0, 0xC1) | TYCharSet::Range(0xF5, 0xFF);
constexpr TYCharSet kLead2 = TYCharSet::Range(0xC2, 0xDF);
constexpr TYCharSet kLeadE0 = TYCharSet::Range(0xE0, 0xE0);
constexpr TYCharSet kLead3 = TYCharSet::Range(0xE1, 0xEC) | TYCharSet::Range(0xEE, 0xEF);
constexpr TYCharSet kLeadED = TYCharSet::Range(0xED, 0xED);
constexpr TYCharSet kLeadF0 = TYCharSet::Range(0xF0, 0xF0);
constexpr TYCharSet kLead4 = TYCharSet::Range(0xF1, 0xF3);
constexpr TYCharSet kLeadF4 = TYCharSet::Range(0xF4, 0xF4);
constexpr TYCharSet kContinuation = TYCharSet::Range(0x80, 0xBF);
constexpr TYCharSet kAfterE0 = TYCharSet::Range(0xA0, 0xBF);
constexpr TYCharSet kAfterED = TYCharSet::Range(0x80, 0x9F);
constexpr TYCharSet kAfterF0 = TYCharSet::Range(0x90, 0xBF);
constexpr TYCharSet kAfterF4 = TYCharSet::Range(0x80, 0x8F);

// The transitions of a state inside a word, the same after a lead byte
// whose sequence the next byte does not continue (the lead byte then being
// a word character like any other).
#define VYN_IN_A_WORD                                                                   \
  {kUtf8WordChars, 9}, {kLead2, 21}, {kLeadE0, 22}, {kLead3, 23}, {kLeadED, 24}, \
      {kLeadF0, 25}, {kLead4, 26}, {kLeadF4, 27}

constexpr TYTransition kUtf8Transitions[] = {
    // index    characters       target
    // a token's first character (states 0 and 1)
    /*  0 */ {kUtf8WordChars, 2},
    /*  1 */ {kLead2, 14},
    /*  2 */ {kLeadE0, 15},
    /*  3 */ {kLead3, 16},
    /*  4 */ {kLeadED, 17},
    /*  5 */ {kLeadF0, 18},
    /*  6 */ {kLead4, 19},
    /*  7 */ {kLeadF4, 20},
    /*  8 */ {kSpaceChars, 7},
    /*  9 */ {kLineFeed, 6},
    /* 10 */ {kBlank, 5},
    /* 11 */ {kQuote, 3},
    /* 12 */ {kApostrophe, 4},
    /* 13 */ {kOther, 8},
    // more of a word (states 2 and 9)
    /* 14 */ VYN_IN_A_WORD,
    // phrases
    /* 22 */ {kQuote, 11},
    /* 23 */ {kInQuotes, 10},
    /* 24 */ {kApostrophe, 13},
    /* 25 */ {kInApostrophes, 12},
    // after a lead byte: the second byte of its sequence, by the lead
    /* 26 */ {kContinuation, 9}, VYN_IN_A_WORD,
    /* 35 */ {kAfterE0, 28}, VYN_IN_A_WORD,
    /* 44 */ {kContinuation, 28}, VYN_IN_A_WORD,
    /* 53 */ {kAfterED, 28}, VYN_IN_A_WORD,
    /* 62 */ {kAfterF0, 29}, VYN_IN_A_WORD,
    /* 71 */ {kContinuation, 29}, VYN_IN_A_WORD,
    /* 80 */ {kAfterF4, 29}, VYN_IN_A_WORD,
    // the last two continuation bytes
    /* 89 */ {kContinuation, 9},
    /* 90 */ {kContinuation, 28},
};
#undef VYN_IN_A_WORD

// ORDER LEXSTATE: states 0 to 13 as in the 8-bit automaton.
constexpr TYLexState kUtf8States[] = {
    //       marks     matches   transitions
    /*  0 */ {0, -1,   0, -1,    0, 13},
    /*  1 */ {0, -1,   0, -1,    0, 13},
    /*  2 */ {0, 1,    0, 1,     14, 21},
    /*  3 */ {2, 2,    2, 2,     22, 23},
    /*  4 */ {3, 3,    3, 3,     24, 25},
    /*  5 */ {4, 6,    4, 6,     0, -1},
    /*  6 */ {7, 7,    7, 7,     0, -1},
    /*  7 */ {8, 9,    8, 9,     0, -1},
    /*  8 */ {10, 10,  10, 10,   0, -1},
    /*  9 */ {11, 11,  11, 11,   14, 21},
    /* 10 */ {0, -1,   0, -1,    22, 23},
    /* 11 */ {12, 12,  12, 12,   0, -1},
    /* 12 */ {0, -1,   0, -1,    24, 25},
    /* 13 */ {13, 13,  13, 13,   0, -1},
    // a lead byte first in its token: rule 1 or, as in state 2, rule 6
    /* 14 */ {0, 1,    0, 1,     26, 34},
    /* 15 */ {0, 1,    0, 1,     35, 43},
    /* 16 */ {0, 1,    0, 1,     44, 52},
    /* 17 */ {0, 1,    0, 1,     53, 61},
    /* 18 */ {0, 1,    0, 1,     62, 70},
    /* 19 */ {0, 1,    0, 1,     71, 79},
    /* 20 */ {0, 1,    0, 1,     80, 88},
    // a lead byte later in a word: rule 1
    /* 21 */ {11, 11,  11, 11,   26, 34},
    /* 22 */ {11, 11,  11, 11,   35, 43},
    /* 23 */ {11, 11,  11, 11,   44, 52},
    /* 24 */ {11, 11,  11, 11,   53, 61},
    /* 25 */ {11, 11,  11, 11,   62, 70},
    /* 26 */ {11, 11,  11, 11,   71, 79},
    /* 27 */ {11, 11,  11, 11,   80, 88},
    // one and two continuation bytes still due
    /* 28 */ {0, -1,   0, -1,    89, 89},
    /* 29 */ {0, -1,   0, -1,    90, 90},
};

static_assert(TablesAreConsistent(kUtf8Transitions, kUtf8States), "UTF-8 lexer table ranges out of bounds");

// Every byte but NUL begins a token by exactly one transition of state 0.
template <size_t kTransitionCount>
constexpr bool FirstBytesPartition(const TYTransition (&transitions)[kTransitionCount], int first, int last) {
  for (int c = 1; c < 256; ++c) {
    int count = 0;
    for (int i = first; i <= last; ++i) count += transitions[i].Chars.Contains(static_cast<uint8_t>(c)) ? 1 : 0;
    if (count != 1) return false;
  }
  return true;
}
static_assert(FirstBytesPartition(kTransitions, 0, 6) && FirstBytesPartition(kUtf8Transitions, 0, 13),
              "a byte that begins no token, or two");
constexpr TYLexTables kUtf8Tables{kAccepts, kAccepts, kUtf8Transitions, kUtf8States};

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

TVYNREFINELEXLex::TVYNREFINELEXLex(TYStream* stream, TVYNQTextEncoding encoding)
    : TYLex(stream), encoding_(encoding) {}

int32_t TVYNREFINELEXLex::yylex() { return Scan(encoding_ == teUTF8 ? kUtf8Tables : kTables); }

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

std::vector<TVYNQTemplateToken> VYNQTemplateTokens(std::string_view text, TVYNQTextEncoding encoding) {
  TYVCLStream stream;
  stream.LoadTemplate(text);
  TVYNREFINELEXLex lexer(&stream, encoding);
  std::vector<TVYNQTemplateToken> tokens;
  const auto size = static_cast<int32_t>(text.size());
  for (;;) {
    TVYNQTemplateToken token;
    token.Token = lexer.yylex();
    // The line feed behind the template is read before the end is seen.
    token.Offset = std::min(lexer.TokenOffset(), size);
    token.Length = std::min(lexer.InputOffset(), size) - token.Offset;
    if (token.Token == kTokenWord || token.Token == kTokenPhrase) token.Text = lexer.YYlvalText();
    tokens.push_back(std::move(token));
    if (tokens.back().Token == kTokenEnd) return tokens;
  }
}

}  // namespace vyn
