// What the window keeps of itself between runs, beside the file search's
// settings: a component stored as a form file (size and place, the
// splitter, the list's columns and sort, the two histories, searching as
// you type), and the reading of the window's form files with the one rule
// for a file that cannot be read.
#pragma once

#include <string>

#include "platform/Persistent.h"

namespace vyn {

// The window's own state. Qt's saved states are kept as base64 text; each
// history as its entries, most recent first, one per line.
class TVYNWindowState : public TComponent {
  VYN_CLASS(TVYNWindowState, TComponent);

 public:
  explicit TVYNWindowState(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "TVYNWindowState"; }

  bool asYouType = true;
  std::string geometry, splitter, columns;
  std::string templateHistory, folderHistory;

 private:
  static void Publish(TPublisher<TVYNWindowState>& p);
};

// How a form file read went.
enum class TVYNFormRead {
  kRead,        // read; refused names what a setter refused (a template)
  kMissing,     // there is no file
  kUnreadable,  // it exists but cannot be opened; fault says why
  kCorrupt,     // it is no form file of the component; fault says why
};

// Reads the form file at path (a regular file of at most kMaxFormFileBytes,
// opened without waiting on a FIFO) into component. What a setter refuses
// with a message (a template that does not compile) is no fault of the
// file: the read goes on, and refused receives the message.
TVYNFormRead ReadFormFile(const std::string& path, TComponent& component, std::string& fault, std::string& refused);
constexpr int64_t kMaxFormFileBytes = int64_t{16} << 20;

// Writes component as a text form file at path (written beside it and
// moved there whole, in a folder only the user may enter); false with the
// reason in fault when it cannot.
bool WriteFormFile(const std::string& path, const TComponent& component, std::string& fault);

// The template a file search form file at path holds as stored, whether
// or not it compiles; empty when there is none.
std::string StoredTemplate(const std::string& path);

// Moves a file that cannot be read out of the way, to path.corrupt, or
// path.corrupt.2 and on when that name is taken (a copy set aside before
// is never replaced); the new name, or empty when it could not be moved.
std::string SetAside(const std::string& path);
// The copies of one file set aside before the oldest is left in place.
constexpr int kMaxSetAsideCopies = 100;

}  // namespace vyn
