// The work ahead of the walk.
//
// Nothing a sequential walk would see may change. A directory is read once
// (nothing changes the tree, the caller said so) and examined entry by
// entry only where the search's filters or record need a status, or where
// the listing does not tell an entry's kind; a file's answer is computed
// with the template as the search began and used only while the walk's
// template is still that one. What reading does change is access times,
// of the files read and the directories listed. Where the search shows
// them, every reader notes an access time before the first read of its
// file or directory, and the walk gives each visit the access time a
// sequential walk would see: the one noted, unless the walk has already
// passed a read of that file, when it queries the entry again.
//
// Handing over costs no lock per entry: a listing's readiness and each
// check's answer are atomic states that the walk tests, waiting (with the
// message pump running) only for work under way; a check no thread has
// started the walk claims and runs itself, so it never waits for work
// that is not being done. The readers take one lock per directory, for the
// shared stack and the queue of listings with checks left.
//
// NOTES ON THE DESIGN OF THE READ-AHEAD
//
// The objects threads hand each other, and their states:
//
//   Node (a directory):   kQueued --claim--> kListing --List()--> kListed
//     Claimed by a compare-and-swap from kQueued, by the walk (Take) or by
//     a reader (Work): exactly one thread lists a node. The same thread
//     moves it to kListed (Done), once its listing and children are made.
//
//   Candidate (a check):  kQueued --claim--> kRunning --answer--> kDone
//     Claimed the same way, by the walk (Check) or a reader (RunChecks);
//     the claimer writes the answer and moves it to kDone.
//
//   Listing: made by the node's lister; `passed` is set by the walk alone,
//     when it has left the node's entries; the readers then start no more
//     of its checks (one running goes on to its end).
//
// Invariants:
//   (1) A node's listing, children, identity (known, device, inode),
//       loopsTo, openError and skipped are written only by its lister,
//       while it is kListing; others read them only once it is kListed
//       (the store of kListed releases them, the loads that see it acquire).
//   (2) Children are made only by listing their parent, and start kQueued;
//       roots are made before any reader starts.
//   (3) A candidate's answer and error are written only by its claimer,
//       while it is kRunning, and read by the walk only once it is kDone.
//   (4) The walk reads a node's listing only once the node is kListed, and
//       a candidate's answer only once it is kDone; it waits for a state
//       only where another thread has claimed the object, so the wait ends.
//   (5) entriesAhead_ counts the entries of listings made that the walk has
//       not released; it never goes below 0, and readers list no more while
//       it is at kMaxEntriesAhead or above.
//   (6) Node::fd and the walk's DirFds belong to the walk's thread; each
//       reader has its own HeldDirs, and where the system allows, its own
//       descriptor table (io::OwnDescriptorTable): no descriptor passes
//       from one thread to another.
//   (7) A listing or check that found no descriptor to be had leaves
//       nothing of its own: no children, no candidates, the answer
//       kNoDescriptor. The walk then moves the node back from kListed to
//       kListing and lists it itself, or runs the check itself; no reader
//       holds anything of them, so nothing else moves.
// The asserts below check these where states move; the sanitizer builds
// run them.
#include "walk/Ahead.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vyn::walk {
namespace {

constexpr int kMaxThreads = 32;
// Threads at most where they all open files through the process's one
// descriptor table: past this many its lock costs more than they add (the
// standard library's tree searched for a term on 15 processors: 111 ms
// with 8, 131 ms and 60 % more processor time with 15).
constexpr int kSharedTableThreads = 8;
// Descriptors a reader holds at most: its directories and the file it reads.
constexpr int64_t kReaderDescriptors = 8 + 1;  // HeldDirs::kMaxHeld + 1
// Descriptors the walk's thread needs besides its directories: the file it
// checks, the output, and a few for its caller.
constexpr int64_t kWalkReserve = 6;

// Entries of listings read ahead that the walk has not passed, at most,
// before the readers stop listing (they go on checking); some 8 MiB. The
// readers spread over the tree, so that while one lists a large directory
// the others may run far ahead of the walk; a bound too tight for that
// leaves them idle while the walk lists the directories next in its order
// alone.
constexpr int64_t kMaxEntriesAhead = int64_t{1} << 16;
// How long the walk waits for a result before it lets the application
// process its messages again.
constexpr std::chrono::milliseconds kWaitSlice{50};
// Entries examined between looks at the stop flag.
constexpr size_t kStopCheckInterval = 1024;

using io::Identity;
using io::IdentityHash;

// The identity of what an entry's status describes.
Identity IdentityOf(dev_t device, ino_t inode) { return {static_cast<uint64_t>(device), static_cast<uint64_t>(inode)}; }

// Access times before the first read, by identity; sharded so that
// readers seldom meet on a lock.
class AccessLog : public ReadNotes {
 public:
  void BeforeRead(dev_t device, ino_t inode, const TFileTime& access) override {
    Shard& shard = ShardOf(IdentityOf(device, inode));
    std::lock_guard lock(shard.mutex);
    shard.times.emplace(IdentityOf(device, inode), access);  // the first one stays
  }
  bool Find(const Identity& id, TFileTime& access) {
    Shard& shard = ShardOf(id);
    std::lock_guard lock(shard.mutex);
    auto it = shard.times.find(id);
    if (it == shard.times.end()) return false;
    access = it->second;
    return true;
  }

 private:
  static constexpr size_t kShards = 64;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<Identity, TFileTime, IdentityHash> times;
  };
  Shard& ShardOf(const Identity& id) { return shards_[IdentityHash()(id) % kShards]; }
  std::array<Shard, kShards> shards_;
};

bool UnknownKind(uint8_t type) { return type == DT_LNK || type == DT_UNKNOWN; }
bool IsDotName(std::string_view name) { return name == "." || name == ".."; }
// An open error of a subdirectory that means it is no longer one.
bool Gone(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The directories a reader holds open: the last few on the path from a
// listed directory down to the one it listed or checked in last, so that
// the next one (most often a subdirectory or a sibling of that) opens by
// name from the nearest one held. Every directory opens by name in its
// parent, never through a link its listing did not name, and is checked to
// be the one the walk listed.
class HeldDirs {
 public:
  // The deepest directories kept open on the path.
  static constexpr size_t kMaxHeld = 8;

  ~HeldDirs() { Truncate(0); }

  // An open descriptor of node; -1 with errno set.
  int Get(Node& node) {
    if (!held_.empty() && held_.back().node.get() == &node) return held_.back().fd;
    std::vector<Node*> path;  // node, then its ancestors
    for (Node* at = &node; at != nullptr; at = at->parent.get()) path.push_back(at);
    // The nearest ancestor held, if any: the directories after it on the
    // path held are those of another way down.
    size_t from = path.size();
    size_t keep = 0;
    for (size_t k = 0; k < path.size() && from == path.size(); ++k) {
      for (size_t h = held_.size(); h-- > 0;) {
        if (held_[h].node.get() == path[k]) {
          from = k;
          keep = h + 1;
          break;
        }
      }
    }
    Truncate(keep);
    for (size_t k = from; k-- > 0;) {
      Node& next = *path[k];
      int fd = held_.empty() ? io::OpenDirectoryAt(AT_FDCWD, next.path.empty() ? "." : next.path)
                             : OpenChild(next, held_.back().fd);
      if (fd < 0 && io::OutOfDescriptors(errno) && held_.size() > 1) {
        // Out of descriptors: the one opened from alone stays.
        Held base = std::move(held_.back());
        held_.pop_back();
        Truncate(0);
        held_.push_back(std::move(base));
        fd = OpenChild(next, held_.back().fd);
      }
      if (fd < 0 || Identified(next, fd) < 0) return -1;
      if (held_.size() == kMaxHeld) {
        ::close(held_.front().fd);
        held_.erase(held_.begin());
      }
      held_.push_back({next.shared_from_this(), fd});
    }
    return held_.back().fd;
  }

 private:
  struct Held {
    NodePtr node;
    int fd;
  };
  void Truncate(size_t count) {
    while (held_.size() > count) {
      ::close(held_.back().fd);
      held_.pop_back();
    }
  }
  std::vector<Held> held_;
};

// ---------------------------------------------------------------- the source

class AheadSource : public DirSource {
 public:
  AheadSource(const Plan& plan, const std::vector<RootSpec>& roots, int threads, WalkThread& thread)
      : plan_(plan), thread_(thread) {
    if (plan.AccessTimeShows()) log_ = std::make_unique<AccessLog>();
    thread_.notes = log_.get();
    examineMatched_ = log_ != nullptr || plan.stamps || plan.NeedsStatus(plan.dateLimits) || plan.recordNeedsStatus;
    examineKind_ = examineMatched_ || plan.NeedsKind();
    if (thread_.content != nullptr) {
      program_ = thread_.content->FirstProgram();
      const CheckKey& key = thread_.content->FirstKey();
      options_ = key.Options();
    }
    for (const RootSpec& root : roots) {
      NodePtr node(new Node);
      node->path = root.path;
      node->onlyName = root.onlyName;
      node->rootLength = root.path.size();
      node->index = static_cast<uint32_t>(roots_.size());
      roots_.push_back(std::move(node));
    }
    if (threads <= 0) {
      threads = static_cast<int>(std::thread::hardware_concurrency());
      if (!io::OwnDescriptorTablesAllowed() || plan_.documents.Any()) threads = std::min(threads, kSharedTableThreads);
    }
    // As many readers as the descriptors the process has to spare allow,
    // after what the walk's thread needs: with few, the walk does it all.
    const int64_t spare = io::SpareDescriptors();
    thread_.fds.SetLimit(static_cast<size_t>(std::max<int64_t>(0, spare - kWalkReserve)));
    const int64_t affordable = std::max<int64_t>(0, spare - DirFds::kMaxOpen - kWalkReserve) / kReaderDescriptors;
    const int readers = static_cast<int>(std::min<int64_t>(std::clamp(threads, 1, kMaxThreads) - 1, affordable));
    if (readers == 0) return;
    for (const NodePtr& root : roots_) Push(root);
    sharing_ = true;
    for (int i = 0; i < readers; ++i) {
      try {
        readers_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // no more threads to be had: those there are do the work
      }
    }
    if (readers_.empty()) sharing_ = false;
  }

  ~AheadSource() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& reader : readers_) reader.join();
    thread_.notes = nullptr;
    // A node and its subdirectories refer to each other; the walk parts
    // them as it leaves a directory, this parts what it did not reach.
    for (const std::weak_ptr<Node>& parent : parents_) {
      if (NodePtr node = parent.lock()) node->children.clear();
    }
  }

  NodePtr Root(const RootSpec&, size_t index, uint64_t) override { return roots_[index]; }

  const Listing& Enter(Node& node, uint64_t) override {
    Take(node);
    if (log_ && node.known) passedReads_.insert(IdentityOf(node.device, node.inode));
    return *node.listing;
  }

  const Listing& Rescan(Node& node, uint64_t) override { return *node.listing; }

  bool Visit(Node& node, size_t index, VisitNeeds needs, uint64_t, TFileEntry& entry) override {
    const Listing& listing = *node.listing;
    bool examined = listing.Examined(index);
    if (!examined && (needs.status || needs.stamp || (needs.kind && UnknownKind(listing.Type(index))))) {
      if (!ExamineHere(node, listing, index, entry)) return false;
      examined = true;
    } else {
      listing.Get(index, entry);
    }
    if (log_ && examined && entry.StatError == 0) {
      const Identity id = IdentityOf(entry.Device, entry.Inode);
      TFileTime before;
      if (passedReads_.count(id) != 0) {
        // The walk passed a read of it: as it is now.
        if (!ExamineHere(node, listing, index, entry)) return false;
      } else if (log_->Find(id, before)) {
        entry.LastAccessTime = before;  // read ahead, not yet in walk order
      }
    }
    return true;
  }

  Answer Check(Node& node, size_t index, const TFileEntry& entry, uint64_t, std::string& error,
               Opened& opened) override {
    scan::ContentOptions options;
    CheckKey key;
    const scan::ContentProgram* program = nullptr;
    if (thread_.content != nullptr) {
      program = thread_.content->Prepare(options, key);
      if (program == nullptr) return Answer::kNoMatch;
    }
    const Listing& listing = *node.listing;
    const int32_t slot = listing.entries[index].candidate;
    Answer answer;
    if (slot < 0 || thread_.content == nullptr || !thread_.content->Unchanged()) {
      answer = CheckPrepared(thread_, node, entry, false, program, options, error, &opened);
    } else {
      Candidate& candidate = listing.candidates[static_cast<size_t>(slot)];
      uint8_t queued = Candidate::kQueued;
      if (candidate.state.compare_exchange_strong(queued, Candidate::kRunning)) {
        // (3) the walk claimed it: it alone answers.
        try {
          answer = CheckPrepared(thread_, node, entry, false, program, options, error, &opened);
        } catch (const std::exception& failure) {
          answer = Answer::kFailed;
          error = FailureReason(failure);
        }
        // A second visit (another mask) takes this answer.
        Keep(candidate, answer, error, opened);
        Done(candidate.state, Candidate::kDone);
      } else if (!WaitUntil(candidate.state, Candidate::kDone, thread_.checkTick)) {
        return Answer::kAbandoned;
      } else {
        assert(candidate.state.load() == Candidate::kDone);  // (4)
        answer = candidate.answer;
        error = candidate.error ? *candidate.error : std::string();
        opened = candidate.opened ? *candidate.opened : Opened();
        // A reader that found no descriptor left the check to the walk.
        if (answer == Answer::kNoDescriptor) {
          answer = CheckPrepared(thread_, node, entry, false, program, options, error, &opened);
        }
      }
    }
    if (log_ && entry.StatError == 0 && (answer == Answer::kMatch || answer == Answer::kNoMatch)) {
      passedReads_.insert(IdentityOf(entry.Device, entry.Inode));
    }
    return answer;
  }

  NodePtr NextSubdir(Node& node, uint64_t, int& error) override {
    ReleaseEntries(node);
    while (node.nextSubdir < node.children.size()) {
      NodePtr sub = std::move(node.children[node.nextSubdir++]);
      Take(*sub);
      if (!Gone(sub->openError) && !sub->skipped) return sub;
    }
    error = node.listingError;
    return nullptr;
  }

  void Leave(Node& node) override {
    ReleaseEntries(node);
    node.children.clear();
    thread_.fds.Close(node);
  }

 private:
  // ---- the walk's side

  // Lists node here unless a reader has started it, else waits for it.
  void Take(Node& node) {
    uint8_t queued = Node::kQueued;
    if (node.state.compare_exchange_strong(queued, Node::kListing)) {
      int fd = thread_.fds.Get(node);
      List(node, fd, thread_.notes);
      if (node.loopsTo != nullptr) thread_.fds.Close(node);
    } else {
      WaitUntil(node.state, Node::kListed, thread_.pump);
      // A reader that found no descriptor to list it with made nothing of
      // it (7): the walk lists it again.
      uint8_t listed = Node::kListed;
      if (io::OutOfDescriptors(node.openError) && node.state.compare_exchange_strong(listed, Node::kListing)) {
        node.openError = 0;
        node.known = false;
        int fd = thread_.fds.Get(node);
        List(node, fd, thread_.notes);
        if (node.loopsTo != nullptr) thread_.fds.Close(node);
      }
    }
    assert(node.state.load() == Node::kListed);  // (4)
  }

  bool ExamineHere(Node& node, const Listing& listing, size_t index, TFileEntry& entry) {
    const std::string name(listing.Name(index));
    int dirfd = thread_.fds.Get(node);
    if (dirfd >= 0) return ExamineEntry(dirfd, name, listing.Type(index), entry, plan_.followLinks);
    FillListedEntry(name, listing.Type(index), entry);
    entry.StatError = errno;
    return true;
  }

  // The walk has passed node's entries: they are let go, and readers held
  // back by the number of entries ahead may go on.
  void ReleaseEntries(Node& node) {
    if (!node.listing) return;
    node.listingError = node.listing->error;
    node.listing->passed.store(true, std::memory_order_relaxed);
    const auto count = static_cast<int64_t>(node.listing->entries.size());
    node.listing.reset();
    const int64_t before = entriesAhead_.fetch_sub(count);
    assert(before - count >= 0);  // (5)
    if (before >= kMaxEntriesAhead && before - count < kMaxEntriesAhead) {
      std::lock_guard lock(mutex_);
      if (idle_ > 0) work_.notify_all();
    }
  }

  // Waits until state holds value, running tick every kWaitSlice; false
  // when tick gave up (raised Abandoned).
  bool WaitUntil(std::atomic<uint8_t>& state, uint8_t value, const std::function<void()>& tick) {
    if (state.load(std::memory_order_acquire) == value) return true;
    struct Waiting {
      std::atomic<const void*>& waitingFor;
      ~Waiting() { waitingFor.store(nullptr); }
    } waiting{waitingFor_};
    waitingFor_.store(&state);
    std::unique_lock lock(waitMutex_);
    while (state.load() != value) {
      if (waitSignal_.wait_for(lock, kWaitSlice) == std::cv_status::timeout && state.load() != value) {
        lock.unlock();
        try {
          if (tick) tick();
        } catch (const Abandoned&) {
          return false;
        }
        lock.lock();
      }
    }
    return true;
  }

  // ---- both sides

  // Writes a check's outcome into its candidate (3): the reason and what a
  // match read only where there are such.
  static void Keep(Candidate& candidate, Answer answer, const std::string& error, const Opened& opened) {
    candidate.answer = answer;
    if (!error.empty()) candidate.error = std::make_unique<std::string>(error);
    if ((answer == Answer::kMatch && opened.inode != 0) || !opened.notes.empty()) {
      candidate.opened = std::make_unique<Opened>(opened);
    }
  }

  // Stores value and wakes the walk when it waits for this state. With the
  // walk's store of waitingFor_ before its test of the state, one of the
  // two sees the other.
  void Done(std::atomic<uint8_t>& state, uint8_t value) {
    // Only the claimer moves a state on, from the one its claim gave: the
    // one before value (ORDER NODE, ORDER CANDIDATE).
    assert(state.load() + 1 == value);
    state.store(value);
    if (waitingFor_.load() == &state) {
      std::lock_guard lock(waitMutex_);
      waitSignal_.notify_all();
    }
  }

  // Reads node (open as fd, or -1 with errno) as the walk would, then
  // hands it over: its subdirectories to the readers, its checks to them.
  // Returns the listing and the first subdirectory (the walk may let go of
  // node's own at once).
  std::pair<std::shared_ptr<Listing>, NodePtr> List(Node& node, int fd, ReadNotes* notes) {
    assert(node.state.load() == Node::kListing);  // (1)
    std::vector<NodePtr> children;
    try {
      auto listing = std::make_shared<Listing>();
      if (fd < 0) {
        node.openError = errno;
        listing->error = node.openError;
        // The identity still matters for the loop test.
        struct stat info {};
        if (node.path.size() < PATH_MAX && ::stat(node.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
          node.known = true;
          node.device = info.st_dev;
          node.inode = info.st_ino;
        }
      }
      if (node.known) node.loopsTo = node.Ancestor(node.device, node.inode);
      if (fd >= 0 && node.loopsTo == nullptr && !LeftOut(plan_, node)) {
        Read(node, fd, notes, *listing, children);
      }
      node.listing = std::move(listing);
    } catch (const std::exception&) {
      node.listing = OutOfMemoryListing();
      children.clear();
    }
    node.children = std::move(children);
    std::shared_ptr<Listing> listing = node.listing;
    NodePtr first = node.children.empty() ? nullptr : node.children.front();
    entriesAhead_.fetch_add(static_cast<int64_t>(listing->entries.size()));
    {
      // Handed to the readers before the walk may take them.
      std::lock_guard lock(mutex_);
      try {
        if (!node.children.empty()) Remember(node);
        if (sharing_) {
          for (const NodePtr& child : node.children) Push(child);
          if (listing->candidateCount > 0) checks_.emplace_back(node.shared_from_this(), listing);
        }
      } catch (const std::exception&) {
        // The walk reads them itself.
      }
      for (int k = std::min<int>(idle_, static_cast<int>(node.children.size()) + 1); k > 0; --k) work_.notify_one();
    }
    Done(node.state, Node::kListed);
    return {listing, first};
  }

  void Read(Node& node, int fd, ReadNotes* notes, Listing& listing, std::vector<NodePtr>& children) {
    if (notes != nullptr) {
      struct stat info {};
      if (::fstat(fd, &info) == 0) notes->BeforeRead(info.st_dev, info.st_ino, FileTimeFromTimespec(info.st_atim));
    }
    if (plan_.useIgnoreFiles) LoadIgnoreRules(plan_, node, fd, listing.ignoreErrors);
    listing.error = ReadNames(plan_, node, fd, listing.names);
    size_t count = listing.names.Size();
    listing.entries.resize(count);
    // What was gone when examined leaves the listing; so does what the
    // search did not reach before it stopped.
    std::vector<bool> gone;
    std::vector<size_t> subdirs;
    bool anyCandidate = false;
    TFileEntry listed;
    for (size_t i = 0; i < count; ++i) {
      if (i % kStopCheckInterval == 0 && stop_.load(std::memory_order_relaxed)) {
        count = i;
        break;
      }
      const std::string_view name = listing.Name(i);
      const uint8_t type = listing.Type(i);
      const bool matched = MatchesAny(name, plan_.masks);
      const bool unknown = UnknownKind(type);
      const TFileEntry* entry = nullptr;
      if ((matched && (examineMatched_ || (examineKind_ && unknown))) || (plan_.recurse && unknown)) {
        if (!ExamineEntry(fd, std::string(name), type, listed, plan_.followLinks)) {
          if (gone.empty()) gone.resize(listing.names.Size(), false);
          gone[i] = true;
          continue;
        }
        listing.Examine(i, std::move(listed));
        entry = &listing.statuses.back();
      }
      const bool dot = IsDotName(name);
      const bool directory = entry != nullptr ? S_ISDIR(entry->Mode) : type == DT_DIR;
      const bool isLink = entry != nullptr ? entry->IsLink : type == DT_LNK;
      if (plan_.recurse && directory && !dot && EntersSubdir(plan_, node, name, isLink)) subdirs.push_back(i);
      const bool regular = entry != nullptr ? S_ISREG(entry->Mode) && entry->StatError == 0 : type == DT_REG;
      const Verdict verdict = program_ && matched && regular && !dot ? Choose(plan_, node, name, false, true)
                                                                      : Verdict{true, false};
      if (!verdict.leftOut) {
        if (entry == nullptr) {
          FillListedEntry(std::string(name), type, listed);
          entry = &listed;
        }
        LocalTimes times(*entry);
        if (plan_.Passes(*entry, plan_.dateLimits, times, verdict.hiddenLifted)) {
          listing.entries[i].candidate = 0;  // numbered below
          anyCandidate = true;
        }
      }
    }
    if (count < listing.names.Size() || !gone.empty()) Compact(listing, count, gone, subdirs);
    for (size_t i : subdirs) {
      children.push_back(MakeChild(node, listing, i, static_cast<uint32_t>(children.size()), plan_.followLinks));
    }
    std::vector<uint32_t> candidates;
    if (anyCandidate) {
      for (size_t i = 0; i < listing.entries.size(); ++i) {
        if (listing.entries[i].candidate < 0) continue;
        listing.entries[i].candidate = static_cast<int32_t>(candidates.size());
        candidates.push_back(static_cast<uint32_t>(i));
      }
    }
    listing.candidates = std::make_unique<Candidate[]>(candidates.size());
    for (size_t k = 0; k < candidates.size(); ++k) listing.candidates[k].entry = candidates[k];
    listing.candidateCount = static_cast<uint32_t>(candidates.size());
  }

  // Leaves out of listing the entries gone marks and those from count on;
  // subdirs, indexes into it, are renumbered.
  static void Compact(Listing& listing, size_t count, const std::vector<bool>& gone, std::vector<size_t>& subdirs) {
    io::DirNames names;
    std::vector<ListedEntry> entries;
    std::vector<size_t> renumbered(count, 0);
    for (size_t i = 0; i < count; ++i) {
      if (!gone.empty() && gone[i]) continue;
      renumbered[i] = entries.size();
      names.Add(listing.Name(i), listing.Type(i));
      entries.push_back(listing.entries[i]);
    }
    for (size_t& at : subdirs) at = renumbered[at];
    listing.names = std::move(names);
    listing.entries = std::move(entries);
  }

  // ---- the readers

  static bool Later(const NodePtr& a, const NodePtr& b) { return WalkOrderBefore(*b, *a); }
  // Notes a node with subdirectories; the caller holds mutex_. The notes
  // of nodes that are gone are swept out as they pile up.
  void Remember(Node& node) {
    if (parents_.size() >= sweepAt_) {
      std::erase_if(parents_, [](const std::weak_ptr<Node>& parent) { return parent.expired(); });
      sweepAt_ = std::max<size_t>(1024, 2 * parents_.size());
    }
    parents_.push_back(node.weak_from_this());
  }

  // Queues a directory to read; the caller holds mutex_.
  void Push(const NodePtr& node) {
    pending_.push_back(node);
    std::push_heap(pending_.begin(), pending_.end(), Later);
  }

  void Work() {
    // Its opens and closes then contend with no other thread's; but the
    // document helpers are reached through pipes every thread shares.
    if (!plan_.documents.Any()) io::OwnDescriptorTable();
    HeldDirs held;
    FileChecker checker;
    checker.SetDocuments(&plan_.documents);
    checker.SetKeepText(plan_.keepDocumentText);
    NodePtr next;  // the first subdirectory of the one listed last
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // Listings whose checks are all taken, or that the walk has passed,
      // are let go at once: they hold their entries.
      while (!checks_.empty() && Exhausted(*checks_.front().second)) checks_.pop_front();
      if (entriesAhead_.load() >= kMaxEntriesAhead) next.reset();
      if (!next && !pending_.empty() && entriesAhead_.load() < kMaxEntriesAhead) {
        std::pop_heap(pending_.begin(), pending_.end(), Later);
        next = std::move(pending_.back());
        pending_.pop_back();
      }
      if (next) {
        NodePtr node = std::move(next);
        lock.unlock();
        uint8_t queued = Node::kQueued;
        if (node->state.compare_exchange_strong(queued, Node::kListing)) {
          auto [listing, first] = List(*node, held.Get(*node), log_.get());
          RunChecks(node, listing, held, checker);
          // Its first subdirectory comes next in walk order; it opens from
          // the one held.
          next = std::move(first);
          lock.lock();
          auto mine = std::find_if(checks_.rbegin(), checks_.rend(),
                                   [&listing = listing](const auto& item) { return item.second == listing; });
          if (mine != checks_.rend()) checks_.erase(std::next(mine).base());
          continue;
        }
        lock.lock();
      } else if (!checks_.empty()) {
        auto [node, listing] = checks_.front();
        lock.unlock();
        RunChecks(node, listing, held, checker);
        lock.lock();
      } else {
        ++idle_;
        work_.wait(lock);
        --idle_;
      }
    }
  }

  static bool Exhausted(const Listing& listing) {
    return listing.passed.load(std::memory_order_relaxed) ||
           listing.nextClaim.load(std::memory_order_relaxed) >= listing.candidateCount;
  }

  // Claims and runs the checks of listing until none is left, the walk
  // has passed it or the search ends.
  void RunChecks(const NodePtr& node, std::shared_ptr<Listing> listing, HeldDirs& held, FileChecker& checker) {
    auto stopTick = [this] {
      if (stop_.load(std::memory_order_relaxed)) throw Abandoned{};
    };
    TFileEntry entry;
    while (!stop_.load(std::memory_order_relaxed) && !listing->passed.load(std::memory_order_relaxed)) {
      // From the last one back: the walk takes them from the first on,
      // so that the two meet once instead of taking turns.
      const uint32_t claimed = listing->nextClaim.fetch_add(1, std::memory_order_relaxed);
      if (claimed >= listing->candidateCount) return;
      Candidate& candidate = listing->candidates[listing->candidateCount - 1 - claimed];
      uint8_t queued = Candidate::kQueued;
      if (!candidate.state.compare_exchange_strong(queued, Candidate::kRunning)) continue;  // the walk took it
      Answer answer = Answer::kFailed;
      std::string error;
      Opened opened;
      try {
        const int dirfd = held.Get(*node);
        if (dirfd < 0) {
          // Out of descriptors the walk runs the check itself.
          answer = io::OutOfDescriptors(errno) ? Answer::kNoDescriptor : Answer::kFailed;
          error = DirErrorMessage(errno);
        } else {
          scan::Pump pump(stopTick);
          listing->Get(candidate.entry, entry);
          answer = checker.Check(dirfd, entry, plan_.followLinks, program_.get(), options_, plan_.skipBinary, pump,
                                 log_.get(), error, &opened);
        }
      } catch (const Abandoned&) {
        answer = Answer::kAbandoned;
      } catch (const std::exception& failure) {
        answer = Answer::kFailed;
        error = FailureReason(failure);
      }
      Keep(candidate, answer, error, opened);
      Done(candidate.state, Candidate::kDone);
    }
  }

  const Plan plan_;
  WalkThread& thread_;
  std::unique_ptr<AccessLog> log_;
  bool examineMatched_ = false;
  bool examineKind_ = false;
  std::shared_ptr<const scan::ContentProgram> program_;  // null: no checks ahead
  scan::ContentOptions options_;
  std::vector<NodePtr> roots_;
  // The walk's thread: files and directories whose read it has passed.
  std::unordered_set<Identity, IdentityHash> passedReads_;

  std::mutex mutex_;
  std::condition_variable work_;
  // Directories to read, a heap with the first in walk order on top.
  std::vector<NodePtr> pending_;
  // The nodes given subdirectories, not held: made apart from their
  // control blocks, a node's memory goes as soon as the node does.
  std::vector<std::weak_ptr<Node>> parents_;
  size_t sweepAt_ = 1024;
  std::deque<std::pair<NodePtr, std::shared_ptr<Listing>>> checks_;
  int idle_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> entriesAhead_{0};

  std::mutex waitMutex_;
  std::condition_variable waitSignal_;
  std::atomic<const void*> waitingFor_{nullptr};

  // Whether there are readers to hand work to; set before any starts.
  bool sharing_ = false;
  std::vector<std::thread> readers_;
};

}  // namespace

std::unique_ptr<DirSource> MakeAheadSource(const Plan& plan, const std::vector<RootSpec>& roots,
                                           int threads, WalkThread& thread) {
  return std::make_unique<AheadSource>(plan, roots, threads, thread);
}

}  // namespace vyn::walk
