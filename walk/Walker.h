// The walk itself: one root of a plan walked over a source, depth first, in
// walk order, every step handed to a visitor. A directory's entries come
// for each mask in turn, then its subdirectories; each entry that passes
// the plan, the ignore files and (when asked) the content check is a hit.
// Walker knows nothing of events or records; its visitor does.
#pragma once

#include <cstdint>
#include <string>

#include "walk/Plan.h"
#include "walk/Tree.h"

namespace vyn::walk {

// What the walk tells, and what it asks, as it goes; called on the walk's
// thread. Each call that may run its caller's code answers false when the
// walk must end at once (the caller is gone), and the walker then returns
// without calling anything more.
class Visitor {
 public:
  virtual ~Visitor() = default;
  // The count of calls and message pumps so far that ran the caller's
  // code, which may have changed files: the sources read again after one.
  virtual uint64_t Runs() const = 0;
  // Processes pending messages; false when the caller is gone.
  virtual bool Pump() = 0;
  // False once the caller is gone.
  virtual bool Alive() const = 0;
  // True when the walk should stop at its next stop test.
  virtual bool StopRequested() const = 0;
  // The date limits in force and whether the record needs an entry's
  // status, asked at every entry (the caller may change them as it goes).
  virtual DateLimits DateLimitsNow() const = 0;
  virtual bool RecordNeedsStatusNow() const = 0;

  // The walk entered the directory at path (ending in '/').
  virtual bool EnterDir(const std::string& path) = 0;
  // The walk looks at the entry name of the directory it is in, before any
  // filter.
  virtual bool Entry(const std::string& name) = 0;
  // A hit: the entry as the walk examined it, in node's directory; times
  // converts its times once; checked, the file as its content check opened
  // it, where one read it; member, the member of the archive entry that is
  // the hit, where the hit is one.
  virtual bool Found(Node& node, const TFileEntry& entry, LocalTimes& times, const Opened* checked,
                     const MemberHit* member = nullptr) = 0;
  // A directory or file that could not be read, a link loop; the walk goes on.
  virtual bool Error(const std::string& path, const std::string& message) = 0;
};

class Walker {
 public:
  Walker(const Plan& plan, DirSource& source, WalkThread& thread, Visitor& visitor)
      : plan_(plan), source_(source), thread_(thread), visitor_(visitor) {}

  // Walks the root at index (its place in the plan's roots); false when the
  // visitor ended the walk.
  bool Walk(const RootSpec& root, size_t index);

 private:
  struct Frame;
  bool Entries(Frame& frame);
  bool Visit(Node& node, size_t index);
  bool Matches(Node& node, size_t index, const TFileEntry& entry, Opened& opened);

  const Plan& plan_;
  DirSource& source_;
  WalkThread& thread_;
  Visitor& visitor_;
};

}  // namespace vyn::walk
