// The template grammar's LALR(1) tables, its parse driver and the semantic
// actions that build template code.
#include "compiler/VYNREFINEParser.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "compiler/VYNREFINELEX.h"

namespace vyn {
namespace {

// Operation codes of template code, as the executer runs them.
constexpr uint8_t kCodeWord = 0;
constexpr uint8_t kCodeAnd = 1;
constexpr uint8_t kCodeOr = 2;
constexpr uint8_t kCodeNear = 3;
constexpr uint8_t kCodeNot = 4;

// Nonterminals are numbered below the terminals' 0.
constexpr int32_t kQuery = -1;
constexpr int32_t kExpr = -2;
constexpr int32_t kTerm = -3;

// Terminals in the tables' own spelling.
constexpr int32_t kEnd = kTokenEnd;
constexpr int32_t kOpen = '(';
constexpr int32_t kClose = ')';
constexpr int32_t kPlus = '+';
constexpr int32_t kMinus = '-';
constexpr int32_t kBar = '|';

// ORDER RULE
struct RuleEntry {
  int32_t Left;
  int32_t Length;
};
constexpr RuleEntry kRules[] = {
    /*  1 query -> (nothing)       */ {kQuery, 0},
    /*  2 query -> expr            */ {kQuery, 1},
    /*  3 expr  -> expr AND expr   */ {kExpr, 3},
    /*  4 expr  -> expr '+' expr   */ {kExpr, 3},
    /*  5 expr  -> expr OR expr    */ {kExpr, 3},
    /*  6 expr  -> expr '|' expr   */ {kExpr, 3},
    /*  7 expr  -> term NEAR term  */ {kExpr, 3},
    /*  8 expr  -> NOT expr        */ {kExpr, 2},
    /*  9 expr  -> expr '-' expr   */ {kExpr, 3},
    /* 10 expr  -> '(' expr ')'    */ {kExpr, 3},
    /* 11 expr  -> term            */ {kExpr, 1},
    /* 12 term  -> PHRASE          */ {kTerm, 1},
    /* 13 term  -> WORD            */ {kTerm, 1},
};

// A terminal and what to do on it: shift to a state (> 0), reduce by a rule
// (< 0, the rule negated) or accept (0).
struct ActionEntry {
  int32_t Symbol;
  int32_t Action;
};
constexpr ActionEntry kActions[] = {
    // state 0
    /*  0 */ {kOpen, 4}, {kTokenNot, 5}, {kTokenWord, 6}, {kTokenPhrase, 7}, {kEnd, -1},
    // state 1
    /*  5 */ {kEnd, 0},
    // state 2
    /*  6 */ {kTokenNear, 8}, {kEnd, -11}, {kClose, -11}, {kPlus, -11}, {kMinus, -11},
    /* 11 */ {kBar, -11}, {kTokenAnd, -11}, {kTokenOr, -11},
    // state 3
    /* 14 */ {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kTokenAnd, 12}, {kTokenOr, 13}, {kEnd, -2},
    // states 4, 5 and 9 to 13: the start of an operand
    /* 20 */ {kOpen, 4}, {kTokenNot, 5}, {kTokenWord, 6}, {kTokenPhrase, 7},
    // state 8: the second operand of NEAR
    /* 24 */ {kTokenWord, 6}, {kTokenPhrase, 7},
    // state 14
    /* 26 */ {kClose, 22}, {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kTokenAnd, 12}, {kTokenOr, 13},
    // state 15
    /* 32 */ {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kEnd, -8}, {kClose, -8}, {kTokenAnd, -8},
    /* 38 */ {kTokenOr, -8},
    // state 17
    /* 39 */ {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kTokenAnd, 12}, {kTokenOr, 13}, {kEnd, -4},
    /* 45 */ {kClose, -4},
    // state 18
    /* 46 */ {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kTokenAnd, 12}, {kTokenOr, 13}, {kEnd, -9},
    /* 52 */ {kClose, -9},
    // state 19
    /* 53 */ {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kTokenAnd, 12}, {kTokenOr, 13}, {kEnd, -6},
    /* 59 */ {kClose, -6},
    // state 20
    /* 60 */ {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kEnd, -3}, {kClose, -3}, {kTokenAnd, -3},
    /* 66 */ {kTokenOr, -3},
    // state 21
    /* 67 */ {kPlus, 9}, {kMinus, 10}, {kBar, 11}, {kTokenAnd, 12}, {kEnd, -5}, {kClose, -5},
    /* 73 */ {kTokenOr, -5},
};

// A nonterminal and the state to go to after reducing to it.
struct GotoEntry {
  int32_t Symbol;
  int32_t Target;
};
constexpr GotoEntry kGotos[] = {
    /*  0 state 0  */ {kQuery, 1}, {kTerm, 2}, {kExpr, 3},
    /*  3 state 4  */ {kTerm, 2}, {kExpr, 14},
    /*  5 state 5  */ {kTerm, 2}, {kExpr, 15},
    /*  7 state 8  */ {kTerm, 16},
    /*  8 state 9  */ {kTerm, 2}, {kExpr, 17},
    /* 10 state 10 */ {kTerm, 2}, {kExpr, 18},
    /* 12 state 11 */ {kTerm, 2}, {kExpr, 19},
    /* 14 state 12 */ {kTerm, 2}, {kExpr, 20},
    /* 16 state 13 */ {kTerm, 2}, {kExpr, 21},
};

// ORDER STATE: per state its default reduction (0: none, else the rule
// negated), its action and goto ranges (inclusive, empty when first > last)
// and the symbol every entry into it shifts or reduces to, which tells
// whether its stack entries hold a code piece.
struct StateEntry {
  int32_t Default;
  int16_t ActionFirst, ActionLast;
  int16_t GotoFirst, GotoLast;
  int32_t Symbol;
};
constexpr StateEntry kStates[] = {
    //        default  actions   gotos    entered by
    /*  0 */ {0,       0, 4,     0, 2,    kEnd},
    /*  1 */ {0,       5, 5,     0, -1,   kQuery},
    /*  2 */ {0,       6, 13,    0, -1,   kTerm},
    /*  3 */ {0,       14, 19,   0, -1,   kExpr},
    /*  4 */ {0,       20, 23,   3, 4,    kOpen},
    /*  5 */ {0,       20, 23,   5, 6,    kTokenNot},
    /*  6 */ {-13,     0, -1,    0, -1,   kTokenWord},
    /*  7 */ {-12,     0, -1,    0, -1,   kTokenPhrase},
    /*  8 */ {0,       24, 25,   7, 7,    kTokenNear},
    /*  9 */ {0,       20, 23,   8, 9,    kPlus},
    /* 10 */ {0,       20, 23,   10, 11,  kMinus},
    /* 11 */ {0,       20, 23,   12, 13,  kBar},
    /* 12 */ {0,       20, 23,   14, 15,  kTokenAnd},
    /* 13 */ {0,       20, 23,   16, 17,  kTokenOr},
    /* 14 */ {0,       26, 31,   0, -1,   kExpr},
    /* 15 */ {0,       32, 38,   0, -1,   kExpr},
    /* 16 */ {-7,      0, -1,    0, -1,   kTerm},
    /* 17 */ {0,       39, 45,   0, -1,   kExpr},
    /* 18 */ {0,       46, 52,   0, -1,   kExpr},
    /* 19 */ {0,       53, 59,   0, -1,   kExpr},
    /* 20 */ {0,       60, 66,   0, -1,   kExpr},
    /* 21 */ {0,       67, 73,   0, -1,   kExpr},
    /* 22 */ {-10,     0, -1,    0, -1,   kClose},
};
constexpr int32_t kStateCount = static_cast<int32_t>(std::size(kStates));

constexpr bool TablesAreConsistent() {
  constexpr int kActionCount = static_cast<int>(std::size(kActions));
  constexpr int kGotoCount = static_cast<int>(std::size(kGotos));
  constexpr int kRuleCount = static_cast<int>(std::size(kRules));
  int nextAction = 0;
  for (const StateEntry& state : kStates) {
    // Each state's actions follow the previous state's, except where states share them.
    if (state.ActionFirst <= state.ActionLast) {
      if (state.ActionFirst < 0 || state.ActionLast >= kActionCount) return false;
      if (state.ActionFirst >= nextAction) nextAction = state.ActionLast + 1;
    }
    if (state.GotoFirst <= state.GotoLast && (state.GotoFirst < 0 || state.GotoLast >= kGotoCount)) {
      return false;
    }
    if (state.Default < -kRuleCount || state.Default > 0) return false;
  }
  for (const ActionEntry& entry : kActions) {
    if (entry.Action >= kStateCount || entry.Action < -kRuleCount) return false;
  }
  for (const GotoEntry& entry : kGotos) {
    if (entry.Target <= 0 || entry.Target >= kStateCount) return false;
  }
  return nextAction == kActionCount;
}
static_assert(TablesAreConsistent(), "parser table ranges out of bounds");

bool HoldsPiece(int32_t state) {
  const int32_t symbol = kStates[static_cast<size_t>(state)].Symbol;
  return symbol == kExpr || symbol == kTerm;
}

TSegment* PieceOf(const TVYNREFINEParser::YYSType& value) {
  TSegment* piece = nullptr;
  std::memcpy(&piece, value.Bytes, sizeof piece);
  return piece;
}

void SetPiece(TVYNREFINEParser::YYSType& value, TSegment* piece) {
  std::memcpy(value.Bytes, &piece, sizeof piece);
}

std::string TextOf(const TVYNREFINEParser::YYSType& value) {
  return std::string(reinterpret_cast<const char*>(value.Bytes + 1), value.Bytes[0]);
}

}  // namespace

TVYNREFINEParser::TVYNREFINEParser(TYLex* lex) : TYVYNRefineBaseParser(lex) {}

TVYNREFINEParser::~TVYNREFINEParser() = default;

void TVYNREFINEParser::Getyylval(YYSType& value) const {
  if (YLex() != nullptr) std::memcpy(value.Bytes, YLex()->GetYYlvalPonter(), sizeof value.Bytes);
}

bool TVYNREFINEParser::yyact(int32_t state, int32_t symbol, int32_t& action) const {
  const StateEntry& entry = kStates[static_cast<size_t>(state)];
  for (int32_t i = entry.ActionFirst; i <= entry.ActionLast; ++i) {
    if (kActions[i].Symbol == symbol) {
      action = kActions[i].Action;
      return true;
    }
  }
  return false;
}

bool TVYNREFINEParser::yygoto(int32_t state, int32_t symbol, int32_t& target) const {
  const StateEntry& entry = kStates[static_cast<size_t>(state)];
  for (int32_t i = entry.GotoFirst; i <= entry.GotoLast; ++i) {
    if (kGotos[i].Symbol == symbol) {
      target = kGotos[i].Target;
      return true;
    }
  }
  return false;
}

// The operands' pieces are joined into the left one, which becomes the
// result: the same cells as a fresh piece, without copying the left code.
void TVYNREFINEParser::yyaction(int32_t rule, int32_t length) {
  auto arg = [&](int32_t i) -> const YYSType& {
    return valueStack_[static_cast<size_t>(stackTop_ - length + i - 1)];
  };
  auto join = [&](uint8_t code) {
    TSegment* left = PieceOf(arg(1));
    TSegment* right = PieceOf(arg(3));
    // One allocation instead of a growth step per few cells, doubling so
    // that long chains stay linear.
    const int32_t needed = left->Count() + right->Count() + 1;
    if (needed > left->Capacity()) left->SetCapacity(std::max(needed, 2 * left->Capacity()));
    left->AddSegment(*right);
    delete right;
    left->AddCode(Variant::FromByte(code));
    SetPiece(currentValue_, left);
  };
  auto word = [&] {
    auto* piece = new TSegment;
    SetPiece(currentValue_, piece);
    piece->SetCapacity(2);
    piece->AddCode(Variant::FromByte(kCodeWord));
    piece->AddCode(Variant::FromString(TextOf(arg(1))));
  };

  switch (rule) {
    // query -> (nothing)
    case 1:
      SetPiece(currentValue_, nullptr);
      break;
    // query -> expr
    case 2: {
      TSegment* code = PieceOf(arg(1));
      SetPiece(currentValue_, nullptr);
      OutputSegment().AddSegment(*code);
      delete code;
      break;
    }
    // expr -> expr AND expr | expr '+' expr
    case 3:
    case 4:
      join(kCodeAnd);
      break;
    // expr -> expr OR expr | expr '|' expr
    case 5:
    case 6:
      join(kCodeOr);
      break;
    // expr -> term NEAR term
    case 7:
      join(kCodeNear);
      break;
    // expr -> NOT expr
    case 8: {
      TSegment* operand = PieceOf(arg(2));
      operand->AddCode(Variant::FromByte(kCodeNot));
      SetPiece(currentValue_, operand);
      break;
    }
    // expr -> expr '-' expr, that is expr AND NOT expr
    case 9: {
      TSegment* right = PieceOf(arg(3));
      right->AddCode(Variant::FromByte(kCodeNot));
      join(kCodeAnd);
      break;
    }
    // expr -> '(' expr ')'
    case 10:
      SetPiece(currentValue_, PieceOf(arg(2)));
      break;
    // expr -> term
    case 11:
      SetPiece(currentValue_, PieceOf(arg(1)));
      break;
    // term -> PHRASE | WORD
    case 12:
    case 13:
      word();
      break;
    default:
      break;
  }
}

void TVYNREFINEParser::PopEntry() {
  const auto top = static_cast<size_t>(stackTop_ - 1);
  if (HoldsPiece(stateStack_[top])) delete PieceOf(valueStack_[top]);
  --stackTop_;
}

void TVYNREFINEParser::ReleasePieces() {
  while (stackTop_ > 0) PopEntry();
  if (pendingPiece_) delete PieceOf(currentValue_);
  pendingPiece_ = false;
}

int32_t TVYNREFINEParser::yyparse() {
  int32_t result = 1;
  try {
    result = Parse();
  } catch (...) {
    ReleasePieces();
    throw;
  }
  ReleasePieces();
  return result;
}

int32_t TVYNREFINEParser::Parse() {
  state_ = 0;
  Lookahead = -1;
  ErrorCount = 0;
  ErrorRecovery = 0;
  stackTop_ = 0;
  pendingPiece_ = false;
  lookaheadOffset_ = 0;
  errorOffset_ = -1;

  Step step = Step::kPush;
  for (;;) {
    switch (step) {
      case Step::kPush:
        if (stackTop_ == kStackSize) {
          errorOffset_ = lookaheadOffset_;
          yyerror("yyparse stack overflow");
          return 1;
        }
        stateStack_[static_cast<size_t>(stackTop_)] = state_;
        valueStack_[static_cast<size_t>(stackTop_)] = currentValue_;
        ++stackTop_;
        pendingPiece_ = false;
        step = Step::kNext;
        break;

      case Step::kNext: {
        const StateEntry& entry = kStates[static_cast<size_t>(state_)];
        if (entry.Default == 0 && Lookahead == -1) {
          Lookahead = yylex();
          if (Lookahead < 0) Lookahead = 0;
          if (YLex() != nullptr) lookaheadOffset_ = YLex()->TokenOffset();
          // A term the lexer refused: its reason is the one message.
          if (Lookahead == kTokenError && YLex() != nullptr && !YLex()->Refusal().empty()) {
            errorOffset_ = lookaheadOffset_;
            yyerror(YLex()->Refusal());
            ++ErrorCount;
            return 1;
          }
        }
        if (entry.Default != 0) {
          action_ = entry.Default;
        } else if (!yyact(state_, Lookahead, action_)) {
          if (ErrorRecovery == 0) {
            errorOffset_ = lookaheadOffset_;
            yyerror("syntax error");
          }
          step = Step::kRecover;
          break;
        }

        if (action_ > 0) {  // shift
          state_ = action_;
          Lookahead = -1;
          Getyylval(currentValue_);
          if (ErrorRecovery > 0) --ErrorRecovery;
          step = Step::kPush;
          break;
        }
        if (action_ == 0) return 0;  // accept

        // reduce
        const int32_t rule = -action_;
        const RuleEntry& production = kRules[static_cast<size_t>(rule - 1)];
        ActionFlag = YYSFlag::yyfnone;
        yyaction(rule, production.Length);
        pendingPiece_ = production.Left != kQuery;
        stackTop_ -= production.Length;
        int32_t target = 0;
        if (yygoto(stateStack_[static_cast<size_t>(stackTop_ - 1)], production.Left, target)) {
          state_ = target;
        }
        switch (ActionFlag) {
          case YYSFlag::yyfaccept:
            return 0;
          case YYSFlag::yyfabort:
            return 1;
          case YYSFlag::yyferror:
            step = Step::kRecover;
            break;
          default:
            step = Step::kPush;
            break;
        }
        break;
      }

      case Step::kRecover:
        if (ErrorRecovery == 0) ++ErrorCount;
        if (ErrorRecovery <= 2) {
          ErrorRecovery = 3;
          int32_t errorShift = 0;
          while (stackTop_ > 0 &&
                 !(yyact(stateStack_[static_cast<size_t>(stackTop_ - 1)], kTokenError, errorShift) &&
                   errorShift > 0)) {
            PopEntry();
          }
          if (stackTop_ == 0) return 1;
          state_ = errorShift;
          // The value pushed with the error state is never read as a piece.
          if (pendingPiece_) delete PieceOf(currentValue_);
          pendingPiece_ = false;
          step = Step::kPush;
        } else {
          if (Lookahead == 0) return 1;
          Lookahead = -1;
          step = Step::kNext;
        }
        break;
    }
  }
}

}  // namespace vyn
