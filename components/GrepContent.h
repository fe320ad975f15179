// The file search's content check: the template compiled as the refine
// component runs it, each candidate file read once and answered by the
// engine's answer-only run, or the answer taken from the checks ahead of
// the walk when they have the one the walk would get.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/GrepAhead.h"
#include "components/GrepWalk.h"
#include "engine/ContentMatch.h"

namespace vyn {
class TVYNRefine;
}

namespace vyn::grep {

class ContentCheck {
 public:
  // searchTemplate is the template handed to the search; a file can match
  // only while it compiles with refine. threads 0 picks one per processor;
  // with more than one, checks run ahead of the walk. listAhead also reads
  // directories ahead, which the caller may ask only when nothing that runs
  // during the search (handlers, the message pump) changes or reads the
  // walked tree.
  ContentCheck(TVYNRefine& refine, std::string searchTemplate, WalkPlan plan, int threads,
               bool listAhead);
  ~ContentCheck();
  ContentCheck(const ContentCheck&) = delete;
  ContentCheck& operator=(const ContentCheck&) = delete;

  // Whether refine's Template (with its options as they are now) matches
  // the bytes of the file at path, the entry the walk has just reached.
  // False with error set when the file cannot be read; a file that is not a
  // regular one is never opened and does not match. handlerRuns counts the
  // handlers and message pumps the walk has run so far: anything that ran
  // since the last check may have changed files.
  bool Matches(const std::string& path, const TFileEntry& entry, uint64_t handlerRuns,
               std::string& error);

  // With listAhead: the directory dir (ending in '/') as read ahead, or
  // null when the walk reads it itself.
  std::shared_ptr<const Listing> TakeListing(const std::string& dir);

 private:
  CheckKey CurrentKey() const;
  // Compiles again when Template, MatchCase or TextEncoding changed since the last check.
  void Compile(const CheckKey& key);

  TVYNRefine& refine_;
  std::string searchTemplate_;
  bool compiled_ = false;
  CheckKey compiledFor_;
  bool templateCompiles_ = false;
  std::shared_ptr<const scan::ContentProgram> program_;
  std::unique_ptr<Ahead> ahead_;
  // What the checks ahead were last told to run.
  std::shared_ptr<const scan::ContentProgram> aheadProgram_;
  CheckKey aheadKey_;
  uint64_t lastHandlerRuns_ = 0;
  // The last check ran here, with the message pump.
  bool checkedHere_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace vyn::grep
