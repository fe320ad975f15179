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

#include "builder/VYNRVEFormUnit.h"
#include "tests/builder/TreeNotation.h"

namespace vyn {

class CommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TVYNRVEForm>();
    form_->SetSimpleInterface(false);
    form_->Pages->SetActivePage(QStringLiteral("ExtPage"));
    reported_.clear();
    form_->SetOnChangeSearchString(TOnVYNRVEChange(
        [this](TObject* sender, const std::string& text) {
          QCOMPARE(sender, static_cast<TObject*>(form_.get()));
          reported_.push_back(text);
        }));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void enablingRules_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("enabled");
    QTest::newRow("nothing") << "a" << QStringList{} << "" << "";
    QTest::newRow("a word") << "a" << QStringList{} << "x" << "Add Not";
    QTest::newRow("one node") << "a, b" << QStringList{"a"} << "" << "Del";
    QTest::newRow("two siblings") << "a, b" << QStringList{"b", "a"} << ""
                                  << "Del Group Operator Radios";
    QTest::newRow("different parents") << "OR(a, b), c" << QStringList{"a", "c"} << "" << "Del";
    QTest::newRow("a group") << "G(a, b)" << QStringList{"Group"} << "" << "Del Ungroup";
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

  void selectionKeepsItsOrder() {
    Build("a, b, c, d");
    Select({"c", "a", "d"});
    QCOMPARE(SelectionTexts(), QStringList({"c", "a", "d"}));
    QCOMPARE(Text(form_->VETree->Selected()), QString("d"));
    ClickLabel("a", Qt::ControlModifier);  // deselects a; the focus stays on it
    QCOMPARE(SelectionTexts(), QStringList({"c", "d"}));
    QCOMPARE(Text(form_->VETree->Selected()), QString("d"));
    Select({"a"});
    ClickLabel("c", Qt::ShiftModifier);
    QCOMPARE(SelectionTexts(), QStringList({"a", "b", "c"}));
  }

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
    if (negated) QTest::mouseClick(form_->NOTCheckBox, Qt::LeftButton);
    QVERIFY(form_->AddButton->isEnabled());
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
    QVERIFY(!form_->AddButton->isEnabled());
    QTest::keyClick(form_->WordEdit, Qt::Key_Return);
    QCOMPARE(Dump(), QString("a, []"));
    QCOMPARE(Reported(), QStringList{"a"});
    QTest::keyClicks(form_->WordEdit, QStringLiteral("dog"));
    QTest::keyClick(form_->WordEdit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(Dump(), QString("a, [], dog"));
    // Enter added the word; it did not close the dialog.
    QVERIFY(form_->isVisible());
    QCOMPARE(form_->result(), 0);
  }

  void addOperator_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("after");
    QTest::newRow("in selection order") << "AND(a, b, c)" << QStringList{"a", "b"} << "ORRadio"
                                        << "AND(OR(a, b), c)";
    QTest::newRow("placed where the selection begins")
        << "AND(a, b, c)" << QStringList{"b", "a"} << "ORRadio" << "AND(OR(b, a), c)";
    QTest::newRow("no radio checked") << "a, b, c" << QStringList{"c", "b"} << ""
                                      << "a, NEAR(c, b)";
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
      QTest::mouseClick(form_->findChild<QRadioButton*>(radio), Qt::LeftButton);
    }
    reported_.clear();
    QTest::mouseClick(form_->AddOperatorBtn, Qt::LeftButton);
    QCOMPARE(Dump(), after);
    QCOMPARE(Reported().size(), 1);
    // The new node and all below it are open (the fixture opens the rest),
    // and the moved nodes stay selected in their order.
    for (TVYNTreeNode* node : form_->VETree->AllNodes()) {
      if (node->Count() > 0) QVERIFY2(node->isExpanded(), node->Text().c_str());
    }
    QCOMPARE(SelectionTexts(), selection);
  }

  void group() {
    Build("a, b, c");
    Select({"c", "a"});
    QTest::mouseClick(form_->GroupBtn, Qt::LeftButton);
    QCOMPARE(Dump(), QString("G(c, a), b"));
    QCOMPARE(Reported(), QStringList{"(c AND a) AND b"});
    QVERIFY(!notation_->Find("Group")->isExpanded());
  }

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
    form_->DelBtnClick();
    QCOMPARE(Dump(), after);
    QCOMPARE(Text(form_->VETree->Selected()), focus);
    QCOMPARE(Reported().size(), 1);  // also when nothing was deleted
    QCOMPARE(form_->DelBtn->isEnabled(), !focus.isEmpty());
  }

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
    form_->UngroupBtnClick();
    QCOMPARE(Dump(), after);
    QCOMPARE(Reported().size(), 1);
  }

  // F2 on an operator opens the operator menu instead of an editor; the
  // chosen kind replaces the tag and the text and keeps the NOT mark.
  void operatorMenu_data() {
    QTest::addColumn<QString>("tree");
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
    TVYNTreeNode* op = form_->VETree->TopItem(0);
    Select({QString::fromStdString(op->Text())});
    QTest::keyClick(form_->VETree, Qt::Key_F2);
    QVERIFY(form_->OperatorMenu->isVisible());
    QVERIFY(!form_->VETree->findChild<QLineEdit*>());
    for (QAction* item : form_->OperatorMenu->actions()) {
      QCOMPARE(item->isChecked(), ActionTag(item) == form_->GetTag(op));
    }
    QAction* item = form_->OperatorMenu->findChild<QAction*>(choice);
    QVERIFY(item);
    reported_.clear();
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
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("new york"));
    reported_.clear();
    QTest::keyClick(editor, Qt::Key_Return);  // commits through a queued call
    QTRY_COMPARE(Dump(), QString("G([new york], b)"));
    QCOMPARE(Reported(), QStringList{"\"new york\" AND b"});

    // A group's label is not edited, and no menu shows.
    reported_.clear();
    Select({"Group"});
    QTest::keyClick(form_->VETree, Qt::Key_F2);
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
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QVERIFY(!Editor());
    ClickLabel("a", Qt::NoModifier);
    QTRY_VERIFY(Editor());
  }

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
    if (where == "row") pos = QPoint(form_->VETree->viewport()->width() - 3, pos.y());
    QVERIFY(form_->VETree->GetNodeAt(pos) == target);
    reported_.clear();
    QTest::mouseClick(form_->VETree->viewport(), Qt::RightButton, Qt::ShiftModifier, pos);
    QCOMPARE(Dump(), after);
    QCOMPARE(Reported().size(), after == tree || simple ? 0 : 1);
  }

  void pictureClickTogglesTheText() {
    Build("a");
    const QPoint icon = form_->VETree->IconRect(notation_->Find("a")).center();
    QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, {}, icon);
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, {}, icon);
    QCOMPARE(Reported(), QStringList({"NOT a", "a"}));
    // The picture follows once the node is drawn again.
    form_->VETree->grab();
    QCOMPARE(notation_->Find("a")->ImageIndex(), kImageTerm);
  }

 private:
  void Build(const QString& tree) {
    notation_ = std::make_unique<test::TreeNotation>(*form_);
    notation_->Build(QStringToAnsi(tree));
    form_->VETree->expandAll();
    form_->UpdateBtn();
    reported_.clear();
  }
  void ClickLabel(const QString& text, Qt::KeyboardModifiers modifiers) {
    TVYNTreeNode* node = notation_->Find(QStringToAnsi(text));
    QTest::mouseClick(form_->VETree->viewport(), Qt::LeftButton, modifiers,
                      form_->VETree->LabelRect(node).center());
  }
  // Selects the nodes with these texts in this order, as a user does: a
  // click on the first, Ctrl-clicks on the others.
  void Select(const QStringList& texts) {
    for (int i = 0; i < texts.size(); ++i) {
      ClickLabel(texts[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    }
    reported_.clear();
  }
  QLineEdit* Editor() const {
    auto* editor = form_->VETree->findChild<QLineEdit*>();
    return editor && editor->isVisible() ? editor : nullptr;
  }
  QString Dump() const { return AnsiToQString(notation_->Dump()); }
  static QString Text(const TVYNTreeNode* node) {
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
  std::vector<std::string> reported_;
};

}  // namespace vyn

QTEST_MAIN(vyn::CommandsTest)
#include "CommandsTest.moc"
