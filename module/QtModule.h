// The Qt module: the builder dialog and the search window as the vynsearch
// command reaches them. The command links no Qt; it opens this module
// (vynsearch-qt.so) only for `builder` and `gui` and calls it through the
// table below. Nothing here includes a Qt header.
#pragma once

#include <string>
#include <vector>

#include "components/VYNSearchBase.h"

namespace vyn::qtmodule {

// Raised whenever the calls or their records change, so that a command never
// runs a module built from other sources.
constexpr int kAbiVersion = 1;

// The module's file name, and where it lies relative to the directory of the
// command, in the build tree as in an installed tree.
inline constexpr const char* kModuleFileName = "vynsearch-qt.so";

// The builder dialog on a template; on OK the edited values come back.
struct BuilderCall {
  std::string templateText;
  bool matchCase = false;
  bool wholeWords = false;
  bool tree = false;  // open the tree interface instead of the text one
  TVYNQTextEncoding encoding = teCodePage;
  // Filled when the call answers kConfirmed.
  std::string resultTemplate;
  bool resultMatchCase = false;
  bool resultWholeWords = false;
  // Filled when the call answers kFailed.
  std::string error;
};

// The search window, on these directories when any are given.
struct GuiCall {
  std::vector<std::string> dirs;
  // True when the command line chose the encoding; else the window's own
  // setting holds (UTF-8 unless the user stored another).
  bool encodingGiven = false;
  TVYNQTextEncoding encoding = teUTF8;
  std::string error;
};

// What a call answers; the command maps it to its exit status.
enum CallResult : int { kConfirmed = 0, kCancelled = 1, kFailed = 2 };

struct Entry {
  int abiVersion;
  CallResult (*runBuilder)(BuilderCall& call);
  CallResult (*runGui)(GuiCall& call);
};

}  // namespace vyn::qtmodule

// The one symbol the module exports.
extern "C" const vyn::qtmodule::Entry* vyn_qt_module_entry();
