// The Qt module's entry table: the builder dialog and the search window run
// for the vynsearch command, each in a QApplication of its own (or the
// host's, when one exists).
#include <QApplication>

#include <cstdlib>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "gui/BuilderHost.h"
#include "gui/VYNSearchWindow.h"
#include "module/QtModule.h"

namespace vyn::qtmodule {
namespace {

// Qt ends the process when it finds no display; say so instead.
bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

constexpr const char* kNoDisplay =
    "no display to open the window on (set DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";

// The application object of a call: the host's when there is one (a test
// that calls the module), else one made here for the call.
class CallApplication {
 public:
  CallApplication() {
    if (QApplication::instance() == nullptr) own_ = std::make_unique<QApplication>(argc_, argv_);
    InstallQtHost();
  }

 private:
  // Qt keeps the references for the application's lifetime.
  static inline char name_[] = "vynsearch";
  static inline char* argv_[] = {name_, nullptr};
  static inline int argc_ = 1;
  std::unique_ptr<QApplication> own_;
};

CallResult RunBuilder(BuilderCall& call) {
  if (!HaveDisplay()) {
    call.error = kNoDisplay;
    return kFailed;
  }
  CallApplication app;
  TVYNRefine refine;
  refine.SetTextEncoding(call.encoding);
  refine.SetTemplate(call.templateText);
  refine.SetMatchCase(call.matchCase);
  refine.SetWholeWordsOnly(call.wholeWords);
  TVYNQDialogOptions dialog = refine.DlgBuilderOptions();
  if (call.tree) dialog.Exclude(vboSimpleInterface);
  refine.SetDlgBuilderOptions(dialog);
  FollowTreeEdits(refine);
  if (!refine.ShowDialog()) return kCancelled;
  call.resultTemplate = refine.Template();
  call.resultMatchCase = refine.MatchCase();
  call.resultWholeWords = refine.WholeWordsOnly();
  return kConfirmed;
}

CallResult RunGui(GuiCall& call) {
  if (!HaveDisplay()) {
    call.error = kNoDisplay;
    return kFailed;
  }
  CallApplication app;
  QApplication::setApplicationName(QStringLiteral("vynsearch"));
  QApplication::setDesktopFileName(QStringLiteral("vynsearch"));
  TVYNSearchWindow window(call.dirs, call.encodingGiven ? &call.encoding : nullptr);
  window.show();
  QApplication::exec();
  return kConfirmed;
}

constexpr Entry kEntry{kAbiVersion, RunBuilder, RunGui};

}  // namespace
}  // namespace vyn::qtmodule

extern "C" __attribute__((visibility("default"))) const vyn::qtmodule::Entry* vyn_qt_module_entry() {
  return &vyn::qtmodule::kEntry;
}
