// Message boxes through a replaceable service. The default service writes
// the text to standard error; a GUI host installs one that shows a dialog,
// and tests install a recorder.
#pragma once

#include <functional>
#include <string>

namespace vyn {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button sets, as bits.
enum TMsgDlgButton : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
  mbHelp = 1u << 7,
};

// The button the user chose, as a modal result.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

struct TMessageBoxRequest {
  std::string text;
  std::string title;
  TMsgDlgType type = TMsgDlgType::mtInformation;
  unsigned buttons = mbOK;
  // The window that owns the box, when there is one (a GUI host's widget).
  void* owner = nullptr;
};

using TMessageBoxService = std::function<int(const TMessageBoxRequest&)>;

// Shows a message box through the installed service and returns its result.
int MessageDlg(const TMessageBoxRequest& request);
// Installs a service; an empty one restores the default. Returns the old one.
TMessageBoxService SetMessageBoxService(TMessageBoxService service);

}  // namespace vyn
