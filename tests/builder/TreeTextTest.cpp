// The operator tree and its conversions: template code to tree, template
// text to tree through the compiler, and the tree back to text.
#include <QtTest>

#include <memory>

#include "builder/VYNRVEFormUnit.h"
#include "tests/builder/CodeNotation.h"
#include "tests/builder/TreeNotation.h"

namespace vyn {

// Test texts are written in the system's 8-bit code page.
QString Ansi(const char* text) { return AnsiToQString(text); }

// Tests the conversions between template text, compiled code and the operator tree without going
// through the user's controls. Trees are written and compared in TreeNotation: a test builds one
// or lets the form build it, then looks at the dump or at the text from BuildSearchString. The
// last tests cover the data word behind a node, with its tag and NOT mark, and the images drawn
// for it. Each test and data row gets its own form, which init switches to the tree interface.
class TreeTextTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TVYNRVEForm>();
    // In the text interface BuildSearchString answers with the memo, so the tree's text can only
    // be tested in this mode.
    form_->SetSimpleInterface(false);
  }
  void cleanup() { form_.reset(); }

  void textOfTree_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("text");
    // The whole tree: top-level texts joined with AND, one enclosing pair
    // of brackets removed.
    QTest::newRow("operator") << "AND(a, b)" << "a AND b";
    // Each operator node brings its own brackets and only the outermost pair is dropped, so the
    // inner AND keeps them although the meaning would be the same without.
    QTest::newRow("nested") << "AND(AND(a, b), c)" << "(a AND b) AND c";
    QTest::newRow("two top-level ORs") << "OR(a, b), OR(c, d)" << "(a OR b) AND (c OR d)";
    QTest::newRow("term and operator") << "a, OR(b, c)" << "a AND (b OR c)";
    QTest::newRow("top-level group") << "G(a, b)" << "a AND b";
    // A group has no operator of its own. Its children are joined with the word of the node above,
    // here OR, and with AND at top level.
    QTest::newRow("group takes the operator's word") << "OR(G(a, b), c)" << "(a OR b) OR c";
    QTest::newRow("negated operator") << "!OR(a, b)" << "NOT (a OR b)";
    QTest::newRow("negated term") << "AND(a, !b)" << "a AND NOT b";
    QTest::newRow("negated group") << "a, !G(b, c)" << "a AND NOT (b AND c)";
    // Parts without text vanish.
    QTest::newRow("empty tree") << "" << "";
    QTest::newRow("childless operator") << "OR(), a" << "a";
    // With no text below it the node vanishes together with its NOT, so no lone NOT is left
    // behind.
    QTest::newRow("childless negated operator") << "!AND()" << "";
    QTest::newRow("empty group") << "a, G(), b" << "a AND b";
    QTest::newRow("negated empty term") << "![], a" << "a";
    QTest::newRow("empty term among others") << "OR(a, [], b)" << "a OR b";
    // NEAR writes all it holds; what the language cannot say (the commands
    // refuse to build it) shows in a text that does not compile, never in
    // one that drops a part.
    QTest::newRow("near") << "NEAR(a, b)" << "a NEAR b";
    QTest::newRow("negated near") << "!NEAR(a, b)" << "NOT (a NEAR b)";
    QTest::newRow("near with three children") << "NEAR(a, b, c)" << "a NEAR b NEAR c";
    QTest::newRow("near keeps a child's NOT") << "NEAR(a, !b)" << "a NEAR NOT b";
    // The brackets around a single operand stay here, as they belong to one of two top-level parts
    // and do not enclose the whole text.
    QTest::newRow("near with one child") << "NEAR(a), b" << "(a) AND b";
    QTest::newRow("near over an operator") << "NEAR(AND(x, y), b)" << "(x AND y) NEAR b";
    // Terms that are no plain word are written as phrases.
    QTest::newRow("wildcards stay words") << "AND(report*, [wild?card.txt])"
                                          << "report* AND wild?card.txt";
    QTest::newRow("accented letters stay words") << Ansi("caf\xE9") << Ansi("caf\xE9");
    QTest::newRow("blank") << "[hello world], x" << "\"hello world\" AND x";
    QTest::newRow("brackets") << "OR([a(b], [c)d])" << "\"a(b\" OR \"c)d\"";
    QTest::newRow("keywords") << "AND([and], [Near])" << "\"and\" AND \"Near\"";
    QTest::newRow("operator characters") << "OR([e-mail], [x+y])" << "\"e-mail\" OR \"x+y\"";
    QTest::newRow("apostrophe") << "[don't]" << "\"don't\"";
    // A term that holds double quotes is put in single quotes. With both kinds in it, as in the
    // next row, neither fits and the term is written bare.
    QTest::newRow("double quotes") << "[say \"hi\"]" << "'say \"hi\"'";
    QTest::newRow("both quotes fit no phrase") << "[a\"b'c]" << "a\"b'c";
    QTest::newRow("near phrase") << "NEAR([x y], z)" << "\"x y\" NEAR z";
    QTest::newRow("bracket in a phrase") << "G([a)], b)" << "\"a)\" AND b";
  }
  void textOfTree() {
    QFETCH(QString, tree);
    QFETCH(QString, text);
    test::TreeNotation(*form_).Build(QStringToAnsi(tree));
    // A null node stands for the whole tree, and the word given joins the top-level nodes.
    QCOMPARE(AnsiToQString(form_->BuildSearchString(nullptr, "AND")), text);
  }

  void textInterfaceAnswersTheMemo() {
    form_->SetSimpleInterface(true);
    test::TreeNotation tree(*form_);
    tree.Build("AND(a, b)");
    form_->SearchMemo->SetText("x y");
    QCOMPARE(form_->BuildSearchString(nullptr, "AND"), std::string("x y"));
    // Neither the node nor the operator word matters in the text interface; the memo text comes
    // back as it is.
    QCOMPARE(form_->BuildSearchString(tree.Find("a"), "OR"), std::string("x y"));
  }

  void treeOfCode_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("tree");
    QTest::newRow("empty") << "[]" << "";
    // The code is in postfix order: 0 pushes the word that follows, 1, 2 and 3 join two operands
    // with AND, OR and NEAR, and 4 negates the top one.
    QTest::newRow("and") << "[0,\"a\",0,\"b\",1]" << "AND(a, b)";
    QTest::newRow("or") << "[0,\"a\",0,\"b\",2]" << "OR(a, b)";
    QTest::newRow("near") << "[0,\"a\",0,\"b\",3]" << "NEAR(a, b)";
    // The three words are pushed first, then 1 joins b and c, and 2 joins a with that result.
    QTest::newRow("right operand nests") << "[0,\"a\",0,\"b\",0,\"c\",1,2]" << "OR(a, AND(b, c))";
    QTest::newRow("not") << "[0,\"a\",4]" << "!a";
    // Opcode 4 toggles the mark on the node, so the second one clears it and no further node is
    // made.
    QTest::newRow("not not") << "[0,\"a\",4,4]" << "a";
    QTest::newRow("not of an operator") << "[0,\"a\",0,\"b\",2,4]" << "!OR(a, b)";
    QTest::newRow("and not") << "[0,\"a\",0,\"b\",4,1]" << "AND(a, !b)";
    // Malformed code builds what it can and raises nothing.
    QTest::newRow("operand missing") << "[0,\"a\",1]" << "a";
    // The first 1 takes a off the stack and finds no second operand. The node stays in the tree
    // but can no longer be joined, so b is alone as well when the second 1 comes.
    QTest::newRow("popped operand stays") << "[0,\"a\",1,0,\"b\",1]" << "a, b";
    QTest::newRow("not on an empty stack") << "[4,0,\"a\",1]" << "a";
    QTest::newRow("unknown opcode") << "[0,\"a\",9,0,\"b\",1]" << "AND(a, b)";
    QTest::newRow("text where an opcode stands") << "[\"x\",0,\"a\"]" << "a";
    QTest::newRow("word without its text") << "[0]" << "[]";
    QTest::newRow("leftovers stay at top level") << "[0,\"a\",0,\"b\",0,\"c\",1]"
                                                 << "a, AND(b, c)";
  }
  void treeOfCode() {
    QFETCH(QString, code);
    QFETCH(QString, tree);
    test::TreeNotation notation(*form_);
    notation.Build("old, OR(x, y)");  // replaced by every build
    TSegment segment;
    test::ParseCode(code.toStdString(), segment);
    form_->BuildTree(segment);
    QCOMPARE(QString::fromStdString(notation.Dump()), tree);
  }

  // Examples of the language: the tree each template draws and the text the
  // tree gives back.
  void textToTreeToText_data() {
    QTest::addColumn<QString>("templ");
    QTest::addColumn<bool>("compiles");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("text");
    QTest::newRow("and") << "a AND b" << true << "AND(a, b)" << "a AND b";
    // Operators of the same rank group from the left, and the text then spells this out with
    // brackets.
    QTest::newRow("and chain") << "a AND b AND c" << true << "AND(AND(a, b), c)"
                               << "(a AND b) AND c";
    QTest::newRow("precedence") << "a OR b AND c" << true << "OR(a, AND(b, c))"
                                << "a OR (b AND c)";
    QTest::newRow("not") << "NOT a" << true << "!a" << "NOT a";
    QTest::newRow("minus") << "a - b" << true << "AND(a, !b)" << "a AND NOT b";
    QTest::newRow("not group") << "NOT (a OR b)" << true << "!OR(a, b)" << "NOT (a OR b)";
    QTest::newRow("not not") << "NOT NOT a" << true << "a" << "a";
    QTest::newRow("near") << "a NEAR b" << true << "NEAR(a, b)" << "a NEAR b";
    // NEAR binds tighter than NOT, so the mark falls on the NEAR node and not on a.
    QTest::newRow("not near") << "NOT a NEAR b" << true << "!NEAR(a, b)" << "NOT (a NEAR b)";
    QTest::newRow("two groups") << "(a OR b) AND (c OR d)" << true << "AND(OR(a, b), OR(c, d))"
                                << "(a OR b) AND (c OR d)";
    QTest::newRow("case kept") << "Report* and Memo" << true << "AND(Report*, Memo)"
                               << "Report* AND Memo";
    QTest::newRow("phrase") << "\"hello world\" AND x" << true << "AND([hello world], x)"
                            << "\"hello world\" AND x";
    QTest::newRow("empty") << "" << true << "" << "";
    // A text that does not compile empties the tree, so no nodes of the former expression stay
    // behind.
    QTest::newRow("syntax error") << "a AND" << false << "" << "";
    QTest::newRow("unclosed bracket") << "(a OR b" << false << "" << "";
  }
  void textToTreeToText() {
    QFETCH(QString, templ);
    QFETCH(bool, compiles);
    QFETCH(QString, tree);
    QFETCH(QString, text);
    test::TreeNotation notation(*form_);
    // An old node is put in first, so that the rows with an empty tree prove that it was removed,
    // also after a syntax error.
    notation.Build("old");
    QCOMPARE(form_->BuildVE(QStringToAnsi(templ)), compiles);
    QCOMPARE(QString::fromStdString(notation.Dump()), tree);
    QCOMPARE(AnsiToQString(form_->BuildSearchString(nullptr, "AND")), text);
  }

  // The text of a tree compiles back to the same tree, whatever its terms hold.
  void treeTextCompilesBack_data() {
    QTest::addColumn<QString>("tree");
    QTest::newRow("blank") << "AND([hello world], x)";
    QTest::newRow("brackets") << "OR([a(b], [c)d])";
    QTest::newRow("keywords") << "AND([and], [NOT])";
    QTest::newRow("operator characters") << "OR([e-mail], [x+y|z])";
    QTest::newRow("quotes") << "AND([don't], [say \"hi\"])";
    QTest::newRow("punctuation") << "AND([1,5], [a&b])";
    QTest::newRow("upper half") << Ansi("AND(caf\xE9, [\xA9 2024])");
    QTest::newRow("near phrase") << "!NEAR([x y], [(z)])";
    QTest::newRow("negated phrases") << "AND(![x<y>], ![a b])";
  }
  void treeTextCompilesBack() {
    QFETCH(QString, tree);
    const std::string notation = QStringToAnsi(tree);
    test::TreeNotation built(*form_);
    built.Build(notation);
    // The dump is compared rather than the row's own notation, which may use brackets that Dump
    // leaves out: [don't] is dumped as don't.
    const std::string before = built.Dump();
    const std::string text = form_->BuildSearchString(nullptr, "AND");
    // On a failure the message shows the generated text that did not compile.
    QVERIFY2(form_->BuildVE(text), text.c_str());
    QCOMPARE(QString::fromStdString(built.Dump()), QString::fromStdString(before));
  }

  void setSearchStringFillsMemoAndTree() {
    form_->SetSimpleInterface(true);
    std::vector<std::string> reported;
    form_->SetOnChangeSearchString(
        TOnVYNRVEChange([&](TObject*, const std::string& text) { reported.push_back(text); }));
    form_->SetSearchString("x OR y");
    QCOMPARE(form_->SearchMemo->Text(), std::string("x OR y"));
    // The tree is checked without any wait, so SetSearchString has to build it itself and not
    // leave it to the rebuild timer.
    QCOMPARE(QString::fromStdString(test::TreeNotation(*form_).Dump()), QString("OR(x, y)"));
    QCOMPARE(reported, std::vector<std::string>{"x OR y"});
  }

  // A node's data word holds the NOT mark in bit 0x8000 and the operator tag in the 15 bits below.
  // Setting one part must keep the other: tag 2 on 0x8001 gives 0x8002.
  void nodeAccessors_data() {
    QTest::addColumn<int>("data");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("after");
    QTest::newRow("tag keeps the NOT mark") << 0x8001 << "tag 2" << 0x8002;
    QTest::newRow("tag on a plain node") << 0 << "tag 1" << 1;
    QTest::newRow("NOT keeps the tag") << 2 << "not 1" << 0x8002;
    QTest::newRow("NOT cleared") << 0x8001 << "not 0" << 1;
  }
  void nodeAccessors() {
    QFETCH(int, data);
    QFETCH(QString, change);
    QFETCH(int, after);
    TVYNTreeNode* node = form_->VETree->AddChild(nullptr);
    node->SetData(data);
    // The change column is a verb and a number, such as "tag 2"; section takes the part after the
    // blank.
    const int value = change.section(' ', 1).toInt();
    if (change.startsWith("tag")) {
      form_->SetTag(node, value);
    } else {
      form_->SetNOT(node, value != 0);
    }
    QCOMPARE(static_cast<int>(node->Data()), after);
    QCOMPARE(form_->GetTag(node), after & 0x7FFF);
    QCOMPARE(form_->GetNOT(node), (after & 0x8000) != 0);
  }

  // A NOT mark shows in ImageIndex once the node has been drawn again.
  void displayRule() {
    test::TreeNotation tree(*form_);
    tree.Build("AND(a, b)");
    TVYNTreeNode* a = tree.Find("a");
    TVYNTreeNode* op = tree.Find("Operator AND");
    form_->SetNOT(a, true);
    form_->SetNOT(op, true);
    // The mark alone does not touch the image; drawing the node is what updates it.
    QCOMPARE(a->ImageIndex(), kImageTerm);
    // Children of a collapsed node are not drawn, so without this a would keep its old image.
    form_->VETree->expandAll();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Grabbing the widget makes it paint at once, so the test need not wait for a paint event.
    form_->VETree->grab();
    QCOMPARE(a->ImageIndex(), kImageTermNot);
    QCOMPARE(a->SelectedIndex(), kImageTermNot);
    QCOMPARE(op->ImageIndex(), kImageOperatorNot);
    QCOMPARE(tree.Find("b")->ImageIndex(), kImageTerm);
    form_->SetNOT(a, false);
    form_->VETree->grab();
    QCOMPARE(a->ImageIndex(), kImageTerm);
  }

 private:
  std::unique_ptr<TVYNRVEForm> form_;
};

}  // namespace vyn

QTEST_MAIN(vyn::TreeTextTest)
#include "TreeTextTest.moc"
