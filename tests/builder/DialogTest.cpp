// Opening the builder from the components: set-up from the dialog options,
// placement, the modal run and the values stored on OK. Runs on two
// offscreen monitors: 1024 by 768 at 0,0 and 1280 by 1024 at 1024,100.
#include <QtTest>

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>

#include <functional>
#include <memory>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "platform/MessageBox.h"
#include "tests/builder/TreeNotation.h"
#include "tests/support/TypeText.h"

namespace vyn {
namespace {

// A dialog component other than the refine component: its template goes
// through the virtual accessors, its options through SearchOptions.
class TTestDlgComponent : public TVYNSearchBaseDlgComponent {
 public:
  using TVYNSearchBaseDlgComponent::TVYNSearchBaseDlgComponent;
  void SetTemplate(const TVYNSearchTemplate& value) override { template_ = value; }
  TVYNSearchTemplate GetTemplate() const override { return template_; }

 private:
  TVYNSearchTemplate template_;
};

// A form that is also a component, to own a refine component.
class TOwnerForm : public QWidget, public TComponent {
 public:
  // Without a window frame, geometry() and the position on screen describe the same rectangle, so
  // placement can compute its expected point directly from the geometry it sets.
  TOwnerForm() { setWindowFlags(Qt::Window | Qt::FramelessWindowHint); }
};

// Turns a braced list into a set, so that tests can add to or take from the default options with +
// and -, or pass the result on as bits.
TVYNQDialogOptions Options(std::initializer_list<TVYNQDialogOption> members) {
  return TVYNQDialogOptions(members);
}

}  // namespace

// QtTest runs the private slots one by one; a slot with a twin ending in _data runs once for each
// row of that twin. The expected positions are fixed numbers, so they hold only for the two
// monitors that initTestCase expects.
class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::screens().size(), 2);
    // Answers a message box request with mrOk at once, so that no box waits for a user in the
    // middle of a modal run. The service that was installed before is kept for cleanupTestCase.
    previous_ = SetMessageBoxService([](const TMessageBoxRequest&) { return int(mrOk); });
  }
  void cleanupTestCase() { SetMessageBoxService(previous_); }

  void cancelChangesNothing() {
    TVYNRefine refine;
    Fill(refine, "a OR b", true, false, 7);
    // The lambda runs inside the dialog's own event loop; Run returns once the form has closed, so
    // the checks below see the component after the dialog is done with it.
    const bool confirmed = Run(refine, [](TVYNRVEForm& form) {
      form.SearchMemo->SetText("changed");
      form.MCCheck->setChecked(false);
      form.CancelButton->click();
    });
    QVERIFY(!confirmed);
    QCOMPARE(refine.Template(), std::string("a OR b"));
    QVERIFY(refine.MatchCase());
    QVERIFY(!refine.WholeWordsOnly());
    QCOMPARE(refine.NearestLength(), 7);
  }

  void okStoresTheValues() {
    TVYNRefine refine;
    Fill(refine, "a OR b", true, false, 7);
    const bool confirmed = Run(refine, [](TVYNRVEForm& form) {
      // A failing check leaves only this lambda, not the test. Run then rejects the form, which is
      // still visible, and the test goes on to fail at the confirmed check below.
      QCOMPARE(form.SearchMemo->Text(), std::string("a OR b"));
      QVERIFY(form.MCCheck->isChecked());
      form.SearchMemo->SetText("c AND d");
      form.MCCheck->setChecked(false);
      form.WWCheck->setChecked(true);
      form.OKButton->click();
    });
    QVERIFY(confirmed);
    QCOMPARE(refine.Template(), std::string("c AND d"));
    QVERIFY(!refine.MatchCase());
    QVERIFY(refine.WholeWordsOnly());
    // The nearest length is not touched in the dialog here, so storing the other values must leave
    // the 7 from Fill as it was.
    QCOMPARE(refine.NearestLength(), 7);
  }

  // What the options show, hide and switch.
  void setUp_data() {
    QTest::addColumn<int>("options");
    // The names of the visible parts, in the fixed order in which setUp collects them: Evaluate,
    // Help, Cancel, OK, Options.
    QTest::addColumn<QString>("shown");
    // The button kinds in the order Help, Cancel, OK, whether or not the button is shown.
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("page");
    const auto bits = [](std::initializer_list<TVYNQDialogOption> members) {
      return int(Options(members).ToBits());
    };
    QTest::newRow("default") << int(kVYNQDefaultDialogOptions.ToBits())
                             << "Evaluate Cancel OK Options" << "custom custom custom"
                             << "SimplePage";
    // With an empty set the OK button still shows, and the builder opens on the extended page, as
    // the simple interface is an option of its own.
    QTest::newRow("nothing") << 0 << "OK" << "custom custom custom" << "ExtPage";
    QTest::newRow("help") << bits({vboShowHelpButton}) << "Help OK" << "custom custom custom"
                          << "ExtPage";
    // Glyphs go only to buttons that show: Cancel is hidden here and stays custom, while Help and
    // OK get their kinds. The next row has it the other way round, with Help hidden and custom.
    QTest::newRow("glyphs without Cancel")
        << bits({vboShowGlyphs, vboShowHelpButton}) << "Help OK" << "help custom ok" << "ExtPage";
    QTest::newRow("glyphs") << bits({vboShowGlyphs, vboShowCancelButton, vboSimpleInterface})
                            << "Cancel OK" << "custom cancel ok" << "SimplePage";
  }
  void setUp() {
    QFETCH(int, options);
    QFETCH(QString, shown);
    QFETCH(QString, kinds);
    QFETCH(QString, page);
    TVYNRefine refine;
    refine.SetDlgBuilderOptions(TVYNQDialogOptions::FromBits(static_cast<uint16_t>(options)));
    TVYNRVEForm form;
    VYNQSetUpDialog(&form, &refine);
    QStringList names;
    // The form is never shown in this test, so isVisible() would be false for every button.
    // isHidden() tells whether the button itself was hidden.
    if (!form.EvaluateButton->isHidden()) names << "Evaluate";
    if (!form.HelpButton->isHidden()) names << "Help";
    if (!form.CancelButton->isHidden()) names << "Cancel";
    if (!form.OKButton->isHidden()) names << "OK";
    if (form.PageControl->isTabVisible(form.PageControl->indexOf(form.OptionsPage))) {
      names << "Options";
    }
    QCOMPARE(names.join(' '), shown);
    const auto kind = [](const TVYNBitBtn* button) {
      switch (button->Kind()) {
        case TBitBtnKind::bkOK:
          return QStringLiteral("ok");
        case TBitBtnKind::bkCancel:
          return QStringLiteral("cancel");
        case TBitBtnKind::bkHelp:
          return QStringLiteral("help");
        case TBitBtnKind::bkCustom:
          break;
      }
      return QStringLiteral("custom");
    };
    QCOMPARE(QStringList({kind(form.HelpButton), kind(form.CancelButton), kind(form.OKButton)})
                 .join(' '),
             kinds);
    QCOMPARE(form.Pages->ActivePage(), page);
    // The active page and the form's own flag must agree: simple interface with SimplePage, and
    // not simple with ExtPage.
    QCOMPARE(form.SimpleInterface(), page == "SimplePage");
    // OK is the last of the three kinds, so the row's text ends in "ok" exactly when the button is
    // expected to carry an icon.
    QCOMPARE(form.OKButton->icon().isNull(), !kinds.endsWith("ok"));
  }

  // The text interface opens with the caret after the text, or with the
  // whole text selected; the tree interface leaves the memo alone and draws
  // the tree once the dialog's loop has run for the rebuild delay.
  void memoOnOpening_data() {
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("focused");
    // The text "a OR bc" has 7 characters, so a caret after it is start 7 with length 0, and the
    // whole text selected is start 0 with length 7.
    QTest::newRow("caret at the end") << int(kVYNQDefaultDialogOptions.ToBits()) << 7 << 0 << true;
    QTest::newRow("auto select")
        << int((kVYNQDefaultDialogOptions + Options({vboAutoSelect})).ToBits()) << 0 << 7 << true;
    QTest::newRow("tree interface")
        << int((kVYNQDefaultDialogOptions - Options({vboSimpleInterface})).ToBits()) << 0 << 0
        << false;
  }
  void memoOnOpening() {
    QFETCH(int, options);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(bool, focused);
    TVYNRefine refine;
    Fill(refine, "a OR bc", false, false, 50);
    refine.SetDlgBuilderOptions(TVYNQDialogOptions::FromBits(static_cast<uint16_t>(options)));
    std::string tree;
    Run(refine, [&](TVYNRVEForm& form) {
      QCOMPARE(form.SearchMemo->SelStart(), start);
      QCOMPARE(form.SearchMemo->SelLength(), length);
      // The action runs as soon as the loop starts, before the delayed rebuild, so the tree is
      // still empty here.
      QCOMPARE(form.VETree->TopCount(), 0);
      // Qt reports a focus widget only once the window is active, so the focus check has to wait
      // for that.
      QVERIFY(QTest::qWaitForWindowActive(&form));
      QCOMPARE(QApplication::focusWidget() == form.SearchMemo, focused);
      // Keeps the event loop turning until the rebuild has run. The expected single top item is
      // the OR node, with a and bc below it.
      QTRY_COMPARE(form.VETree->TopCount(), 1);
      tree = test::TreeNotation(form).Dump();
      form.OKButton->click();
    });
    QCOMPARE(tree, std::string("OR(a, bc)"));
  }

  void helpHandler() {
    TVYNRefine refine;
    refine.SetDlgBuilderOptions(Options({vboShowHelpButton}));
    TObject* sender = nullptr;
    refine.SetOnDlgHelpClick(TNotifyEvent([&](TObject* s) { sender = s; }));
    TVYNRVEForm form;
    VYNQSetUpDialog(&form, &refine);
    form.HelpButton->click();
    // The handler gets the button that was clicked as its sender, not the component or the form.
    QCOMPARE(sender, static_cast<TObject*>(form.HelpButton));
    // A hidden Help button gets no handler.
    sender = nullptr;
    refine.SetDlgBuilderOptions(Options({}));
    TVYNRVEForm hidden;
    VYNQSetUpDialog(&hidden, &refine);
    // click() works on a hidden button as long as it is enabled, so a handler attached by mistake
    // would be called and would set sender.
    hidden.HelpButton->click();
    QVERIFY(!sender);
  }

  void otherComponents() {
    TTestDlgComponent component;
    component.SetTemplate("x NEAR y");
    component.SearchOptions()->SetWholeWordsOnly(true);
    int changes = 0;
    // Attached after the whole words option is set, so that the count starts at 0 and covers only
    // what the dialog stores.
    component.SearchOptions()->SetOnChange(TNotifyEvent([&](TObject*) { ++changes; }));
    TVYNRVEForm form;
    VYNQSetUpDialog(&form, &component);
    QCOMPARE(form.SearchMemo->Text(), std::string("x NEAR y"));
    QVERIFY(!form.MCCheck->isChecked());
    QVERIFY(form.WWCheck->isChecked());
    form.SearchMemo->SetText("z");
    form.MCCheck->setChecked(true);
    // Called directly, without a modal run: this is the storing step alone, taking the values from
    // the form to the component.
    VYNQAssignDialogValues(&form, &component);
    QCOMPARE(component.GetTemplate(), std::string("z"));
    QVERIFY(component.SearchOptions()->MatchCase());
    QVERIFY(component.SearchOptions()->WholeWordsOnly());
    // Match case goes from false to true and counts once; whole words was true and is stored as
    // true again, which must not notify.
    QCOMPARE(changes, 1);  // only the option that changed notifies
  }

  // Edits made in the tree reach the component on OK.
  void treeEditsAreStored() {
    TVYNRefine refine;
    Fill(refine, "a OR b", false, false, 50);
    refine.SetDlgBuilderOptions(kVYNQDefaultDialogOptions - Options({vboSimpleInterface}));
    QVERIFY(Run(refine, [](TVYNRVEForm& form) {
      // The existing text must be in the tree before a term is added, or there would be no OR node
      // for the new term to join.
      QTRY_COMPARE(form.VETree->TopCount(), 1);
      form.WordEdit->setText(QStringLiteral("new york"));
      form.AddButtonClick();
      form.OKButton->click();
    }));
    // The added term is joined to the old expression with AND. The OR then needs parentheses to
    // keep its meaning, and the two words are quoted because they form one phrase.
    QCOMPARE(refine.Template(), std::string("(a OR b) AND \"new york\""));
  }

  // In UTF-8 the dialog shows and edits the template as text of any script
  // and hands back UTF-8; in the code page it keeps to its bytes.
  void textEncoding_data() {
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("templ");
    // An empty value skips the check of the shown text, for bytes that have no plain reading as
    // characters.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("utf-8") << int(teUTF8) << QByteArray("caf\xC3\xA9 OR na\xC3\xAFve")
                           << QString::fromUtf8("café OR naïve")
                           << QString::fromUtf8(" OR źdźbło OR ελληνικά OR 日本語")
                           << QString::fromUtf8("café OR naïve OR źdźbło OR ελληνικά OR 日本語").toUtf8();
    // This character takes four bytes in UTF-8 and two code units in a QString. Nothing is typed,
    // so the row checks that the pair comes back as the same four bytes.
    QTest::newRow("utf-8 beyond the basic plane")
        << int(teUTF8) << QByteArray("\xF0\x9F\x99\x82") << QString::fromUtf8("🙂") << QString()
        << QByteArray("\xF0\x9F\x99\x82");
    // FF can't occur in UTF-8, and C3 opens a two-byte sequence that the following space breaks
    // off. Both bytes must survive the way into the memo and back, with the typed text after them.
    QTest::newRow("utf-8 keeps stray bytes") << int(teUTF8) << QByteArray("a\xFF\xC3 b")
                                             << QString() << QString(" c")
                                             << QByteArray("a\xFF\xC3 b c");
    // One byte stands for each accented letter here, E9 and DC. The literal is split before "ber"
    // because b and e are hex digits and would otherwise be read as part of the \xDC escape.
    QTest::newRow("code page") << int(teCodePage) << QByteArray("caf\xE9") << QString::fromUtf8("café")
                               << QString::fromUtf8(" OR Über") << QByteArray("caf\xE9 OR \xDC" "ber");
  }
  void textEncoding() {
    QFETCH(int, encoding);
    QFETCH(QByteArray, templ);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QByteArray, result);
    TVYNRefine refine;
    refine.SetTextEncoding(static_cast<TVYNQTextEncoding>(encoding));
    Fill(refine, templ.toStdString(), false, false, 50);
    QVERIFY(Run(refine, [&](TVYNRVEForm& form) {
      // toPlainText() gives the characters the user sees, while Text() gives the bytes of the
      // template, so only the former can show a wrong decoding.
      if (!shown.isEmpty()) QCOMPARE(form.SearchMemo->toPlainText(), shown);
      test::TypeText(form.SearchMemo, typed);
      form.OKButton->click();
    }));
    QCOMPARE(QByteArray::fromStdString(refine.Template()), result);
  }

  // A UTF-8 template from the command line, as `vynsearch builder 'café OR
  // naïve'` gives it: the text shows as typed, and so does its tree.
  void treeOfAUtf8Template() {
    TVYNRefine refine;
    refine.SetTextEncoding(teUTF8);
    Fill(refine, "caf\xC3\xA9 OR na\xC3\xAFve", false, false, 50);
    QString tree;
    QVERIFY(Run(refine, [&](TVYNRVEForm& form) {
      QTRY_COMPARE(form.VETree->TopCount(), 1);
      // The dump is a byte string, so the labels are read back as UTF-8 before they are compared.
      tree = QString::fromStdString(test::TreeNotation(form).Dump());
      form.OKButton->click();
    }));
    QCOMPARE(tree, QString::fromUtf8("OR(café, naïve)"));
    // Nothing was edited, so drawing the tree and pressing OK must hand back the same bytes.
    QCOMPARE(refine.Template(), std::string("caf\xC3\xA9 OR na\xC3\xAFve"));
  }

  // The tree interface in UTF-8: a word typed in any script is a term of
  // its own, labelled as typed, and comes back as UTF-8.
  void treeInUtf8() {
    TVYNRefine refine;
    refine.SetTextEncoding(teUTF8);
    Fill(refine, "a OR b", false, false, 50);
    refine.SetDlgBuilderOptions(kVYNQDefaultDialogOptions - Options({vboSimpleInterface}));
    QString label;
    QVERIFY(Run(refine, [&](TVYNRVEForm& form) {
      QTRY_COMPARE(form.VETree->TopCount(), 1);
      test::TypeText(form.WordEdit, QString::fromUtf8("Größe"));
      // Return in the word field adds the term, as the add button does in treeEditsAreStored.
      QTest::keyClick(form.WordEdit, Qt::Key_Return);
      // Item 0 is the OR node built from the template; the new term stands beside it as item 1,
      // and the two are joined with AND in the result.
      label = form.VETree->TopItem(1)->text(0);
      form.OKButton->click();
    }));
    QCOMPARE(label, QString::fromUtf8("Größe"));
    QCOMPARE(QString::fromStdString(refine.Template()), QString::fromUtf8("(a OR b) AND Größe"));
  }

  // Each call lacks its form, its component or its owner window and must return without effect.
  // The final checks show that neither the form's place nor the template has changed.
  void nothingWithoutAFormOrComponent() {
    TVYNRefine refine;
    Fill(refine, "a", false, false, 50);
    VYNQSetUpDialog(nullptr, &refine);
    VYNQAssignDialogValues(nullptr, &refine);
    TVYNRVEForm form;
    VYNQSetUpDialog(&form, nullptr);
    VYNQAssignDialogValues(&form, nullptr);
    VYNQCenterForm(nullptr);
    VYNQCenterChild(nullptr, &form);
    VYNQCenterChild(&form, nullptr);
    // The position the form has from its layout; placement uses the same point for the cases that
    // leave the dialog alone.
    QCOMPARE(form.pos(), QPoint(332, 444));
    QCOMPARE(refine.Template(), std::string("a"));
  }

  void centerChild_data() {
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QPoint>("pos");
    // The child is wider than its owner: (200 - 351) / 2 is -75 when rounded toward zero, so x is
    // 100 - 75 = 25. Rounding down would give -76 and 24.
    QTest::newRow("centred, division toward zero")
        << QRect(100, 300, 200, 100) << QSize(351, 200) << "" << QPoint(25, 250);
    // Centring gives x = 900 - 75 = 825, and 825 + 351 passes the right edge at 1024, so x moves
    // back to 1024 - 351 = 673.
    QTest::newRow("kept off the right edge")
        << QRect(900, 300, 200, 100) << QSize(351, 200) << "" << QPoint(673, 250);
    // Centring gives y = 700 - 50 = 650, which would end at 850; the monitor ends at 768, so y
    // becomes 768 - 200 = 568.
    QTest::newRow("kept off the bottom") << QRect(100, 700, 200, 100) << QSize(351, 200) << ""
                                         << QPoint(25, 568);
    // The form is larger than the monitor. Keeping it off the far edges would give 1024 - 1100 =
    // -76 and 768 - 900 = -132, so the left and top limits must be applied last to end at 0,0.
    QTest::newRow("near edge wins") << QRect(900, 300, 200, 100) << QSize(1100, 900) << ""
                                    << QPoint(0, 0);
    QTest::newRow("second monitor")
        << QRect(1100, 300, 200, 100) << QSize(351, 200) << "right" << QPoint(1025, 250);
    // Centring gives 955,70, which lies left of and above the second monitor, so both values are
    // raised to its origin at 1024,100.
    QTest::newRow("kept on the second monitor")
        << QRect(1030, 120, 200, 100) << QSize(351, 200) << "right" << QPoint(1024, 100);
  }
  void centerChild() {
    QFETCH(QRect, owner);
    QFETCH(QSize, size);
    QFETCH(QString, active);
    QFETCH(QPoint, pos);
    // Keeps the activated window alive until the test ends; without the variable it would be
    // destroyed at once and no longer mark the second monitor as the one to use.
    auto keeper = Activate(active);
    QWidget over;
    over.setGeometry(owner);
    QWidget form;
    form.resize(size);
    VYNQCenterChild(&over, &form);
    QCOMPARE(form.pos(), pos);
    QCOMPARE(form.size(), size);
  }

  void centerForm_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("first monitor") << QSize(400, 300) << "" << QPoint(312, 234);
    // Unlike VYNQCenterChild, centring on the monitor doesn't hold the form at the edges: (1024 -
    // 1100) / 2 is -38 and (768 - 800) / 2 is -16.
    QTest::newRow("larger than the monitor") << QSize(1100, 800) << "" << QPoint(-38, -16);
    // The monitor's origin counts as well: 1024 + (1280 - 400) / 2 = 1464 and 100 + (1024 - 300) /
    // 2 = 462.
    QTest::newRow("second monitor") << QSize(400, 300) << "right" << QPoint(1464, 462);
  }
  void centerForm() {
    QFETCH(QSize, size);
    QFETCH(QString, active);
    QFETCH(QPoint, pos);
    auto keeper = Activate(active);
    QWidget form;
    form.resize(size);
    VYNQCenterForm(&form);
    QCOMPARE(form.pos(), pos);
  }

  // Where ShowDialog puts the dialog: over the given form, over the owner
  // form, centred, at X and Y, or where the layout has it.
  void placement_data() {
    QTest::addColumn<int>("options");
    QTest::addColumn<bool>("overForm");
    QTest::addColumn<QString>("ownedBy");
    QTest::addColumn<QPoint>("xy");
    QTest::addColumn<QString>("expected");
    const int centred = int(Options({vboCenterDialog}).ToBits());
    const int overOwner = int(Options({vboCenterDialog, vboCenterOwnerForm}).ToBits());
    // A given form goes before X and Y, which are set here too and must be ignored.
    QTest::newRow("over the given form") << 0 << true << "" << QPoint(5, 6) << "over";
    QTest::newRow("over the owner form") << overOwner << false << "form" << QPoint(5, 6)
                                         << "owner";
    QTest::newRow("over the form owning the component")
        << overOwner << false << "component" << QPoint(5, 6) << "owner";
    // Without an owner form the dialog stays where the layout has it. It is not centred on the
    // monitor instead, although vboCenterDialog is set, and X and Y are not used either.
    QTest::newRow("no owner form") << overOwner << false << "" << QPoint(5, 6) << "layout";
    QTest::newRow("centred") << centred << false << "" << QPoint(5, 6) << "centred";
    QTest::newRow("at x and y") << 0 << false << "" << QPoint(5, 6) << "5,6";
    // A coordinate of -1 counts as not given, each one by itself: x becomes 5 while y keeps the
    // layout's 444.
    QTest::newRow("x only") << 0 << false << "" << QPoint(5, -1) << "5,444";
    QTest::newRow("neither") << 0 << false << "" << QPoint(-1, -1) << "layout";
  }
  void placement() {
    QFETCH(int, options);
    QFETCH(bool, overForm);
    QFETCH(QString, ownedBy);
    QFETCH(QPoint, xy);
    QFETCH(QString, expected);
    TOwnerForm owner;
    owner.setGeometry(200, 100, 400, 300);
    QWidget over(nullptr, Qt::Window | Qt::FramelessWindowHint);
    over.setGeometry(50, 400, 300, 200);
    // A component owned by a form and owning the refine component, as the
    // file search owns its own.
    auto* component = new TTestDlgComponent(&owner);
    // For "component" the form is two steps up: the refine component belongs to the test
    // component, which belongs to the form. The search for an owner form has to follow that chain.
    TComponent* refineOwner = ownedBy == "form" ? static_cast<TComponent*>(&owner)
                              : ownedBy == "component" ? component
                                                       : nullptr;
    auto* refine = new TVYNRefine(refineOwner);
    // Holds the component only when it has no owner; an owned one is left to its owner, so that it
    // isn't deleted twice.
    std::unique_ptr<TVYNRefine> unowned(refineOwner ? nullptr : refine);
    refine->SetDlgBuilderOptions(TVYNQDialogOptions::FromBits(static_cast<uint16_t>(options)));
    QPoint pos;
    QSize size;
    Run(
        *refine,
        [&](TVYNRVEForm& form) {
          // Position and size are read while the dialog is open, so the expected point follows the
          // real size of the form instead of a number written here.
          pos = form.pos();
          size = form.size();
          form.CancelButton->click();
        },
        overForm ? &over : nullptr, xy.x(), xy.y());
    // The plain centring formula, without limits at the monitor's edges, so the rectangles used
    // above must leave the dialog room on the first monitor.
    const auto centredIn = [&](const QRect& area) {
      return QPoint(area.x() + (area.width() - size.width()) / 2,
                    area.y() + (area.height() - size.height()) / 2);
    };
    QPoint want;
    if (expected == "over") want = centredIn(over.geometry());
    if (expected == "owner") want = centredIn(owner.geometry());
    if (expected == "centred") want = centredIn(QRect(0, 0, 1024, 768));
    if (expected == "layout") want = QPoint(332, 444);
    if (expected.contains(',')) {
      want = QPoint(expected.section(',', 0, 0).toInt(), expected.section(',', 1).toInt());
    }
    QCOMPARE(pos, want);
  }

  // The host may change the form before it shows.
  void customize() {
    TVYNRefine refine;
    // Starts as true so that the test also fails when the handler is never called.
    bool wasVisible = true;
    refine.SetOnDlgCustomize(TNotifyEvent([&](TObject* sender) {
      auto* form = dynamic_cast<TVYNRVEForm*>(sender);
      QVERIFY(form);
      wasVisible = form->isVisible();
      form->SearchMemo->SetText("from the host");
    }));
    std::string memo;
    Run(refine, [&](TVYNRVEForm& form) {
      // Reading the host's text here shows that the handler runs after the form was filled from
      // the component; otherwise the template would have replaced it.
      memo = form.SearchMemo->Text();
      form.CancelButton->click();
    });
    QVERIFY(!wasVisible);
    QCOMPARE(memo, std::string("from the host"));
  }

 private:
  static void Fill(TVYNRefine& refine, const std::string& text, bool matchCase, bool wholeWords,
                   int nearest) {
    refine.SetTemplate(text);
    refine.SetMatchCase(matchCase);
    refine.SetWholeWordsOnly(wholeWords);
    refine.SetNearestLength(nearest);
  }

  // Runs ShowDialog; action runs inside the dialog's loop and must close it.
  static bool Run(TVYNRefine& refine, const std::function<void(TVYNRVEForm&)>& action,
                  QWidget* over = nullptr, int x = -1, int y = -1) {
    // Queued before ShowDialog blocks, the timer fires once the modal loop runs, when the dialog
    // is the active modal widget. It captures Run's parameters by reference, so it has to fire
    // before Run returns.
    QTimer::singleShot(0, [&] {
      auto* form = qobject_cast<TVYNRVEForm*>(QApplication::activeModalWidget());
      QVERIFY(form);
      action(*form);
      // Closes the form when the action returned early, for instance on a failed check; otherwise
      // the modal loop would never end.
      if (form->isVisible()) form->reject();
    });
    return refine.ShowDialog(over, x, y);
  }

  // Shows an active window on the named monitor ("right"), so that the
  // placement works on that monitor; nothing for "".
  static std::unique_ptr<QWidget> Activate(const QString& monitor) {
    // The name itself isn't looked at: each text that isn't empty leads to the second monitor. The
    // result is also null when the window doesn't become active in time.
    if (monitor.isEmpty()) return nullptr;
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    // The point 1500,500 lies within the second monitor, which spans 1024 to 2304 across and 100
    // to 1124 down.
    window->setGeometry(1500, 500, 100, 100);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
    return window;
  }

  TMessageBoxService previous_;
};

}  // namespace vyn

// Supplies main() with the application object that widgets need. The moc output is included below
// it because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(vyn::DialogTest)
#include "DialogTest.moc"
