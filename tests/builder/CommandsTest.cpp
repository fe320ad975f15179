// The tree interface's commands, driven through the controls as a user
// drives them: clicks on the tree's rows and pictures, the glyph buttons, the
// word field, F2 and the operator menu.
#include <QtTest>

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QToolButton>

#include <memory>
#include <optional>
#include <random>

#include "builder/VYNRVEFormUnit.h"
#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "engine/VYNBaseRefine.h"
#include "platform/MessageBox.h"
#include "tests/builder/TreeNotation.h"

namespace vyn {
namespace {

// What a template means for one choice of true and false terms: each term
// text, and each NEAR pair, true or false by a hash of it and the choice.
class Truth {
 public:
  // The tree and the code must be judged with the same row: equal texts then get equal truth
  // values on both sides.
  explicit Truth(unsigned row) : row_(row) {}
  bool Term(const std::string& text) const { return Bit("t" + text); }
  // Implies both terms, as a real NEAR match would. The key holds the operands in order, so a NEAR
  // b and b NEAR a may differ and swapped operands can show up as a mismatch.
  bool Near(const std::string& left, const std::string& right) const {
    return Term(left) && Term(right) && Bit("n" + left + '\n' + right);
  }

 private:
  // Takes the lowest bit of the hash. The "t" and "n" prefixes keep a term's key apart from a
  // pair's. std::hash need only be stable within one run, which is enough since nothing is stored.
  bool Bit(const std::string& key) const {
    return std::hash<std::string>{}(key + '\n' + std::to_string(row_)) & 1;
  }
  unsigned row_;
};

// The meaning of a node as the tree shows it; nothing for a part that has
// no text. Groups join with the operator they stand under.
std::optional<bool> TreeMeaning(const TVYNRVEForm& form, const TVYNTreeNode* node, bool any,
                                const Truth& truth) {
  if (node->IsTerm()) {
    if (node->Text().empty()) return std::nullopt;
    // Comparing with != acts as an exclusive or: a true term with NOT gives true != true, so
    // false.
    return truth.Term(node->Text()) != form.GetNOT(node);
  }
  const bool near = node->IsOperator() && form.GetTag(node) == kTagNear;
  // Only a NEAR over exactly two terms is judged as a pair. One with a single operand falls
  // through to the general join, where it has the meaning of that operand.
  if (near && node->Count() == 2 && node->Item(0)->IsTerm() && node->Item(1)->IsTerm()) {
    return truth.Near(node->Item(0)->Text(), node->Item(1)->Text()) != form.GetNOT(node);
  }
  // A group has no operator of its own and takes the caller's: in OR(a, G(b, c)) the group joins b
  // and c with OR, while at the top level it joins with AND.
  const bool joinAny = node->IsOperator() ? form.GetTag(node) == kTagOr : any;
  std::optional<bool> value;
  for (int i = 0; i < node->Count(); ++i) {
    const std::optional<bool> part = TreeMeaning(form, node->Item(i), joinAny, truth);
    // Parts without meaning are skipped, not counted as false: OR(a, []) means just a. The first
    // part that has a value starts the result.
    if (part) value = value ? (joinAny ? *value || *part : *value && *part) : *part;
  }
  // NOT applies to the finished join, not to each part. A node with no value stays without one,
  // since there is nothing to negate.
  if (value && form.GetNOT(node)) value = !*value;
  return value;
}

// The meaning of compiled template code, for the same choice.
std::optional<bool> CodeMeaning(const TSegment& code, const Truth& truth) {
  // Truth alone would do for AND, OR and NOT, but NEAR is judged from the words themselves, so
  // each pushed word keeps its text.
  struct Value {
    bool truth;
    std::string term;  // for a NEAR operand
  };
  // The code is postfix, so a stack evaluates it. For (a OR b) AND c the cells run a, b, or, c,
  // and: the OR leaves one value, c is pushed, and the AND leaves the single result.
  std::vector<Value> stack;
  for (int32_t i = 0; i < code.Count(); ++i) {
    const int op = code.Cell(i).AsInteger();
    if (op == rcWord) {
      // A word takes two cells, the opcode and its text. The extra increment steps over the text
      // so that the loop doesn't read it as an opcode.
      const std::string term = code.Cell(++i).AsString();
      stack.push_back({truth.Term(term), term});
      continue;
    }
    if (op == rcNot) {
      stack.back().truth = !stack.back().truth;
      continue;
    }
    // The right operand was pushed last and is copied before the pop destroys it. The left one is
    // overwritten in place, so each binary operator shrinks the stack by one; two values must be
    // there.
    const Value right = stack.back();
    stack.pop_back();
    Value& left = stack.back();
    // Every opcode other than a word, NOT, AND and OR is taken as NEAR here.
    left.truth = op == rcAnd ? left.truth && right.truth
                 : op == rcOr ? left.truth || right.truth
                              : truth.Near(left.term, right.term);
  }
  // Empty code has no meaning, just as a tree whose nodes hold no text has none, so the two
  // compare equal.
  if (stack.empty()) return std::nullopt;
  return stack.back().truth;
}

// Compiles text as the dialog does and hands its code to use; false when
// it does not compile.
template <typename Use>
bool Compile(const std::string& text, Use use) {
  TYVCLStream stream;
  TVYNREFINELEXLex lex(&stream);
  TVYNREFINEParser parser(&lex);
  stream.LoadTemplate(text);
  // As usual for a yacc parser, zero means the text was accepted.
  if (parser.yyparse() != 0) return false;
  // The callback runs while parser, lexer and stream still exist, so the code can be read in
  // place.
  use(parser.Segment());
  return true;
}

}  // namespace

// Tests follow one pattern: Build makes a tree from notation, Select clicks nodes, a command runs,
// then Dump gives the tree back as notation and Reported gives the search strings the form
// announced. A slot ending in _data supplies the rows for the slot of the same name, and each row
// gets a fresh form.
class CommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Message boxes are recorded and answered with OK at once; a real modal box would halt the run
    // waiting for a user. The earlier service is kept so that cleanupTestCase can put it back.
    previous_ = SetMessageBoxService([this](const TMessageBoxRequest& request) {
      boxes_.push_back(request.text);
      return int(mrOk);
    });
  }
  void cleanupTestCase() { SetMessageBoxService(previous_); }

  // Qt Test calls this before each test and each data row, so no row sees the form, boxes or
  // reports of another.
  void init() {
    boxes_.clear();
    form_ = std::make_unique<TVYNRVEForm>();
    // Selects the tree interface; with true the form shows the text interface, where clicks and
    // keys on the tree change nothing.
    form_->SetSimpleInterface(false);
    form_->Pages->SetActivePage(QStringLiteral("ExtPage"));
    reported_.clear();
    form_->SetOnChangeSearchString(TOnVYNRVEChange(
        [this](TObject* sender, const std::string& text) {
          QCOMPARE(sender, static_cast<TObject*>(form_.get()));
          reported_.push_back(text);
        }));
    form_->show();
    // Clicks are aimed at row rectangles and several tests check visibility, so the window must be
    // on screen before a test starts.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void enablingRules_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("word");
    // The expected column names the enabled controls, separated by spaces, in the order in which
    // the test visits them.
    QTest::addColumn<QString>("enabled");
    QTest::newRow("nothing") << "a" << QStringList{} << "" << "";
    QTest::newRow("a word") << "a" << QStringList{} << "x" << "Add Not";
    QTest::newRow("one node") << "a, b" << QStringList{"a"} << "" << "Del";
    // Grouping and joining need at least two selected nodes with the same parent; the next row has
    // two nodes but different parents, and only Del remains.
    QTest::newRow("two siblings") << "a, b" << QStringList{"b", "a"} << ""
                                  << "Del Group Operator Radios";
    QTest::newRow("different parents") << "OR(a, b), c" << QStringList{"a", "c"} << "" << "Del";
    QTest::newRow("a group") << "G(a, b)" << QStringList{"Group"} << "" << "Del Ungroup";
    // Ungroup is offered for a child of a group as well as for the group, because a child can be
    // taken out on its own.
    QTest::newRow("in a group") << "G(a, b)" << QStringList{"a"} << "" << "Del Ungroup";
    QTest::newRow("two in a group") << "G(a, b)" << QStringList{"a", "b"} << "x"
                                    << "Add Del Group Operator Radios Not Ungroup";
    QTest::newRow("under an operator") << "OR(a, b)" << QStringList{"a"} << "" << "Del";
  }
  void enablingRules() {
    QFETCH(QString, tree);
    QFETCH(QStringList, selection);
    QFETCH(QString, word);
    QFETCH(QString, enabled);
    Build(tree);
    Select(selection);
    QTest::keyClicks(form_->WordEdit, word);
    QStringList names;
    // The order of this array fixes the word order in the expected column. ANDRadio stands for all
    // three radio buttons; the two comparisons at the end tie the others to it.
    const std::pair<QWidget*, const char*> controls[] = {
        {form_->AddButton, "Add"},          {form_->DelBtn, "Del"},
        {form_->GroupBtn, "Group"},         {form_->AddOperatorBtn, "Operator"},
        {form_->ANDRadio, "Radios"},        {form_->NOTCheckBox, "Not"},
        {form_->UngroupBtn, "Ungroup"},
    };
    for (const auto& [control, name] : controls) {
      if (control->isEnabled()) names << QString::fromLatin1(name);
    }
    QCOMPARE(names.join(' '), enabled);
    QCOMPARE(form_->ORRadio->isEnabled(), form_->ANDRadio->isEnabled());
    QCOMPARE(form_->NEARRadio->isEnabled(), form_->ANDRadio->isEnabled());
  }

  // The order matters because the commands use it: an operator or group receives its children in
  // the order they were selected.
  void selectionKeepsItsOrder() {
    Build("a, b, c, d");
    Select({"c", "a", "d"});
    QCOMPARE(SelectionTexts(), QStringList({"c", "a", "d"}));
    // Selected() gives the node selected last, here d, although it is not the first in the tree.
    QCOMPARE(Text(form_->VETree->Selected()), QString("d"));
    ClickLabel("a", Qt::ControlModifier);  // deselects a; the focus stays on it
    QCOMPARE(SelectionTexts(), QStringList({"c", "d"}));
    QCOMPARE(Text(form_->VETree->Selected()), QString("d"));
    Select({"a"});
    ClickLabel("c", Qt::ShiftModifier);
    // A Shift-click selects the range from a to c, and its nodes come in tree order.
    QCOMPARE(SelectionTexts(), QStringList({"a", "b", "c"}));
  }

  // The new term goes last among its siblings. It goes inside a selected operator, but beside a
  // selected group, and for a selected term it joins that term's siblings.
  void addTerm_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("negated");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing selected") << "a" << "" << true << "a, !cat" << "a AND NOT cat";
    QTest::newRow("empty tree") << "" << "" << false << "cat" << "cat";
    QTest::newRow("into an operator") << "OR(a, b)" << "Operator OR" << false
                                      << "OR(a, b, cat)" << "a OR b OR cat";
    QTest::newRow("beside an operand") << "OR(a, b)" << "b" << false << "OR(a, b, cat)"
                                       << "a OR b OR cat";
    // A group gets parentheses once it has a sibling; in the next row it stands alone at the top
    // and is written without them.
    QTest::newRow("beside a group") << "G(a, b)" << "Group" << false << "G(a, b), cat"
                                    << "(a AND b) AND cat";
    QTest::newRow("into a group beside a term") << "G(a, b)" << "a" << false
                                                << "G(a, b, cat)" << "a AND b AND cat";
    QTest::newRow("beside a top-level term") << "a, b" << "a" << false << "a, b, cat"
                                             << "a AND b AND cat";
  }
  void addTerm() {
    QFETCH(QString, tree);
    QFETCH(QString, selected);
    QFETCH(bool, negated);
    QFETCH(QString, after);
    QFETCH(QString, text);
    Build(tree);
    if (!selected.isEmpty()) Select({selected});
    QTest::keyClicks(form_->WordEdit, QStringLiteral("cat"));
    // The check box is enabled only while the word field has text, so the click has to follow the
    // typing.
    if (negated) QTest::mouseClick(form_->NOTCheckBox, Qt::LeftButton);
    QVERIFY(form_->AddButton->isEnabled());
    // Drops anything reported during the preparation, so that the later comparison sees the click
    // on Add alone.
    reported_.clear();
    QTest::mouseClick(form_->AddButton, Qt::LeftButton);
    QCOMPARE(Dump(), after);
    QCOMPARE(Reported(), QStringList{text});
    // The word stays and the selection does not move: the same word can be
    // added again at once.
    QCOMPARE(form_->WordEdit->text(), QString("cat"));
    QCOMPARE(SelectionTexts(), selected.isEmpty() ? QStringList() : QStringList{selected});
  }

  void enterInTheWordField() {
    Build("a");
    // Enter works even while the button is disabled: it adds a term with no text, shown as [] in
    // the notation.
    QVERIFY(!form_->AddButton->isEnabled());
    QTest::keyClick(form_->WordEdit, Qt::Key_Return);
    QCOMPARE(Dump(), QString("a, []"));
    // The empty term contributes nothing to the search string, yet the change is still reported.
    QCOMPARE(Reported(), QStringList{"a"});
    QTest::keyClicks(form_->WordEdit, QStringLiteral("dog"));
    // The keypad's Enter is a different key code from Return, so both are tried.
    QTest::keyClick(form_->WordEdit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(Dump(), QString("a, [], dog"));
    // Enter added the word; it did not close the dialog.
    QVERIFY(form_->isVisible());
    // Accepting a dialog would set its result to 1; zero shows that Enter didn't reach a default
    // button.
    QCOMPARE(form_->result(), 0);
  }

  // The expected trees pin down two things: the children follow the selection order, and the new
  // operator stands where the selected nodes were, with unselected ones keeping their order.
  void addOperator_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("after");
    QTest::newRow("in selection order") << "AND(a, b, c)" << QStringList{"a", "b"} << "ORRadio"
                                        << "AND(OR(a, b), c)";
    QTest::newRow("placed where the selection begins")
        << "AND(a, b, c)" << QStringList{"b", "a"} << "ORRadio" << "AND(OR(b, a), c)";
    // With no radio button checked the new operator is a NEAR.
    QTest::newRow("no radio checked") << "a, b, c" << QStringList{"c", "b"} << ""
                                      << "a, NEAR(c, b)";
    // The nodes need not be adjacent: a and c move together under the new operator, and b, which
    // lay between them, comes after it.
    QTest::newRow("gap in the selection") << "a, b, c" << QStringList{"a", "c"} << "ANDRadio"
                                          << "AND(a, c), b";
    QTest::newRow("subtrees move along") << "a, G(b, c), d" << QStringList{"Group", "d"}
                                         << "ANDRadio" << "a, AND(G(b, c), d)";
  }
  void addOperator() {
    QFETCH(QString, tree);
    QFETCH(QStringList, selection);
    QFETCH(QString, radio);
    QFETCH(QString, after);
    Build(tree);
    Select(selection);
    if (!radio.isEmpty()) {
      // The radio buttons are disabled until two siblings are selected, so this click comes after
      // Select.
      QTest::mouseClick(form_->findChild<QRadioButton*>(radio), Qt::LeftButton);
    }
    reported_.clear();
    QTest::mouseClick(form_->AddOperatorBtn, Qt::LeftButton);
    QCOMPARE(Dump(), after);
    // Several nodes move, but listeners hear of it once, after the whole change.
    QCOMPARE(Reported().size(), 1);
    // The new node and all below it are open (the fixture opens the rest),
    // and the moved nodes stay selected in their order.
    for (TVYNTreeNode* node : form_->VETree->AllNodes()) {
      if (node->Count() > 0) QVERIFY2(node->isExpanded(), node->Text().c_str());
    }
    // Moving the nodes must not lose or reorder the selection, so that another command can follow
    // on the same nodes.
    QCOMPARE(SelectionTexts(), selection);
  }

  // c was selected first, so it leads inside the group, and the group stands at the front, where a
  // was. The group has a sibling, hence the parentheses in the text.
  void group() {
    Build("a, b, c");
    Select({"c", "a"});
    QTest::mouseClick(form_->GroupBtn, Qt::LeftButton);
    QCOMPARE(Dump(), QString("G(c, a), b"));
    QCOMPARE(Reported(), QStringList{"(c AND a) AND b"});
    // Unlike a new operator, a new group stays closed.
    QVERIFY(!notation_->Find("Group")->isExpanded());
  }

  // After a delete the focus goes to the next sibling. Without one it goes to the last node of the
  // subtree before, so deleting e below lands on d, deep inside the OR; without that either, to
  // the parent.
  void deleteNode_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("focus");
    QTest::newRow("next sibling takes the focus") << "a, b, c" << "b" << "a, c" << "c";
    QTest::newRow("last node") << "a, b, c" << "c" << "a, b" << "b";
    QTest::newRow("into the previous subtree") << "a, OR(b, AND(c, d)), e" << "e"
                                               << "a, OR(b, AND(c, d))" << "d";
    QTest::newRow("first child") << "OR(a, b)" << "a" << "OR(b)" << "b";
    // An operator that loses its last child stays in the tree, empty.
    QTest::newRow("only child") << "OR(a)" << "a" << "OR()" << "Operator OR";
    QTest::newRow("whole subtree") << "a, OR(b, c), d" << "Operator OR" << "a, d" << "d";
    QTest::newRow("the only node") << "a" << "a" << "" << "";
    QTest::newRow("nothing selected") << "a, b" << "" << "a, b" << "";
  }
  void deleteNode() {
    QFETCH(QString, tree);
    QFETCH(QString, selected);
    QFETCH(QString, after);
    QFETCH(QString, focus);
    Build(tree);
    if (!selected.isEmpty()) Select({selected});
    reported_.clear();
    // Called directly because the button is disabled when nothing is selected, and the handler
    // must cope with that case too.
    form_->DelBtnClick();
    QCOMPARE(Dump(), after);
    QCOMPARE(Text(form_->VETree->Selected()), focus);
    QCOMPARE(Reported().size(), 1);  // also when nothing was deleted
    // An empty focus column means no node is selected, and then Del must be disabled.
    QCOMPARE(form_->DelBtn->isEnabled(), !focus.isEmpty());
  }

  // A selected group is replaced by its children, in place and in order. A selected child leaves
  // its group and lands just before it, so c comes ahead of G(b).
  void ungroup_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("after");
    QTest::newRow("dissolve a group") << "a, G(b, c), d" << "Group" << "a, b, c, d";
    QTest::newRow("take a term out") << "a, G(b, c), d" << "c" << "a, c, G(b), d";
    QTest::newRow("group under an operator") << "OR(a, G(b, AND(c, d)))" << "Group"
                                             << "OR(a, b, AND(c, d))";
    QTest::newRow("nothing selected") << "G(a)" << "" << "G(a)";
  }
  void ungroup() {
    QFETCH(QString, tree);
    QFETCH(QString, selected);
    QFETCH(QString, after);
    Build(tree);
    if (!selected.isEmpty()) {
      Select({selected});
      QVERIFY(form_->UngroupBtn->isEnabled());
    }
    reported_.clear();
    // Called directly so that the row without a selection also reaches the handler; it leaves the
    // tree alone but still reports once.
    form_->UngroupBtnClick();
    QCOMPARE(Dump(), after);
    QCOMPARE(Reported().size(), 1);
  }

  // F2 on an operator opens the operator menu instead of an editor; the
  // chosen kind replaces the tag and the text and keeps the NOT mark.
  void operatorMenu_data() {
    QTest::addColumn<QString>("tree");
    // The choice is the object name of a menu entry, by which the test finds it.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("text");
    QTest::newRow("AND to OR keeps NOT") << "!AND(a, b)" << "OR1" << "!OR(a, b)" << "NOT (a OR b)";
    QTest::newRow("OR to NEAR") << "OR(a, b)" << "NEAR1" << "NEAR(a, b)" << "a NEAR b";
    QTest::newRow("NEAR to AND") << "NEAR(a, b)" << "AND1" << "AND(a, b)" << "a AND b";
  }
  void operatorMenu() {
    QFETCH(QString, tree);
    QFETCH(QString, choice);
    QFETCH(QString, after);
    QFETCH(QString, text);
    Build(tree);
    // The pointer stays valid through the test up to the click, since opening the menu doesn't
    // rebuild the node.
    TVYNTreeNode* op = form_->VETree->TopItem(0);
    Select({QString::fromStdString(op->Text())});
    QTest::keyClick(form_->VETree, Qt::Key_F2);
    QVERIFY(form_->OperatorMenu->isVisible());
    QVERIFY(!form_->VETree->findChild<QLineEdit*>());
    for (QAction* item : form_->OperatorMenu->actions()) {
      // Just the entry for the operator's present kind may be checked, so each entry is compared,
      // not only the expected one.
      QCOMPARE(item->isChecked(), ActionTag(item) == form_->GetTag(op));
    }
    QAction* item = form_->OperatorMenu->findChild<QAction*>(choice);
    QVERIFY(item);
    reported_.clear();
    // Clicking the entry's rectangle goes through the menu's own mouse handling instead of calling
    // the handler.
    QTest::mouseClick(form_->OperatorMenu, Qt::LeftButton, {},
                      form_->OperatorMenu->actionGeometry(item).center());
    QCOMPARE(Dump(), after);
    QCOMPARE(Reported(), QStringList{text});
  }

  void labelEditing() {
    Build("G(a, b)");
    Select({"a"});
    QTest::keyClick(form_->VETree, Qt::Key_F2);
    auto* editor = form_->VETree->findChild<QLineEdit*>();
    QVERIFY(editor);
    // Selecting the old text first makes the typing replace it rather than add to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("new york"));
    reported_.clear();
    QTest::keyClick(editor, Qt::Key_Return);  // commits through a queued call
    QTRY_COMPARE(Dump(), QString("G([new york], b)"));
    // A term with a space is quoted in the search string, so that it is read as one term. The
    // brackets in the dumped tree belong to the notation alone.
    QCOMPARE(Reported(), QStringList{"\"new york\" AND b"});

    // A group's label is not edited, and no menu shows.
    reported_.clear();
    Select({"Group"});
    QTest::keyClick(form_->VETree, Qt::Key_F2);
    // The editor from the first edit may still exist while it waits to be deleted, so a hidden one
    // counts as closed.
    QTRY_VERIFY(!form_->VETree->findChild<QLineEdit*>() ||
                !form_->VETree->findChild<QLineEdit*>()->isVisible());
    QVERIFY(!form_->OperatorMenu->isVisible());
    QCOMPARE(Dump(), QString("G([new york], b)"));
    QVERIFY(reported_.empty());
  }

  // A click on a selected term's label edits it; a click on its picture
  // negates it instead.
  void clickOnASelectedNode() {
    Build("a, b");
    Select({"a"});
    QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, {},
                      form_->VETree->IconRect(notation_->Find("a")).center());
    QCOMPARE(Dump(), QString("!a, b"));
    // Item views delay opening an editor by the double-click interval, to see whether a second
    // click comes. Waiting longer proves that none opens, and keeps the next click from pairing
    // with the last.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QVERIFY(!Editor());
    ClickLabel("a", Qt::NoModifier);
    // The editor opens only after that delay, so the check is repeated until it shows.
    QTRY_VERIFY(Editor());
  }

  // Negation happens on the picture alone, for terms and operators. A group's picture, a label,
  // the blank part of a row and the text interface leave the tree unchanged.
  void negateByPicture_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("simple");
    QTest::addColumn<QString>("after");
    QTest::newRow("term picture") << "a, b" << "a" << "icon" << false << "!a, b";
    QTest::newRow("negated term") << "!a, b" << "a" << "icon" << false << "a, b";
    QTest::newRow("operator picture") << "OR(a, b)" << "Operator OR" << "icon" << false
                                      << "!OR(a, b)";
    QTest::newRow("group picture") << "G(a)" << "Group" << "icon" << false << "G(a)";
    QTest::newRow("label") << "a, b" << "a" << "label" << false << "a, b";
    QTest::newRow("row beyond the label") << "a, b" << "a" << "row" << false << "a, b";
    QTest::newRow("text interface") << "a, b" << "a" << "icon" << true << "a, b";
  }
  void negateByPicture() {
    QFETCH(QString, tree);
    QFETCH(QString, node);
    QFETCH(QString, where);
    QFETCH(bool, simple);
    QFETCH(QString, after);
    Build(tree);
    form_->SetSimpleInterface(simple);
    TVYNTreeNode* target = notation_->Find(node.toStdString());
    QPoint pos = form_->VETree->IconRect(target).center();
    if (where == "label") pos = form_->VETree->LabelRect(target).center();
    // Three pixels in from the right edge at the row's own height: still on the node's row but
    // past its label.
    if (where == "row") pos = QPoint(form_->VETree->viewport()->width() - 3, pos.y());
    // Guards the rows that expect no change: without it, a click that missed the node would pass
    // as well.
    QVERIFY(form_->VETree->GetNodeAt(pos) == target);
    reported_.clear();
    // Negation works with any mouse button and modifiers, so this uses an unusual pair; other
    // tests click with the plain left button.
    QTest::mouseClick(form_->VETree->viewport(), Qt::RightButton, Qt::ShiftModifier, pos);
    QCOMPARE(Dump(), after);
    // No report may come when nothing changed; otherwise exactly one.
    QCOMPARE(Reported().size(), after == tree || simple ? 0 : 1);
  }

  // A label edit still open is stored before a command changes the tree.
  void openEditSurvivesCommands_data() {
    // In every row the label of a is being changed to x while the command runs, so the expected
    // tree must show both the edit and the command's effect.
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("after");
    QTest::newRow("group") << "a, b, c" << QStringList{"b", "c"} << "GroupBtn" << "x, G(b, c)";
    // Here the edited node is also the one that moves, so the new text has to travel with it.
    QTest::newRow("ungroup") << "G(a, b)" << QStringList{"a"} << "UngroupBtn" << "x, G(b)";
    QTest::newRow("delete") << "a, b" << QStringList{"b"} << "DelBtn" << "x";
    QTest::newRow("operator") << "a, b, c" << QStringList{"b", "c"} << "AddOperatorBtn"
                              << "x, NEAR(b, c)";
    QTest::newRow("add") << "a" << QStringList{} << "AddButton" << "x, w";
  }
  void openEditSurvivesCommands() {
    QFETCH(QString, tree);
    QFETCH(QStringList, selection);
    QFETCH(QString, button);
    QFETCH(QString, after);
    Build(tree);
    Select(selection);
    // Only the row for Add uses the word; it also enables that button.
    form_->WordEdit->setText(QStringLiteral("w"));
    // Opens the editor without a click, since a plain click on a would replace the selection the
    // command needs.
    form_->VETree->editItem(notation_->Find("a"));
    QLineEdit* editor = Editor();
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("x"));
    reported_.clear();
    QTest::mouseClick(form_->findChild<QToolButton*>(button), Qt::LeftButton);
    QCOMPARE(Dump(), after);
    QVERIFY(!Reported().empty());
    // Storing the edit may send a report of its own, so only the last one is checked: it must
    // already contain the edited text.
    QVERIFY2(Reported().back().contains('x'), qPrintable(Reported().join('|')));
  }

  // The kind menu changes the node it was opened for, even when the
  // selection lies elsewhere: a selected, then the operator Ctrl-clicked
  // twice (focused but no longer selected), then F2.
  void operatorMenuActsOnItsNode() {
    Build("OR(a, b)");
    Select({"a"});
    ClickLabel("Operator OR", Qt::ControlModifier);
    // Without the pause the two clicks would count as a double-click and the second would not
    // simply deselect.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    ClickLabel("Operator OR", Qt::ControlModifier);
    // The operator now has the focus while a is the only selected node, so a menu acting on the
    // selection would change the wrong one.
    QCOMPARE(SelectionTexts(), QStringList{"a"});
    QTest::keyClick(form_->VETree, Qt::Key_F2);
    QVERIFY(form_->OperatorMenu->isVisible());
    QTest::mouseClick(form_->OperatorMenu, Qt::LeftButton, {},
                      form_->OperatorMenu->actionGeometry(form_->NEAR1).center());
    QCOMPARE(Dump(), QString("NEAR(a, b)"));
    QCOMPARE(Reported(), QStringList{"a NEAR b"});
  }

  // NEAR joins two terms without NOT; an edit that would put anything else
  // beside it is refused with a message, and the tree stays as it was.
  void nearEditsTheLanguageCannotSay_data() {
    // The edit column is a small command: a verb, then its argument after the first space. An
    // empty last column means the edit must be refused.
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("after");
    // Allowed.
    QTest::newRow("near over two terms") << "a, b" << QStringList{"a", "b"} << "operator"
                                         << "NEAR(a, b)";
    // A NEAR with one operand is incomplete but permitted, so that a second term can be added to
    // it.
    QTest::newRow("a term into a near with room") << "NEAR(a)" << QStringList{"a"} << "add c"
                                                  << "NEAR(a, c)";
    QTest::newRow("and over two terms to near") << "AND(a, b)" << QStringList{} << "kind NEAR"
                                                << "NEAR(a, b)";
    // The notation can build trees that the commands refuse to make, so a way back from such a
    // tree can be tested.
    QTest::newRow("a NOT taken off a near operand") << "NEAR(a, !b)" << QStringList{} << "not b"
                                                    << "NEAR(a, b)";
    QTest::newRow("the near itself negated") << "NEAR(a, b)" << QStringList{}
                                             << "not Operator NEAR" << "!NEAR(a, b)";
    // Refused.
    QTest::newRow("near over an operator") << "OR(a, b), c" << QStringList{"Operator OR", "c"}
                                           << "operator" << "";
    QTest::newRow("near over a negated term") << "a, !b" << QStringList{"a", "b"} << "operator"
                                              << "";
    QTest::newRow("near over three terms") << "a, b, c" << QStringList{"a", "b", "c"}
                                           << "operator" << "";
    QTest::newRow("a third term") << "NEAR(a, b)" << QStringList{"a"} << "add c" << "";
    QTest::newRow("a negated term") << "NEAR(a)" << QStringList{"a"} << "add !c" << "";
    QTest::newRow("a NOT on an operand") << "NEAR(a, b)" << QStringList{} << "not b" << "";
    QTest::newRow("kind near over an operator") << "AND(OR(a, b), c)" << QStringList{}
                                                << "kind NEAR" << "";
    QTest::newRow("kind near over three") << "AND(a, b, c)" << QStringList{} << "kind NEAR"
                                          << "";
    QTest::newRow("a group inside") << "NEAR(a, b)" << QStringList{"a", "b"} << "group" << "";
    QTest::newRow("an operator inside") << "NEAR(a, b)" << QStringList{"a", "b"}
                                        << "operator AND" << "";
    QTest::newRow("ungrouped into a near") << "NEAR(G(a, b))" << QStringList{"Group"}
                                           << "ungroup" << "";
  }
  void nearEditsTheLanguageCannotSay() {
    QFETCH(QString, tree);
    QFETCH(QStringList, selection);
    QFETCH(QString, edit);
    QFETCH(QString, after);
    Build(tree);
    Select(selection);
    // Takes everything after the first space, so "not Operator NEAR" gives the full label
    // "Operator NEAR", and "group" gives an empty argument.
    const QString argument = edit.section(' ', 1);
    if (edit.startsWith("add")) {
      QTest::keyClicks(form_->WordEdit, QString(argument).remove('!'));
      form_->NOTCheckBox->setChecked(argument.startsWith('!'));
      // The commands are called directly, so a refusal has to come from the command and not from a
      // disabled button.
      form_->AddButtonClick();
    } else if (edit.startsWith("operator")) {
      // Without an argument the radio buttons are left alone, and the command then makes a NEAR.
      if (argument == "AND") form_->ANDRadio->setChecked(true);
      form_->AddOperatorBtnClick();
    } else if (edit == "group") {
      form_->GroupBtnClick();
    } else if (edit == "ungroup") {
      form_->UngroupBtnClick();
    } else if (edit.startsWith("not")) {
      const QPoint icon = form_->VETree->IconRect(notation_->Find(QStringToAnsi(argument))).center();
      QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, {}, icon);
    } else if (edit == "kind NEAR") {
      // The operator to change is the first top-level node; its kind is set through the same F2
      // menu a user would open.
      Select({QString::fromStdString(form_->VETree->TopItem(0)->Text())});
      QTest::keyClick(form_->VETree, Qt::Key_F2);
      QTest::mouseClick(form_->OperatorMenu, Qt::LeftButton, {},
                        form_->OperatorMenu->actionGeometry(form_->NEAR1).center());
    }
    const bool refused = after.isEmpty();
    QCOMPARE(Dump(), refused ? tree : after);
    // init empties the list before each row, so the count covers this edit alone: one message for
    // a refusal, none otherwise.
    QCOMPARE(int(boxes_.size()), refused ? 1 : 0);
    if (refused) {
      QVERIFY(QString::fromStdString(boxes_.front()).startsWith("NEAR joins two terms"));
      QVERIFY(reported_.empty());
    }
  }

  // Whatever the commands build, the tree's text compiles to what the tree
  // shows: random edits, each followed by a comparison of the tree's
  // meaning with that of its text's code over every choice of true terms.
  void commandsKeepTheTextTrue() {
    // The fixed seed makes a failing sequence repeat from run to run with the same standard
    // library.
    std::mt19937 random(20240611);
    // Gives a number from 0 to count - 1, so count must be at least 1; the node pick below is
    // guarded by the check for an empty tree.
    const auto pick = [&random](int count) {
      return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    // Chosen to strain the text: one word needs quotes, one is spelled like an operator, and the
    // empty one adds a term with no text. The pick below uses 6, the length of this list.
    const QString words[] = {"a", "b", "c", "two words", "and", ""};
    // 40 rounds of 25 edits give 1000 trees, and each is compared under 64 choices.
    for (int round = 0; round < 40; ++round) {
      Build("");
      for (int step = 0; step < 25; ++step) {
        // Fetched anew at each step, because the previous command may have deleted or moved nodes.
        const std::vector<TVYNTreeNode*> nodes = form_->VETree->AllNodes();
        form_->VETree->clearSelection();
        if (!nodes.empty()) {
          // One node, or some of its siblings as well, in a random order.
          TVYNTreeNode* first = nodes[size_t(pick(int(nodes.size())))];
          first->setSelected(true);
          for (TVYNTreeNode* other : nodes) {
            if (other != first && other->Parent() == first->Parent() && pick(2) == 0) {
              other->setSelected(true);
            }
          }
          // Moves the focus without touching the selection; the default would replace the siblings
          // just selected.
          form_->VETree->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        }
        TVYNTreeNode* selected = form_->VETree->Selected();
        // Add has two of the seven numbers, so that trees tend to grow and give the other commands
        // something to work on.
        switch (pick(7)) {
          case 0:
          case 1:
            form_->WordEdit->setText(words[pick(6)]);
            form_->NOTCheckBox->setChecked(pick(3) == 0);
            form_->AddButtonClick();
            break;
          case 2:
            (pick(3) == 0 ? form_->ANDRadio : pick(2) ? form_->ORRadio : form_->NEARRadio)
                ->setChecked(true);
            form_->AddOperatorBtnClick();
            break;
          case 3:
            form_->GroupBtnClick();
            break;
          case 4:
            form_->UngroupBtnClick();
            break;
          case 5:
            // Groups are left out because a click on their picture negates nothing.
            if (selected && !selected->IsGroup()) {
              // A new group is closed, which can hide the node. Opening everything and scrolling
              // to it gives the picture a usable rectangle.
              form_->VETree->expandAll();
              form_->VETree->scrollToItem(selected);
              // Calling the handler directly avoids the wait between real clicks, which would be
              // long over so many steps.
              form_->VETreeMouseDown(Qt::LeftButton, {}, form_->VETree->IconRect(selected).center());
            }
            break;
          case 6:
            if (selected && selected->IsOperator()) {
              // The handler learns the chosen kind from the entry passed to it, so any of the
              // three entries can be given.
              form_->AND1Click(form_->OperatorMenu->actions()[pick(3)]);
            } else if (selected && pick(3) == 0) {
              form_->DelBtnClick();
            }
            break;
        }
        // With a null node the whole tree is written, its top-level nodes joined with AND; the
        // comparison below joins them the same way.
        const std::string text = form_->BuildSearchString(nullptr, "AND");
        // Shown on a failure: the tree and the text it produced, enough to repeat the case by
        // hand.
        const std::string what = Dump().toStdString() + " -> " + text;
        bool same = true;
        QVERIFY2(Compile(text,
                         [&](const TSegment& code) {
                           // Each row gives the same terms another set of truth values. Two
                           // different meanings may agree on one row by chance, but are unlikely
                           // to agree on all 64.
                           for (unsigned row = 0; row < 64; ++row) {
                             const Truth truth(row);
                             std::optional<bool> shown;
                             for (int i = 0; i < form_->VETree->TopCount(); ++i) {
                               const std::optional<bool> part =
                                   TreeMeaning(*form_, form_->VETree->TopItem(i), false, truth);
                               if (part) shown = shown ? *shown && *part : *part;
                             }
                             // Compares optionals: nothing equals nothing but differs from false,
                             // so a tree without text must also compile to empty code.
                             same = same && shown == CodeMeaning(code, truth);
                           }
                         }),
                 what.c_str());
        QVERIFY2(same, what.c_str());
      }
    }
  }

  // The tree from the keyboard: Tab reaches it, Delete deletes, the menu
  // key opens the commands; the mouse's right button opens nothing.
  void keyboard() {
    Build("a, b");
    // focusPolicy is a set of flags, so the Tab bit is tested by itself.
    QVERIFY(form_->VETree->focusPolicy() & Qt::TabFocus);
    form_->VETree->setFocus();
    Select({"a"});
    // Down moves the selection from a to b, so Delete removes b and the focus falls back to a, the
    // node before it.
    QTest::keyClick(form_->VETree, Qt::Key_Down);
    QTest::keyClick(form_->VETree, Qt::Key_Delete);
    QCOMPARE(Dump(), QString("a"));
    QCOMPARE(Text(form_->VETree->Selected()), QString("a"));

    QTest::keyClick(form_->VETree, Qt::Key_Menu);
    QTRY_VERIFY(form_->TreeKeyMenu->isVisible());
    QTest::keyClick(form_->TreeKeyMenu, Qt::Key_N);  // &NOT
    QTRY_VERIFY(!form_->TreeKeyMenu->isVisible());
    QCOMPARE(Dump(), QString("!a"));
    // Reports have gathered since Select: the first comes from the deletion, the second from the
    // menu's NOT.
    QCOMPARE(Reported(), QStringList({"a", "NOT a"}));

    // Built by hand to carry the mouse as its reason, which is what tells it apart from the menu
    // key's event.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                            form_->VETree->viewport()->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers at once, so a menu opened by it would already be visible in the next
    // check.
    QApplication::sendEvent(form_->VETree->viewport(), &click);
    QVERIFY(!form_->TreeKeyMenu->isVisible());
    // In the text interface the tree's keys change nothing.
    form_->SetSimpleInterface(true);
    QTest::keyClick(form_->VETree, Qt::Key_Delete);
    QCOMPARE(Dump(), QString("!a"));
  }

  void pictureClickTogglesTheText() {
    Build("a");
    const QPoint icon = form_->VETree->IconRect(notation_->Find("a")).center();
    QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, {}, icon);
    // Keeps the second click from being taken as a double-click, so both go through the
    // single-click path.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, {}, icon);
    QCOMPARE(Reported(), QStringList({"NOT a", "a"}));
    // The picture follows once the node is drawn again.
    form_->VETree->grab();
    QCOMPARE(notation_->Find("a")->ImageIndex(), kImageTerm);
  }

 private:
  // The notation: commas separate siblings, AND(), OR() and NEAR() are operators, G() is a group,
  // ! marks NOT, and brackets hold a text with spaces or none. All rows are opened so that each
  // can be clicked, the buttons are brought up to date, and reports from the building are dropped.
  void Build(const QString& tree) {
    notation_ = std::make_unique<test::TreeNotation>(*form_);
    notation_->Build(QStringToAnsi(tree));
    form_->VETree->expandAll();
    form_->UpdateBtn();
    reported_.clear();
  }
  // Nodes are found by their text without the NOT mark, so "b" finds the node written !b;
  // operators go by "Operator OR" and the like, groups by "Group".
  void ClickLabel(const QString& text, Qt::KeyboardModifiers modifiers) {
    TVYNTreeNode* node = notation_->Find(QStringToAnsi(text));
    QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, modifiers,
                      form_->VETree->LabelRect(node).center());
  }
  // Selects the nodes with these texts in this order, as a user does: a
  // click on the first, Ctrl-clicks on the others.
  void Select(const QStringList& texts) {
    // The first, plain click replaces any earlier selection. An empty list clicks nothing and
    // leaves the selection as it was.
    for (int i = 0; i < texts.size(); ++i) {
      ClickLabel(texts[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    }
    reported_.clear();
  }
  // A closed editor may linger as a hidden child until it is deleted, so only a visible one
  // counts.
  QLineEdit* Editor() const {
    auto* editor = form_->VETree->findChild<QLineEdit*>();
    return editor && editor->isVisible() ? editor : nullptr;
  }
  QString Dump() const { return AnsiToQString(notation_->Dump()); }
  static QString Text(const TVYNTreeNode* node) {
    // Null gives an empty string, which lets a test column express "no node" as "".
    return node ? AnsiToQString(node->Text()) : QString();
  }
  QStringList SelectionTexts() const {
    QStringList texts;
    for (const TVYNTreeNode* node : form_->VETree->SelectionList()) texts << Text(node);
    return texts;
  }
  QStringList Reported() const {
    QStringList texts;
    for (const std::string& text : reported_) texts << AnsiToQString(text);
    return texts;
  }

  std::unique_ptr<TVYNRVEForm> form_;
  std::unique_ptr<test::TreeNotation> notation_;
  // The search strings announced since the last clear, oldest first; tests clear it just before
  // the action they measure.
  std::vector<std::string> reported_;
  std::vector<std::string> boxes_;
  TMessageBoxService previous_;
};

}  // namespace vyn

// Creates the application object and runs the private slots. The moc output is included after it
// because a class with Q_OBJECT is declared in this source file rather than in a header.
QTEST_MAIN(vyn::CommandsTest)
#include "CommandsTest.moc"
