// The system's application object and message boxes on Qt: the pump that
// long searches call, the wake-up that brings worker threads' synchronise
// requests to Qt's thread, and message boxes as QMessageBox.
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <mutex>

#include "builder/VYNRVEFormUnit.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"

namespace vyn {
namespace {

bool OnQtThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Qt's events, on Qt's thread only. A queued wake-up runs ProcessMessages,
// which pumps again; the guard keeps that from nesting.
void PumpQtEvents() {
  static thread_local bool pumping = false;
  if (pumping || !OnQtThread()) return;
  pumping = true;
  QCoreApplication::processEvents();
  pumping = false;
}

void WakeQtThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [] { Application().ProcessMessages(); }, Qt::QueuedConnection);
  }
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonMap {
  unsigned button;
  QMessageBox::StandardButton qt;
  int result;
};
// Each button of a set, as Qt shows it and as the box answers it.
constexpr ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbHelp, QMessageBox::Help, mrNone},
};

TMessageBoxService gPrevious;

int ShowQtMessageBox(const TMessageBoxRequest& request) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !OnQtThread()) {
    // No widgets here: the service that was there before, or standard error.
    if (gPrevious) return gPrevious(request);
    std::fprintf(stderr, "%s\n", request.text.c_str());
    return request.buttons & mbYes ? mrYes : request.buttons & mbOK ? mrOk : mrCancel;
  }
  QMessageBox::StandardButtons buttons;
  for (const ButtonMap& map : kButtons) {
    if (request.buttons & map.button) buttons |= map.qt;
  }
  if (!buttons) buttons = QMessageBox::Ok;
  QMessageBox box(IconOf(request.type), AnsiToQString(request.title), AnsiToQString(request.text),
                  buttons, static_cast<QWidget*>(request.owner));
  const int clicked = box.exec();
  for (const ButtonMap& map : kButtons) {
    if (clicked == map.qt) return map.result;
  }
  return mrCancel;  // closed without a button
}

}  // namespace

// Defined with the dialog's opening sequence.
void InstallShowDialogHook();

void InstallQtHost() {
  // The queued wake-up runs on Qt's thread, so that thread must be the one
  // that serves synchronise requests.
  if (OnQtThread()) Application().SetMainThread();
  static std::once_flag once;
  std::call_once(once, [] {
    Application().SetPump(PumpQtEvents);
    Application().SetWakeHook(WakeQtThread);
    gPrevious = SetMessageBoxService(ShowQtMessageBox);
    InstallShowDialogHook();
  });
}

namespace {
// A program that loads the library gets all of it.
[[maybe_unused]] const bool kInstalledOnLoad = (InstallQtHost(), true);
}  // namespace

}  // namespace vyn
