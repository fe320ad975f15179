// The Qt module as the command calls it: opened with dlopen, its builder
// call takes the template in the encoding given and hands back what the
// dialog confirmed; its window call runs until the window is closed.
#include <QtTest>

#include <QMainWindow>

#include <dlfcn.h>

#include "builder/VYNRVEFormUnit.h"
#include "module/QtModule.h"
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
  const qtmodule::Entry* entry_ = nullptr;
  QTemporaryDir config_;
};

}  // namespace vyn

QTEST_MAIN(vyn::QtModuleTest)
#include "QtModuleTest.moc"
