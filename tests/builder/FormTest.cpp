// The builder form: its controls and captions, the text interface with the
// rebuild timer, the syntax check, the enabling of Evaluate, the reset, the
// text handed back and the keys that close the dialog.
#include <QtTest>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "builder/VYNRVEFormUnit.h"
#include "platform/MessageBox.h"
#include "resources/VYNSearchConsts.h"
#include "tests/builder/TreeNotation.h"

namespace vyn {

class FormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    previous_ = SetMessageBoxService([this](const TMessageBoxRequest& request) {
      boxes_.push_back(request);
      return static_cast<int>(mrOk);
    });
  }
  void cleanupTestCase() { SetMessageBoxService(previous_); }

  void init() {
    form_ = std::make_unique<TVYNRVEForm>();
    reported_.clear();
    boxes_.clear();
    form_->SetOnChangeSearchString(TOnVYNRVEChange(
        [this](TObject*, const std::string& text) { reported_.push_back(text); }));
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void controlsCarryTheirNames() {
    const char* names[] = {
        "PageControl", "VESheet",     "OptionsPage",    "Panel",       "VETree",
        "TreeImageList", "OperatorMenu", "AND1",        "OR1",         "NEAR1",
        "UpdateTimer", "BottomPanel", "Pages",          "Label1",      "WordEdit",
        "AddButton",   "NOTCheckBox", "ANDRadio",       "ORRadio",     "NEARRadio",
        "AddOperatorBtn", "DelBtn",   "GroupBtn",       "UngroupBtn",  "SearchMemo",
        "OpenBBtn",    "CloseBBtn",   "AsteriskButton", "QuestButton", "NearBtn",
        "NotBtn",      "OrBtn",       "AndBtn",         "EvaluateButton", "CancelButton",
        "OKButton",    "MCCheck",     "WWCheck",        "HelpButton",  "SimplePage",
        "ExtPage",
    };
    for (const char* name : names) {
      QVERIFY2(form_->findChild<QObject*>(QString::fromLatin1(name)), name);
    }
    QCOMPARE(form_->TreeImageList->Count(), 5);
    QCOMPARE(ActionTag(form_->AND1), 1);
    QCOMPARE(ActionTag(form_->OR1), 0);
    QCOMPARE(ActionTag(form_->NEAR1), 2);
  }

  void captions_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::newRow("form") << "VYNRVEForm" << "Visual Search Builder";
    QTest::newRow("first tab") << "VESheet" << "Visual Editor";
    QTest::newRow("options tab") << "OptionsPage" << "&Options";
    QTest::newRow("evaluate") << "EvaluateButton" << "&Evaluate";
    QTest::newRow("cancel") << "CancelButton" << "Cancel";
    QTest::newRow("ok") << "OKButton" << "OK";
    QTest::newRow("help") << "HelpButton" << "&Help";
    QTest::newRow("match case") << "MCCheck" << "Match &Case";
    QTest::newRow("whole words") << "WWCheck" << "&Whole Words";
  }
  void captions() {
    QFETCH(QString, control);
    QFETCH(QString, caption);
    QCOMPARE(Caption(control), caption);
  }

  // A translated string table reaches every caption of a new form and the
  // texts of new tree nodes.
  void translatedStrings() {
    struct Restore {
      ~Restore() { RestoreDefaultStrings(); }
    } restore;
    InstallStringTable({
        {"_VYNQ_RVEFormCaption", "Suchausdruck"},
        {"_VYNQ_RVEFormVESheetCaption", "Editor"},
        {"_VYNQ_RVEFormOptionsPageCaption", "&Optionen"},
        {"_VYNQ_RVEFormEvaluateButtonCaption", "&Pr\xFC""fen"},
        {"_VYNQ_RVEFormHELPButtonCaption", "&Hilfe"},
        {"_VYNQ_RVEFormCancelButtonCaption", "Abbrechen"},
        {"_VYNQ_RVEFormOKButtonCaption", "Gut"},
        {"_VYNQ_MatchCaseCheckBoxCaption", "&Gro\xDF/klein"},
        {"_VYNQ_MathWholeCheckBoxCaption", "&Ganze W\xF6rter"},
        {"_VYNQ_OPERATOR_S", "Operator:"},
        {"_VYNQ_GROUP_S", "Gruppe"},
    });
    TVYNRVEForm form;
    RestoreDefaultStrings();
    const std::pair<const char*, const char*> captions[] = {
        {"VYNRVEForm", "Suchausdruck"},       {"VESheet", "Editor"},
        {"OptionsPage", "&Optionen"},         {"EvaluateButton", "&Pr\xFC""fen"},
        {"HelpButton", "&Hilfe"},             {"CancelButton", "Abbrechen"},
        {"OKButton", "Gut"},                  {"MCCheck", "&Gro\xDF/klein"},
        {"WWCheck", "&Ganze W\xF6rter"},
    };
    for (const auto& [control, caption] : captions) {
      QCOMPARE(Caption(form, QString::fromLatin1(control)), AnsiToQString(caption));
    }
    InstallStringTable({{"_VYNQ_OPERATOR_S", "Operator:"}, {"_VYNQ_GROUP_S", "Gruppe"}});
    form.SetSimpleInterface(false);
    form.SetSearchString("a OR b");
    form.VETree->TopItem(0)->Item(0)->setSelected(true);
    form.VETree->TopItem(0)->Item(1)->setSelected(true);
    form.GroupBtnClick();
    RestoreDefaultStrings();
    QCOMPARE(AnsiToQString(test::TreeNotation(form).Dump()),
             QString("OR<Operator: OR>(G<Gruppe>(a, b))"));
  }

  void startsInTheTextInterface() {
    QVERIFY(form_->SimpleInterface());
    QVERIFY(!form_->UpdateTimer->isActive());
    QCOMPARE(form_->UpdateTimer->interval(), 100);
    QVERIFY(form_->HelpButton->isHidden());
    QVERIFY(form_->OKButton->isDefault());
    QCOMPARE(form_->Pages->ActivePage(), QString("SimplePage"));
    QCOMPARE(form_->PageControl->currentWidget(), form_->VESheet);
    for (QRadioButton* radio : {form_->ANDRadio, form_->ORRadio, form_->NEARRadio}) {
      QVERIFY(!radio->isChecked());
    }
  }

  // The text buttons append at the end, wherever the caret was, and leave
  // the caret after the text.
  void textButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("after");
    QTest::newRow("and") << "AndBtn" << "alpha" << 5 << "alpha AND ";
    QTest::newRow("or") << "OrBtn" << "" << 0 << " OR ";
    QTest::newRow("not") << "NotBtn" << "a" << 1 << "a NOT ";
    QTest::newRow("near") << "NearBtn" << "a" << 0 << "a NEAR ";
    QTest::newRow("open bracket, caret inside") << "OpenBBtn" << "a b" << 1 << "a b(";
    QTest::newRow("close bracket") << "CloseBBtn" << "(a" << 0 << "(a)";
    QTest::newRow("asterisk") << "AsteriskButton" << "rep" << 3 << "rep*";
    QTest::newRow("question mark") << "QuestButton" << "te" << 1 << "te?";
  }
  void textButtons() {
    QFETCH(QString, button);
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, after);
    form_->SearchMemo->SetText(QStringToAnsi(before));
    form_->SearchMemo->SetSelStart(caret);
    form_->WordEdit->setFocus();
    reported_.clear();
    QTest::mouseClick(form_->findChild<TVYNBitBtn*>(button), Qt::LeftButton);
    QCOMPARE(AnsiToQString(form_->SearchMemo->Text()), after);
    QCOMPARE(form_->SearchMemo->SelStart(), after.size());
    QCOMPARE(form_->SearchMemo->SelLength(), 0);
    QVERIFY(form_->SearchMemo->hasFocus());
    // The memo's change and the button both report the text.
    QCOMPARE(reported_, std::vector<std::string>(2, QStringToAnsi(after)));
    QTest::keyClicks(form_->SearchMemo, QStringLiteral("x"));
    QCOMPARE(AnsiToQString(form_->SearchMemo->Text()), after + "x");
  }

  // A burst of keystrokes reports every change and rebuilds the tree once.
  void typingRebuildsOnce() {
    QSignalSpy rebuilds(form_->UpdateTimer, &QTimer::timeout);
    form_->SearchMemo->setFocus();
    QTest::keyClicks(form_->SearchMemo, QStringLiteral("cat OR dog"));
    QCOMPARE(reported_.size(), size_t{10});
    QCOMPARE(reported_.back(), std::string("cat OR dog"));
    QVERIFY(form_->UpdateTimer->isActive());
    QCOMPARE(Dump(), QString());
    QTRY_COMPARE(rebuilds.count(), 1);
    QCOMPARE(Dump(), QString("OR(cat, dog)"));
    QVERIFY(!form_->UpdateTimer->isActive());
    QTest::qWait(300);
    QCOMPARE(rebuilds.count(), 1);
  }

  // Each keystroke restarts the delay: typing slower than the delay in all
  // but no gap rebuilds nothing until the typing stops.
  void eachChangeRestartsTheDelay() {
    QSignalSpy rebuilds(form_->UpdateTimer, &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    qint64 lastKey = 0;
    qint64 longestGap = 0;
    for (char key : std::string("abcdefg")) {
      QTest::keyClick(form_->SearchMemo, key);
      longestGap = std::max(longestGap, clock.elapsed() - lastKey);
      lastKey = clock.elapsed();
      QTest::qWait(40);
    }
    longestGap = std::max(longestGap, clock.elapsed() - lastKey);
    if (longestGap >= 90) QSKIP("the machine is too slow to keep the gaps below the delay");
    QCOMPARE(rebuilds.count(), 0);
    QTRY_COMPARE(rebuilds.count(), 1);
    QCOMPARE(Dump(), QString("abcdefg"));
  }

  void evaluateFollowsTheMemo_data() {
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("emptied") << true << "a" << "" << false;
    QTest::newRow("filled") << true << "" << "a" << true;
    QTest::newRow("hidden, emptied") << false << "a" << "" << true;
    QTest::newRow("hidden, filled") << false << "" << "a" << false;
  }
  void evaluateFollowsTheMemo() {
    QFETCH(bool, shown);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, enabled);
    form_->SearchMemo->SetText(QStringToAnsi(before));
    form_->EvaluateButton->setVisible(shown);
    form_->SearchMemo->SetText(QStringToAnsi(after));
    QCOMPARE(form_->EvaluateButton->isEnabled(), enabled);
  }

  // Evaluate checks the syntax of the text OK would hand back and says so
  // in a box owned by the form, without a title.
  void evaluate_data() {
    QTest::addColumn<bool>("simple");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("correct");
    QTest::newRow("two words joined") << true << "a AND b" << "" << true;
    QTest::newRow("unclosed bracket") << true << "(a OR b" << "" << false;
    QTest::newRow("options play no part") << true << "a and B" << "" << true;
    QTest::newRow("tree interface, memo text") << false << "a AND" << "" << false;
    QTest::newRow("tree interface, edited tree") << false << "a AND b" << "c d" << true;
  }
  void evaluate() {
    QFETCH(bool, simple);
    QFETCH(QString, memo);
    QFETCH(QString, word);
    QFETCH(bool, correct);
    form_->SetSimpleInterface(simple);
    form_->MCCheck->setChecked(true);
    form_->SetSearchString(QStringToAnsi(memo));
    if (!word.isEmpty()) {
      form_->WordEdit->setText(word);
      form_->AddButtonClick();
    }
    QTest::mouseClick(form_->EvaluateButton, Qt::LeftButton);
    QCOMPARE(boxes_.size(), size_t{1});
    const TMessageBoxRequest& box = boxes_.front();
    QCOMPARE(box.text, correct ? std::string("Expression syntax is correct!")
                               : std::string("Syntax error! Please check expression and fix "
                                             "syntax error."));
    QVERIFY(box.title.empty());
    QCOMPARE(box.type, correct ? TMsgDlgType::mtInformation : TMsgDlgType::mtError);
    QCOMPARE(box.buttons, unsigned(mbOK));
    QCOMPARE(box.owner, static_cast<void*>(form_.get()));
  }

  // Every control a user can reach, on both pages and in both
  // interfaces, has a name a screen reader says; the icon buttons' are
  // their tool tips.
  void everyControlHasAnAccessibleName() {
    QStringList unnamed;
    for (QWidget* control : form_->findChildren<QWidget*>()) {
      if (control->focusPolicy() == Qt::NoFocus || control->objectName().startsWith("qt_")) continue;
      if (control->accessibleName().isEmpty()) {
        unnamed << QString("%1 %2").arg(control->metaObject()->className(), control->objectName());
      }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    QCOMPARE(form_->AddButton->accessibleName(), form_->AddButton->toolTip());
    QCOMPARE(form_->OpenBBtn->accessibleName(), QString("Opening bracket"));
    // The captions stay as they are.
    QCOMPARE(form_->OpenBBtn->text(), QString("("));
  }

  void updateOnShowResets() {
    form_->SetSearchString("a OR b");
    form_->WordEdit->setText(QStringLiteral("x"));
    form_->SetSimpleInterface(false);
    form_->UpdateOnShow();
    QCOMPARE(form_->Pages->ActivePage(), QString("ExtPage"));
    QVERIFY(form_->WordEdit->text().isEmpty());
    QVERIFY(form_->SearchMemo->Text().empty());
    QCOMPARE(form_->VETree->TopCount(), 0);
    QVERIFY(!form_->AddButton->isEnabled());
    QVERIFY(!form_->DelBtn->isEnabled());
    form_->SetSimpleInterface(true);
    form_->UpdateOnShow();
    QCOMPARE(form_->Pages->ActivePage(), QString("SimplePage"));
  }

  // What OK hands back: the memo text, or the tree's text once the tree was
  // edited in the tree interface (until the memo changes again).
  void resultTemplate_data() {
    QTest::addColumn<bool>("simple");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("memoAfter");
    QTest::addColumn<QString>("result");
    QTest::newRow("text interface") << true << "" << "" << "a OR b";
    QTest::newRow("text interface, tree edited") << true << "c" << "" << "a OR b";
    QTest::newRow("tree interface") << false << "" << "" << "a OR b";
    QTest::newRow("tree interface, tree edited") << false << "c" << "" << "(a OR b) AND c";
    QTest::newRow("edited, then new memo text") << false << "c" << "x" << "x";
  }
  void resultTemplate() {
    QFETCH(bool, simple);
    QFETCH(QString, word);
    QFETCH(QString, memoAfter);
    QFETCH(QString, result);
    form_->SetSimpleInterface(simple);
    form_->SetSearchString("a OR b");
    if (!word.isEmpty()) {
      form_->WordEdit->setText(word);
      QTest::keyClick(form_->WordEdit, Qt::Key_Return);
    }
    if (!memoAfter.isEmpty()) form_->SearchMemo->SetText(QStringToAnsi(memoAfter));
    QTest::mouseClick(form_->OKButton, Qt::LeftButton);
    QCOMPARE(form_->result(), static_cast<int>(mrOk));
    QCOMPARE(AnsiToQString(form_->ResultTemplate()), result);
  }

  void evaluateFollowsTheTreeOnceEdited() {
    form_->SetSimpleInterface(false);
    form_->SearchMemo->SetText("");
    QVERIFY(!form_->EvaluateButton->isEnabled());
    form_->WordEdit->setText(QStringLiteral("c"));
    QTest::keyClick(form_->WordEdit, Qt::Key_Return);
    QVERIFY(form_->EvaluateButton->isEnabled());
  }

  void closingKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("cancelShown");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("memo");
    QTest::newRow("enter is OK") << int(Qt::Key_Return) << 0 << true << int(mrOk) << "a";
    QTest::newRow("escape is Cancel") << int(Qt::Key_Escape) << 0 << true << int(mrCancel) << "a";
    QTest::newRow("escape without Cancel is OK") << int(Qt::Key_Escape) << 0 << false
                                                 << int(mrOk) << "a";
    QTest::newRow("ctrl+enter breaks the line") << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                                << true << 0 << "a\n";
  }
  void closingKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, cancelShown);
    QFETCH(int, result);
    QFETCH(QString, memo);
    form_->CancelButton->setVisible(cancelShown);
    form_->SearchMemo->SetText("a");
    form_->SearchMemo->SetSelStart(1);
    form_->SearchMemo->setFocus();
    QTest::keyClick(form_->SearchMemo, static_cast<Qt::Key>(key),
                    static_cast<Qt::KeyboardModifiers>(modifiers));
    QCOMPARE(form_->result(), result);
    QCOMPARE(form_->isVisible(), result == 0);
    QCOMPARE(AnsiToQString(form_->SearchMemo->Text()), memo);
  }

  void closeBoxCancels() {
    form_->close();
    QCOMPARE(form_->result(), static_cast<int>(mrCancel));
  }

 private:
  QString Caption(const QString& control) const { return Caption(*form_, control); }
  static QString Caption(const TVYNRVEForm& form, const QString& control) {
    if (control == "VYNRVEForm") return form.windowTitle();
    if (control == "VESheet" || control == "OptionsPage") {
      return form.PageControl->tabText(
          form.PageControl->indexOf(form.findChild<QWidget*>(control)));
    }
    if (auto* button = form.findChild<QAbstractButton*>(control)) return button->text();
    return QString();
  }
  QString Dump() const { return AnsiToQString(test::TreeNotation(*form_).Dump()); }

  std::unique_ptr<TVYNRVEForm> form_;
  std::vector<std::string> reported_;
  std::vector<TMessageBoxRequest> boxes_;
  TMessageBoxService previous_;
};

}  // namespace vyn

QTEST_MAIN(vyn::FormTest)
#include "FormTest.moc"
