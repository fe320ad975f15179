// Work done ahead of the file search's walk on other threads: content
// checks of the files the walk will reach and, when the caller allows it,
// listings of the directories it will enter. The walk takes the results as
// it gets there, and only those it would have got itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/GrepWalk.h"
#include "engine/ContentMatch.h"

namespace vyn::grep {

// What a search walks, as GrepFiles was handed it, for the work ahead.
struct WalkPlan {
  std::vector<std::string> dirs;  // the parts of Dirs, before the slash rule
  std::vector<std::string> masks;
  bool recurse = true;
  Filters filters;
  TVYNQCheckDates checkDates;  // as they were when the search began
};

// What decides a file's answer besides its bytes: the refine component's
// Template and options at the time of the check.
struct CheckKey {
  std::string templateText;
  bool matchCase = false;
  bool wholeWordsOnly = false;
  int32_t nearestLength = 0;
  TVYNQTextEncoding textEncoding = teCodePage;
  bool operator==(const CheckKey&) const = default;
};

// A directory read ahead of the walk, as the walk would read it: for each
// mask the entries the enumeration gave and the answer that ended them,
// then the subdirectories and the error that ended their scan.
struct Listing {
  std::vector<std::vector<TFileEntry>> entries;  // per mask, in mask order
  std::vector<int> answers;                      // per mask: kNoMoreFiles or an errno
  std::vector<SubdirScan::Subdir> subdirs;
  int subdirError = 0;
};

// How many content answers, over the life of the process, were taken from
// the checks ahead of the walk rather than computed when the walk reached
// the file.
uint64_t AnswersTakenAhead();

class Ahead {
 public:
  enum class Outcome { kUnknown, kMatch, kNoMatch };

  // Starts checkers threads. Without listAhead a walk of its own runs
  // ahead in the search's order, and answers are trusted only as long as no
  // change of their files was notified; with it, directories are listed
  // ahead as well, which the caller asks only when nothing that runs during
  // the search changes or reads the walked tree.
  Ahead(WalkPlan plan, int checkers, bool listAhead);
  // Stops and joins every thread; checks under way are abandoned.
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // What the checks from now on run.
  void SetProgram(std::shared_ptr<const scan::ContentProgram> program, const CheckKey& key);

  // The answer computed ahead for the file the walk has reached at path
  // (entry is what the walk's enumeration, or the listing it took, gave),
  // when it is the answer the walk would get now; kUnknown otherwise, and
  // the walk checks the file itself. handlersRan tells whether anything
  // that may change files (a handler, the message pump) ran since the
  // last call.
  Outcome Take(const std::string& path, const TFileEntry& entry, const CheckKey& key, bool handlersRan);

  // With listAhead: the directory dir (ending in '/') as listed ahead, or
  // null when the walk reads it itself.
  std::shared_ptr<const Listing> TakeListing(const std::string& dir);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vyn::grep
