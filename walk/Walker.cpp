// The walk in walk order: directories depth first without recursion, so
// that depth costs memory, not stack; entries per mask; hits handed on.
#include "walk/Walker.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace vyn::walk {
namespace {

// A subdirectory that went between its parent's listing and its own is no
// error, as a file that went is none; a listed directory that is missing is one.
bool Vanished(const Node& node, int error) { return error == ENOENT && node.parent != nullptr; }

}  // namespace

// A directory on the walk's path.
struct Walker::Frame {
  NodePtr node;
  bool ended = false;       // no further entries or subdirectories
  bool afterChild = false;  // a subdirectory was visited since the last stop test
  bool reported = false;    // its listing error was reported
};

bool Walker::Walk(const RootSpec& root, size_t index) {
  std::vector<Frame> frames;
  frames.push_back({source_.Root(root, index, visitor_.Runs())});
  if (!Entries(frames.back())) return false;
  while (!frames.empty()) {
    Frame& frame = frames.back();
    Node& node = *frame.node;
    if (frame.afterChild && !frame.ended && visitor_.StopRequested()) frame.ended = true;
    int error = 0;
    NodePtr sub;
    try {
      if (!frame.ended) sub = source_.NextSubdir(node, visitor_.Runs(), error);
    } catch (const std::exception&) {
      error = ENOMEM;  // the rest of its subdirectories are not walked
      frame.ended = true;
    }
    if (sub == nullptr) {
      if (error != 0 && !frame.reported && !Vanished(node, error)) {
        frame.reported = true;
        if (!visitor_.Error(node.path, DirErrorMessage(error))) return false;
      }
      source_.Leave(node);
      frames.pop_back();
      continue;
    }
    frame.afterChild = true;
    if (sub->loopsTo != nullptr) {
      // A link back up the walk's path: walked once, not again.
      if (!visitor_.Error(sub->path, LoopMessage(sub->loopsTo->path))) return false;
      continue;
    }
    frames.push_back({std::move(sub)});
    if (!Entries(frames.back())) return false;
  }
  return true;
}

bool Walker::Entries(Frame& frame) {
  Node& node = *frame.node;
  if (!visitor_.Pump() || !visitor_.EnterDir(node.path)) return false;
  const Listing* listing = &source_.Enter(node, visitor_.Runs());
  for (const IgnoreFileError& failure : std::vector<IgnoreFileError>(listing->ignoreErrors)) {
    if (!visitor_.Error(failure.path, failure.reason)) return false;
  }
  for (const std::string& mask : plan_.masks) {
    // An empty mask enumerates nothing, and reads nothing.
    if (mask.empty()) continue;
    listing = &source_.Rescan(node, visitor_.Runs());
    for (size_t i = 0; i < listing->Size(); ++i) {
      if (!MatchesMask(listing->Name(i), mask)) continue;
      if (visitor_.StopRequested()) {
        frame.ended = true;
        return true;
      }
      if (!Visit(node, i)) return false;
    }
    if (listing->error != 0 && !frame.reported && !Vanished(node, listing->error)) {
      frame.reported = true;
      if (!visitor_.Error(node.path, DirErrorMessage(listing->error))) return false;
    }
  }
  if (visitor_.StopRequested() || !plan_.recurse) frame.ended = true;
  return true;
}

bool Walker::Visit(Node& node, size_t index) {
  // What the filters and the record ask now: the visitor may change them
  // as the walk goes.
  const DateLimits applying = visitor_.DateLimitsNow();
  VisitNeeds needs;
  needs.status = plan_.NeedsStatus(applying) || visitor_.RecordNeedsStatusNow();
  needs.kind = plan_.NeedsKind();
  needs.stamp = plan_.stamps;
  TFileEntry entry;
  try {
    if (!source_.Visit(node, index, needs, visitor_.Runs(), entry)) return true;  // gone
  } catch (const std::exception& failure) {
    // A failure on one entry is that entry's error.
    return visitor_.Error(node.path + std::string(node.listing->Name(index)), FailureReason(failure));
  }
  if (!visitor_.Entry(entry.Name)) return false;
  // A link the walk would follow that leads round in a circle of links.
  if (plan_.followLinks && entry.Dangling && entry.LinkError == ELOOP &&
      !visitor_.Error(node.path + entry.Name, FindErrorMessage(ELOOP))) {
    return false;
  }
  const uint8_t listedType = node.listing->Type(index);
  if (entry.StatError != 0 && (needs.status || (needs.kind && (listedType == DT_LNK || listedType == DT_UNKNOWN)))) {
    // Listed but not examined: what the filters ask of it is unknown.
    return visitor_.Error(node.path + entry.Name, FindErrorMessage(entry.StatError));
  }
  LocalTimes times(entry);
  bool hit = plan_.Passes(entry, visitor_.DateLimitsNow(), times) &&
             !Ignored(node, entry.Name, (entry.Attr & kAttrDirectory) != 0 && !entry.IsLink);
  Opened checked;
  if (hit && (plan_.withTemplate || (plan_.skipBinary && S_ISREG(entry.Mode)))) {
    hit = Matches(node, index, entry, checked);
  }
  // A check lets the application process messages, which may have ended
  // the caller.
  if (!visitor_.Alive()) return false;
  if (!hit) return true;
  return visitor_.Found(node, entry, times, checked.inode != 0 ? &checked : nullptr);
}

bool Walker::Matches(Node& node, size_t index, const TFileEntry& entry, Opened& opened) {
  // Without a program to run, a template matches nothing.
  if (plan_.withTemplate && thread_.content == nullptr) return false;
  // FIFOs, sockets and devices are never opened; directories never get here.
  if (entry.Mode != 0 && !S_ISREG(entry.Mode)) return false;
  std::string error;
  Answer answer;
  try {
    answer = source_.Check(node, index, entry, visitor_.Runs(), error, opened);
  } catch (const std::exception& failure) {
    answer = Answer::kFailed;
    error = FailureReason(failure);
  }
  if (answer == Answer::kFailed && !visitor_.Error(node.path + entry.Name, error)) return false;
  return answer == Answer::kMatch;
}

}  // namespace vyn::walk
