// A compact notation for the builder's trees, for building fixtures and for
// comparing results:
//   a  [a b]      a term (the brackets hold any text but ']'; [] is empty)
//   !a            a term with the NOT mark
//   AND(x, y)     an operator node, also OR(...) and NEAR(...); !AND(...)
//   G(x, y)       a group node
// Top-level nodes are separated by commas. Dump writes the same notation and
// adds <text> after a kind whose node text is not the kind's own, and #N when
// a node's StateIndex is not its kind's, so that every comparison checks the
// node texts and state too.
#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include <stdexcept>
#include <string>
#include <string_view>

#include "builder/VYNRVEFormUnit.h"

namespace vyn::test {

class TreeNotation {
 public:
  explicit TreeNotation(TVYNRVEForm& form) : form_(form) {}

  // Adds the nodes of text at top level (or under parent).
  void Build(const std::string& text, TVYNTreeNode* parent = nullptr) {
    text_ = text;
    pos_ = 0;
    SkipBlanks();
    while (pos_ < text_.size()) {
      Node(parent);
      SkipBlanks();
      if (pos_ < text_.size()) Expect(',');
    }
  }

  std::string Dump() const {
    std::string out;
    for (int i = 0; i < form_.VETree->TopCount(); ++i) {
      if (i) out += ", ";
      out += DumpNode(form_.VETree->TopItem(i));
    }
    return out;
  }

  // The first node, in tree order, whose Text is text.
  TVYNTreeNode* Find(const std::string& text) const {
    for (TVYNTreeNode* node : form_.VETree->AllNodes()) {
      if (node->Text() == text) return node;
    }
    throw std::runtime_error("no node " + text);
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  void Expect(char c) {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != c) {
      throw std::runtime_error(std::string("expected ") + c + " in " + text_);
    }
    ++pos_;
  }
  static bool Plain(char c) {
    return std::string_view(",()[]! ").find(c) == std::string_view::npos;
  }

  void Node(TVYNTreeNode* parent) {
    SkipBlanks();
    bool negated = false;
    if (pos_ < text_.size() && text_[pos_] == '!') {
      negated = true;
      ++pos_;
    }
    TVYNTreeNode* node = form_.VETree->AddChild(parent);
    std::string word;
    if (pos_ < text_.size() && text_[pos_] == '[') {
      const size_t close = text_.find(']', pos_);
      word = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      Term(node, word);
    } else {
      while (pos_ < text_.size() && Plain(text_[pos_])) word += text_[pos_++];
      if (pos_ < text_.size() && text_[pos_] == '(') {
        ++pos_;
        if (word == "G") {
          Kind(node, kImageGroup, 0, "Group");
        } else {
          const int tag = word == "AND"    ? kTagAnd
                          : word == "OR"   ? kTagOr
                          : word == "NEAR" ? kTagNear
                                           : -1;
          if (tag < 0) throw std::runtime_error("unknown kind " + word);
          Kind(node, kImageOperator, tag, "Operator " + word);
        }
        SkipBlanks();
        while (pos_ < text_.size() && text_[pos_] != ')') {
          Node(node);
          SkipBlanks();
          if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
        }
        Expect(')');
      } else {
        Term(node, word);
      }
    }
    if (negated) form_.SetNOT(node, true);
  }

  static void Term(TVYNTreeNode* node, const std::string& word) {
    Kind(node, kImageTerm, 0, word);
  }
  static void Kind(TVYNTreeNode* node, int image, int tag, const std::string& text) {
    node->SetImageIndex(image);
    node->SetSelectedIndex(image);
    node->SetStateIndex(image);
    node->SetData(tag);
    node->SetText(text);
  }

  std::string DumpNode(const TVYNTreeNode* node) const {
    std::string out = form_.GetNOT(node) ? "!" : "";
    int base;
    if (node->IsTerm()) {
      base = kImageTerm;
      const std::string text = node->Text();
      bool plain = !text.empty();
      for (char c : text) plain = plain && Plain(c);
      out += plain ? text : "[" + text + "]";
    } else {
      std::string kind, expected;
      if (node->IsGroup()) {
        base = kImageGroup;
        kind = "G";
        expected = "Group";
      } else if (node->IsOperator()) {
        base = kImageOperator;
        kind = OperatorWord(form_.GetTag(node));
        expected = "Operator " + kind;
      } else {
        return out + "?" + std::to_string(node->ImageIndex());
      }
      out += kind;
      if (node->Text() != expected) out += "<" + node->Text() + ">";
      out += "(";
      for (int i = 0; i < node->Count(); ++i) {
        if (i) out += ", ";
        out += DumpNode(node->Item(i));
      }
      out += ")";
    }
    if (node->StateIndex() != base) out += "#" + std::to_string(node->StateIndex());
    return out;
  }

  TVYNRVEForm& form_;
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace vyn::test
