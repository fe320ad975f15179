// The lexer runtime: longest-match scanning over a generated lexer's tables
// and the lex actions that rule actions call.
#include <algorithm>
#include <utility>

#include "compiler/VYNYParser.h"

namespace vyn {

TYLex::TYLex(TYStream* stream) : stream_(stream) {}

// Without a stream the input counts as empty: the first read already answers NUL.
char TYLex::get_char() {
  const char c = stream_ != nullptr ? stream_->get_char() : '\0';
  // NUL ends the input: it is never part of a token, and a stream answers
  // it again at its end without having moved.
  if (c != '\0') ++inputOffset_;
  return c;
}

void TYLex::unget_char(char c) {
  if (stream_ == nullptr) return;
  stream_->unget_char(c);
  if (c != '\0') --inputOffset_;
}

void TYLex::put_char(char c) {
  if (stream_ != nullptr) stream_->put_char(c);
}

void TYLex::message(const std::string& msg) {
  if (stream_ != nullptr) stream_->message(msg);
}

void TYLex::fatal(const std::string& msg) {
  if (stream_ != nullptr) stream_->fatal(msg);
}

void TYLex::echo() {
  for (char c : yytext) put_char(c);
}

// The text kept here becomes the start of the next token's yytext in yynew, so the lengths marked
// for that token include it.
void TYLex::yymore() { MoreText = yytext; }

void TYLex::yyless(int32_t n) {
  n = std::clamp(n, 0, GetTextLen());
  // Goes from the end because the stream returns the last character given back first. With "abcd"
  // and n = 2, d and then c go back, and the next reads give c, d.
  for (int32_t i = GetTextLen() - 1; i >= n; --i) unget_char(yytext[static_cast<size_t>(i)]);
  yytext.resize(static_cast<size_t>(n));
}

// Takes back the trimming done by yyfind, then drops the match just tried. If 5 characters were
// scanned and the rule on top matched 4, one is read again to restore all 5, and the next yyfind
// can cut to a lower match of, say, 2.
void TYLex::reject() {
  Rejected = true;
  while (GetTextLen() < ScanLength) yytext.push_back(get_char());
  if (MatchCount > 0) --MatchCount;
}

void TYLex::returnn(int32_t n) {
  ReturnValue = n;
  Done = true;
}

void TYLex::return_(int32_t n) { returnn(n); }

void TYLex::returnc(char c) {
  // The cast keeps characters above 127 positive: byte 200 is returned as 200, not as a negative
  // number.
  ReturnValue = static_cast<uint8_t>(c);
  Done = true;
}

void TYLex::start(int32_t state) { StartState = state; }

// True tells Scan that the input is over. On false, Scan would leave Done unset and begin another
// token.
bool TYLex::yywrap() {
  if (stream_ != nullptr) stream_->yywrap();
  return true;
}

void TYLex::yyclear() {
  if (stream_ != nullptr) stream_->yyclear();
  StartState = 0;
  LineStart = 1;
  LastChar = '\0';
  yytext.clear();
  MoreText.clear();
}

void TYLex::yynew() {
  // After a token without a last character LineStart keeps its value, so yyclear's 1 survives to
  // the first token.
  if (LastChar != '\0') LineStart = LastChar == '\n' ? 1 : 0;
  DfaState = StartState + LineStart;
  // Taken before any read, so text carried over by yymore lies in front of this offset.
  tokenOffset_ = inputOffset_;
  // Swapping keeps both buffers: a token costs no allocation.
  yytext.swap(MoreText);
  MoreText.clear();
  MatchCount = 0;
  Done = false;
  refusal_.clear();
  matchOverflow_ = false;
}

void TYLex::yyscan() {
  ScanChar = get_char();
  yytext.push_back(ScanChar);
}

void TYLex::yymark(int32_t rule) {
  if (rule > kMaxRules) {
    fatal("too many rules");
    return;
  }
  // A later mark of the same rule overwrites the shorter one, so the longest length remains.
  // Length 0 means no mark, which is why a rule cannot win with empty text.
  if (rule >= 1) MarkPos[static_cast<size_t>(rule - 1)] = GetTextLen();
}

void TYLex::yymatch(int32_t rule) {
  if (MatchCount == kMatchStackSize) {
    // Once per token: the scanning loop ends the token here.
    if (!matchOverflow_) fatal("match stack overflow");
    matchOverflow_ = true;
    return;
  }
  MatchStack[static_cast<size_t>(MatchCount++)] = rule;
}

int32_t TYLex::MarkOf(int32_t rule) const {
  // A rule that could not be marked has no usable match.
  return rule >= 1 && rule <= kMaxRules ? MarkPos[static_cast<size_t>(rule - 1)] : 0;
}

// Picks the topmost match whose rule still has a mark and trims yytext to it, giving the surplus
// back to the stream. Without one, everything scanned goes back and yydefault takes over.
bool TYLex::yyfind(int32_t& rule) {
  Rejected = false;
  while (MatchCount > 0 && MarkOf(MatchStack[static_cast<size_t>(MatchCount - 1)]) == 0) {
    --MatchCount;
  }
  if (MatchCount > 0) {
    // Remembers the full scanned length before yyless shortens the text; reject needs it.
    ScanLength = GetTextLen();
    rule = MatchStack[static_cast<size_t>(MatchCount - 1)];
    yyless(MarkOf(rule));
    // Uses up the mark, so that after a reject older entries of the same rule further down the
    // stack are skipped.
    MarkPos[static_cast<size_t>(rule - 1)] = 0;
    LastChar = yytext.empty() ? '\0' : yytext.back();
    return true;
  }
  yyless(0);
  LastChar = '\0';
  return false;
}

// Copies one unmatched character to the output, so that scanning moves on even where no rule fits.
// Returns false at the end of the input.
bool TYLex::yydefault() {
  Rejected = false;
  ScanChar = get_char();
  const bool more = ScanChar != '\0';
  if (more) {
    put_char(ScanChar);
  } else {
    LineStart = 1;
  }
  LastChar = ScanChar;
  return more;
}

void TYLex::TokenTooLong() { fatal("token too long"); }

void TYLex::Refuse(const std::string& reason) {
  refusal_ = reason;
  returnn(kErrorToken);
}

// Runs the automaton until it has no move, then tries the recorded matches from the top of the
// stack. An action that sets no return value, such as one for blanks, leaves Done false and the
// loop starts the next token.
int32_t TYLex::Scan(const TYLexTables& tables) {
  const auto stateCount = static_cast<int32_t>(tables.States.size());
  do {
    yynew();
    // Beyond kMaxTokenLength no match is recorded; the longest accepted
    // text is only remembered, to be refused whole.
    int32_t longLength = 0;
    int32_t longRule = 0;
    while (DfaState >= 0 && DfaState < stateCount) {
      const TYLexState& state = tables.States[static_cast<size_t>(DfaState)];
      if (GetTextLen() <= kMaxTokenLength) {
        // Ranges include both ends; a first index above the last, as in 0 to -1, is empty.
        for (int32_t i = state.MarkFirst; i <= state.MarkLast; ++i) {
          yymark(tables.Marks[static_cast<size_t>(i)]);
        }
        // Descending, so that the state's lowest rule ends on top.
        for (int32_t i = state.MatchLast; i >= state.MatchFirst; --i) {
          // Longer matches are pushed later and so lie above shorter ones. Where a state accepts
          // rules 1 and 6, 6 is pushed first and 1 is tried first.
          yymatch(tables.Matches[static_cast<size_t>(i)]);
        }
        if (matchOverflow_) break;
      } else if (state.MatchFirst <= state.MatchLast) {
        longLength = GetTextLen();
        longRule = tables.Matches[static_cast<size_t>(state.MatchFirst)];
      }
      // Stops before reading a character that could not extend the token; on the console that read
      // might wait for another line.
      if (state.TransFirst > state.TransLast) break;
      yyscan();
      const auto c = static_cast<uint8_t>(ScanChar);
      int32_t target = -1;
      for (int32_t i = state.TransFirst; i <= state.TransLast; ++i) {
        const TYTransition& transition = tables.Transitions[static_cast<size_t>(i)];
        if (transition.Chars.Contains(c)) {
          target = transition.Target;
          break;
        }
      }
      // The character that led nowhere is already in yytext; the yyless calls below give it back.
      if (target < 0) break;
      DfaState = target;
    }

    if (longLength > 0) {
      ScanLength = GetTextLen();
      Rule = longRule;
      Rejected = false;
      yyless(longLength);
      LastChar = yytext.back();
      TokenTooLong();
      // Goes to the loop condition: a TokenTooLong that calls Refuse has set Done and ends the
      // scan, while the base one, if its fatal returns, lets it go on behind the dropped text.
      continue;
    }
    for (;;) {
      if (yyfind(Rule)) {
        yyaction(Rule);
        if (Rejected) continue;
      } else if (!yydefault() && yywrap()) {
        yyclear();
        returnn(0);
      }
      break;
    }
  } while (!Done);
  return ReturnValue;
}

}  // namespace vyn
