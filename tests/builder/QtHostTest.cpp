// The system's application object and message boxes on Qt: the pump, the
// wake-up of Qt's thread for worker threads' synchronise requests, and
// message boxes shown as QMessageBox.
#include <QtTest>

#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <thread>

#include "builder/VYNRVEFormUnit.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"

namespace vyn {

// Checks that the system's own application object and message boxes work on top of Qt.
// initTestCase installs the Qt host once, and the tests after it rely on that. One test pumps
// events by hand, one lets a worker thread hand a call to Qt's thread, and the data-driven one
// opens real message boxes and answers them from a timer.
class QtHostTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { InstallQtHost(); }

  void processMessagesPumpsQtEvents() {
    bool ran = false;
    // A zero timer fires only when events are processed, and nothing but ProcessMessages does that
    // before the check.
    QTimer::singleShot(0, this, [&] { ran = true; });
    Application().ProcessMessages();
    QVERIFY(ran);
  }

  // A worker's request runs on Qt's thread while Qt's event loop runs,
  // with no one calling ProcessMessages.
  void synchronizeWakesQtsThread() {
    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;
    std::thread worker([&] {
      // Synchronize returns once the call has run on the other thread, so done is set after ranOn
      // has been written.
      Application().Synchronize([&] { ranOn = QThread::currentThread(); });
      done = true;
    });
    // The waiting macro runs Qt's event loop, which the request needs. Joining the worker first
    // would block the very thread it waits for, and neither could go on.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
    worker.join();
    QCOMPARE(ranOn, qApp->thread());
  }

  void messageBoxes_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("press");
    QTest::addColumn<int>("result");
    QTest::newRow("information") << int(TMsgDlgType::mtInformation) << unsigned(mbOK)
                                 << int(QMessageBox::Information) << int(QMessageBox::Ok)
                                 << int(mrOk);
    QTest::newRow("error") << int(TMsgDlgType::mtError) << unsigned(mbOK)
                           << int(QMessageBox::Critical) << int(QMessageBox::Ok) << int(mrOk);
    // Pressing No shows that the answer is the pressed button translated back to an mr value, not
    // a fixed one.
    QTest::newRow("warning, no") << int(TMsgDlgType::mtWarning) << unsigned(mbYes | mbNo)
                                 << int(QMessageBox::Warning) << int(QMessageBox::No)
                                 << int(mrNo);
    QTest::newRow("confirmation, cancel")
        << int(TMsgDlgType::mtConfirmation) << unsigned(mbOK | mbCancel)
        << int(QMessageBox::Question) << int(QMessageBox::Cancel) << int(mrCancel);
  }
  void messageBoxes() {
    QFETCH(int, type);
    QFETCH(unsigned, buttons);
    QFETCH(int, icon);
    QFETCH(int, press);
    QFETCH(int, result);
    QWidget owner;
    bool shown = false;
    int shownIcon = -1;
    QMessageBox::StandardButtons offered;
    QString text;
    QString title;
    // MessageDlg blocks until the box is closed, so the inspection is scheduled beforehand and
    // runs inside the box's own event loop.
    QTimer::singleShot(0, this, [&] {
      QMessageBox* box = nullptr;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && qobject_cast<QMessageBox*>(window)) {
          box = static_cast<QMessageBox*>(window);
        }
      }
      if (!box) return;
      shown = true;
      shownIcon = box->icon();
      offered = box->standardButtons();
      text = box->text();
      title = box->windowTitle();
      // The click closes the box and lets MessageDlg return, so everything to be compared is
      // copied out before it.
      box->button(static_cast<QMessageBox::StandardButton>(press))->click();
    });
    TMessageBoxRequest request;
    // The request holds 8-bit text, and the box must show the accented letter as the matching
    // Unicode character.
    request.text = "Caf\xE9 is closed";
    request.type = static_cast<TMsgDlgType>(type);
    request.buttons = buttons;
    request.owner = &owner;
    const int answer = MessageDlg(request);
    QVERIFY(shown);
    QCOMPARE(shownIcon, icon);
    QCOMPARE(text, QString::fromUtf8("Caf\u00E9 is closed"));
    QVERIFY(title.isEmpty());
    QCOMPARE(answer, result);
    // The expected set is put together from the request's flags and compared as a whole, so a
    // button too many fails as well as a missing one.
    QMessageBox::StandardButtons expected;
    if (buttons & mbOK) expected |= QMessageBox::Ok;
    if (buttons & mbCancel) expected |= QMessageBox::Cancel;
    if (buttons & mbYes) expected |= QMessageBox::Yes;
    if (buttons & mbNo) expected |= QMessageBox::No;
    QCOMPARE(offered, expected);
  }
};

}  // namespace vyn

QTEST_MAIN(vyn::QtHostTest)
#include "QtHostTest.moc"
