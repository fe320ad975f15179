// The file search's content check: the template compiled as the refine
// component runs it, each candidate file read once and answered by the
// engine's answer-only run. With more than one thread, a walk of its own
// runs ahead of the search's walk and threads check the files it meets, so
// that the answers are ready when the search reaches those files; an
// answer is used only when the search would have got the same one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/GrepWalk.h"
#include "engine/ContentMatch.h"

namespace vyn {
class TVYNRefine;
}

namespace vyn::grep {

// Files up to this size are read into a buffer, larger ones mapped.
inline constexpr int64_t kReadIntoBuffer = 1 << 20;

// What a search walks, as GrepFiles was handed it, for the walk ahead.
struct WalkPlan {
  std::vector<std::string> dirs;  // the parts of Dirs, before the slash rule
  std::vector<std::string> masks;
  bool recurse = true;
  Filters filters;
  TVYNQCheckDates checkDates;  // as they were when the content check began
};

// What decides a file's answer besides its bytes: the refine component's
// Template and options at the time of the check.
struct CheckKey {
  std::string templateText;
  bool matchCase = false;
  bool wholeWordsOnly = false;
  int32_t nearestLength = 0;
  bool operator==(const CheckKey&) const = default;
};

class Prefetcher;

// How many content answers, over the life of the process, were taken from
// the checks ahead of the walk rather than computed when the walk reached
// the file.
uint64_t AnswersTakenAhead();

class ContentCheck {
 public:
  // searchTemplate is the template handed to the search; a file can match
  // only while it compiles with refine. threads 0 picks one per processor.
  ContentCheck(TVYNRefine& refine, std::string searchTemplate, WalkPlan plan, int threads);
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

 private:
  CheckKey CurrentKey() const;
  // Compiles again when Template or MatchCase changed since the last check.
  void Compile(const CheckKey& key);

  TVYNRefine& refine_;
  std::string searchTemplate_;
  bool compiled_ = false;
  CheckKey compiledFor_;
  bool templateCompiles_ = false;
  std::shared_ptr<const scan::ContentProgram> program_;
  std::unique_ptr<Prefetcher> prefetch_;
  // What the checks ahead were last told to run.
  std::shared_ptr<const scan::ContentProgram> prefetchProgram_;
  CheckKey prefetchKey_;
  uint64_t lastHandlerRuns_ = 0;
  // The last check ran here, with the message pump.
  bool checkedHere_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace vyn::grep
