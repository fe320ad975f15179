// The Qt module as the command calls it: opened with dlopen, its builder
// call takes the template in the encoding given and hands back what the
// dialog confirmed; its window call runs until the window is closed.
#include <QtTest>

#include <QMainWindow>

#include <dlfcn.h>

#include "builder/VYNRVEFormUnit.h"
#include "module/QtModule.h"
#include "tests/gui/TreeEdits.h"
#include "tests/support/TypeText.h"

namespace vyn {

class QtModuleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    void* module = dlopen(VYN_QT_MODULE, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(module, dlerror());
    using EntryFunction = const qtmodule::Entry* (*)();
    auto entry = reinterpret_cast<EntryFunction>(dlsym(module, "vyn_qt_module_entry"));
    QVERIFY(entry);
    entry_ = entry();
    QCOMPARE(entry_->abiVersion, qtmodule::kAbiVersion);
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  }

  void builderInUtf8() {
    qtmodule::BuilderCall call;
    call.templateText = "caf\xC3\xA9 OR na\xC3\xAFve";
    call.wholeWords = true;
    call.encoding = teUTF8;
    QString shown;
    QTimer::singleShot(0, this, [&] {
      auto* form = qobject_cast<TVYNRVEForm*>(QApplication::activeModalWidget());
      QVERIFY(form);
      shown = form->SearchMemo->toPlainText();
      test::TypeText(form->SearchMemo, QString::fromUtf8(" OR 日本語"));
      form->OKButton->click();
    });
    QCOMPARE(entry_->runBuilder(call), qtmodule::kConfirmed);
    QCOMPARE(shown, QString::fromUtf8("café OR naïve"));
    QCOMPARE(call.resultTemplate, std::string("caf\xC3\xA9 OR na\xC3\xAFve OR \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));
    QVERIFY(call.resultWholeWords);
    QVERIFY(!call.resultMatchCase);
  }

  // A tree edit in either interface reaches the memo, and OK prints what
  // both show.
  void builderKeepsTreeEdits_data() {
    QTest::addColumn<bool>("tree");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("result");
    for (const bool tree : {false, true}) {
      for (const test::TreeEdit& row : test::kTreeEdits) {
        QTest::addRow("%s, %s", tree ? "tree interface" : "text interface", row.edit)
            << tree << QString(row.edit) << QString(row.result);
      }
    }
  }
  void builderKeepsTreeEdits() {
    QFETCH(bool, tree);
    QFETCH(QString, edit);
    QFETCH(QString, result);
    qtmodule::BuilderCall call;
    call.templateText = test::kTreeEditsTemplate;
    call.tree = tree;
    QString memo;
    test::EditNextDialog(this, edit, memo);
    QCOMPARE(entry_->runBuilder(call), qtmodule::kConfirmed);
    QCOMPARE(memo, result);
    QCOMPARE(QString::fromStdString(call.resultTemplate), result);
  }

  // `builder --tree` from the keyboard: the focus starts in the word
  // field, where Enter adds the word rather than pressing OK; the tree's
  // menu offers the kind of a new operator with the command.
  void builderTreeFromTheKeyboard() {
    qtmodule::BuilderCall call;
    call.tree = true;
    QString failure = QStringLiteral("the dialog did not open");
    QTimer::singleShot(0, this, [&] {
      auto* form = qobject_cast<TVYNRVEForm*>(QApplication::activeModalWidget());
      if (!form) return;
      failure = KeyboardTree(*form);
      form->OKButton->click();
    });
    QCOMPARE(entry_->runBuilder(call), qtmodule::kConfirmed);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(QString::fromStdString(call.resultTemplate), QString("memo OR letter"));
  }

  void builderCancelled() {
    qtmodule::BuilderCall call;
    call.templateText = "a";
    QTimer::singleShot(0, this, [] { QApplication::activeModalWidget()->close(); });
    QCOMPARE(entry_->runBuilder(call), qtmodule::kCancelled);
  }

  void windowRunsUntilClosed() {
    qtmodule::GuiCall call;
    call.dirs = {"/tmp"};
    QString title;
    QTimer::singleShot(0, this, [&] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(window) && window->isVisible()) {
          title = window->windowTitle();
          window->close();
        }
      }
    });
    QCOMPARE(entry_->runGui(call), qtmodule::kConfirmed);
    QVERIFY2(title.startsWith("vynsearch"), qPrintable(title));
  }

 private:
  // Builds memo OR letter in form's tree from the keyboard; what went
  // wrong, or nothing.
  static QString KeyboardTree(TVYNRVEForm& form) {
    if (!QTest::qWaitForWindowActive(&form)) return "the dialog is not active";
    if (QApplication::focusWidget() != form.WordEdit) {
      return "the focus starts on " +
             (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "nothing");
    }
    for (const char* word : {"memo", "letter"}) {
      // The field keeps the word added, as the dialog has it.
      form.WordEdit->selectAll();
      QTest::keyClicks(form.WordEdit, QString::fromLatin1(word));
      QTest::keyClick(form.WordEdit, Qt::Key_Return);
      if (!form.isVisible()) return "Enter in the word field closed the dialog";
    }
    if (form.VETree->TopCount() != 2) return "the words are not in the tree";
    form.VETree->setFocus();
    form.VETree->setCurrentItem(form.VETree->TopItem(0));
    form.VETree->TopItem(1)->setSelected(true);
    QTest::keyClick(form.VETree, Qt::Key_Menu);
    if (!QTest::qWaitFor([&] { return form.TreeKeyMenu->isVisible(); })) return "no menu";
    QTest::keyClick(form.TreeKeyMenu, Qt::Key_O);  // Add &operator
    auto* kinds = form.TreeKeyMenu->findChild<QAction*>(QStringLiteral("OperatorItem"))->menu();
    if (!QTest::qWaitFor([&] { return kinds->isVisible(); })) return "no kinds";
    QTest::keyClick(kinds, Qt::Key_O);  // &OR
    if (!QTest::qWaitFor([&] { return !form.TreeKeyMenu->isVisible(); })) return "the menu stays";
    return QString();
  }

  const qtmodule::Entry* entry_ = nullptr;
  QTemporaryDir config_;
};

}  // namespace vyn

QTEST_MAIN(vyn::QtModuleTest)
#include "QtModuleTest.moc"
