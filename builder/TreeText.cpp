// The operator tree and template text: how a node stores its kind, tag and
// NOT mark, the display rule for its picture, and the conversions from
// template code and text to the tree and from the tree back to text.
#include <cstring>

#include "builder/VYNRVEFormUnit.h"
#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "compiler/VYNYParser.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"
#include "resources/VYNSearchConsts.h"

namespace vyn {
namespace {

// The template lexer's word characters: a run of them that is no keyword
// reads back as one term. Above ASCII, the code page's letters from 192
// on; in UTF-8 every byte of a well-formed multi-byte sequence.
bool IsPlainWord(const std::string& term, TVYNQTextEncoding encoding) {
  for (size_t i = 0; i < term.size();) {
    const auto c = static_cast<unsigned char>(term[i]);
    if (c >= 0x80 && encoding == teUTF8) {
      const size_t length = Utf8SequenceLength(term, i);
      if (length == 0) return false;
      i += length;
      continue;
    }
    const bool word = c == '*' || c == '.' || c == '?' || c == '_' || (c >= '0' && c <= '9') ||
                      (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 192 && encoding == teCodePage);
    if (!word) return false;
    ++i;
  }
  return true;
}

bool IsKeyword(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "AND" || upper == "OR" || upper == "NOT" || upper == "NEAR";
}

// A term as template text: a plain word as it stands; anything else (blanks,
// brackets, operator characters, quotes, a keyword) as a phrase, in double
// quotes unless it holds one. A term holding both quote characters fits in
// no phrase and is written as it stands.
std::string TermText(const std::string& term, TVYNQTextEncoding encoding) {
  if (term.empty()) return term;
  if (!IsKeyword(term) && IsPlainWord(term, encoding)) return term;
  if (term.find('"') == std::string::npos) return '"' + term + '"';
  if (term.find('\'') == std::string::npos) return '\'' + term + '\'';
  return term;
}

// True when text starts with "(" and the ")" that closes it is the last
// character; brackets inside quoted phrases do not count.
bool EnclosedInBrackets(const std::string& text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const size_t close = text.find(c, i + 1);
      if (close != std::string::npos) i = close;  // an unpaired quote is a plain character
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i == text.size() - 1;
    }
  }
  return false;
}

void Join(std::string& joined, const std::string& part, const std::string& op) {
  if (part.empty()) return;
  if (!joined.empty()) joined += ' ' + op + ' ';
  joined += part;
}

std::string OperatorText(int tag) { return _VYNQ_OPERATOR_S.Text() + ' ' + OperatorWord(tag); }

}  // namespace

// ---------------------------------------------------------------- accessors

std::string OperatorWord(int tag) {
  return tag == kTagOr ? "OR" : tag == kTagNear ? "NEAR" : "AND";
}

int TVYNRVEForm::GetTag(const TVYNTreeNode* node) const {
  return static_cast<int>(node->Data() & ~kNotMark);
}

void TVYNRVEForm::SetTag(TVYNTreeNode* node, int tag) {
  node->SetData((static_cast<intptr_t>(tag) & ~kNotMark) | (node->Data() & kNotMark));
}

bool TVYNRVEForm::GetNOT(const TVYNTreeNode* node) const { return (node->Data() & kNotMark) != 0; }

void TVYNRVEForm::SetNOT(TVYNTreeNode* node, bool value) {
  node->SetData(value ? node->Data() | kNotMark : node->Data() & ~kNotMark);
}

void TVYNRVEForm::VETreeGetImageIndex(TVYNTreeNode* node) {
  const int image = node->StateIndex() + (GetNOT(node) ? kNotImageOffset : 0);
  node->SetImageIndex(image);
  node->SetSelectedIndex(image);
}

// ---------------------------------------------------------------- code to tree

void TVYNRVEForm::BuildTree(const TSegment& code) {
  VETree->DeleteAll();
  // The scratch stack holds node references as integers: positions in
  // nodes, counted from 1; 0 is no node.
  TSegment stack;
  std::vector<TVYNTreeNode*> nodes;
  const auto push = [&](TVYNTreeNode* node) {
    if (node) nodes.push_back(node);
    stack.AddCode(Variant(node ? static_cast<int32_t>(nodes.size()) : 0));
  };
  const auto pop = [&]() -> TVYNTreeNode* {
    Variant ref;
    stack.Pop(ref);
    const int64_t index = ref.IsInteger() ? ref.AsInt64() : 0;
    return index > 0 && index <= static_cast<int64_t>(nodes.size())
               ? nodes[static_cast<size_t>(index - 1)]
               : nullptr;
  };

  for (int32_t i = 0; i < code.Count(); ++i) {
    int32_t op = -1;
    try {
      op = code.Cell(i).AsInteger();
    } catch (const EVariantError&) {
      continue;  // not an opcode: skipped like any unknown one
    }
    switch (op) {
      case rcWord: {
        ++i;
        Variant cell;
        code.GetCode(i, cell);
        std::string term;
        try {
          term = cell.AsString();
        } catch (const EVariantError&) {
        }
        TVYNTreeNode* node = VETree->AddChild(nullptr);
        node->SetImageIndex(kImageTerm);
        node->SetSelectedIndex(kImageTerm);
        node->SetStateIndex(kImageTerm);
        node->SetData(0);
        node->SetText(term);
        push(node);
        break;
      }
      case rcAnd:
      case rcOr:
      case rcNear: {
        TVYNTreeNode* right = pop();
        TVYNTreeNode* left = pop();
        if (!left || !right) break;
        const int tag = op == rcAnd ? kTagAnd : op == rcOr ? kTagOr : kTagNear;
        TVYNTreeNode* node = VETree->AddChild(nullptr);
        node->SetImageIndex(kImageOperator);
        node->SetSelectedIndex(kImageOperator);
        node->SetStateIndex(kImageOperator);
        node->SetData(tag);
        node->SetText(OperatorText(tag));
        VETree->MoveToLastChild(left, node);
        VETree->MoveToLastChild(right, node);
        push(node);
        break;
      }
      case rcNot: {
        TVYNTreeNode* node = pop();
        if (node) SetNOT(node, !GetNOT(node));
        push(node);
        break;
      }
      default:
        break;
    }
  }
  // A drawn template shows whole.
  VETree->expandAll();
  VETree->viewport()->update();
}

// ---------------------------------------------------------------- text to tree

bool TVYNRVEForm::BuildVE(const std::string& text) {
  bool compiled = false;
  {
    // Declared in this order so that they are freed parser first.
    TYVCLStream stream;
    TVYNREFINELEXLex lex(&stream, encoding_);
    TVYNREFINEParser parser(&lex);
    stream.LoadTemplate(text);
    compiled = parser.yyparse() == 0;
    BuildTree(parser.Segment());
  }
  UpdateBtn();
  return compiled;
}

void TVYNRVEForm::SetSearchString(const std::string& text) {
  SearchMemo->SetText(text);
  BuildVE(text);
}

// ---------------------------------------------------------------- tree to text

std::string TVYNRVEForm::BuildSearchString(TVYNTreeNode* node, const std::string& op) const {
  if (simpleInterface_) return SearchMemo->Text();
  if (node) return NodeText(node, op);
  std::string text;
  for (int i = 0; i < VETree->TopCount(); ++i) Join(text, NodeText(VETree->TopItem(i), op), op);
  if (EnclosedInBrackets(text)) text = text.substr(1, text.size() - 2);
  return text;
}

std::string TVYNRVEForm::NodeText(const TVYNTreeNode* node, const std::string& op) const {
  std::string text;
  if (node->IsTerm()) {
    text = TermText(node->Text(), encoding_);
    if (GetNOT(node) && !text.empty()) text = "NOT " + text;
    return text;
  }
  if (node->IsGroup()) {
    for (int i = 0; i < node->Count(); ++i) Join(text, NodeText(node->Item(i), op), op);
  } else if (node->IsOperator()) {
    // Every operand is written whole, NEAR's too: the commands let NEAR
    // hold two plain terms only, and a tree built otherwise gets a text
    // that says what it holds (and does not compile) rather than one that
    // quietly drops a part.
    const std::string word = OperatorWord(GetTag(node));
    for (int i = 0; i < node->Count(); ++i) Join(text, NodeText(node->Item(i), word), word);
  } else {
    return text;  // no kind
  }
  if (text.empty()) return text;
  text = '(' + text + ')';
  if (GetNOT(node)) text = "NOT " + text;
  return text;
}

}  // namespace vyn
