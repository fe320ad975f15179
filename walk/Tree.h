// The directories of the file search's walk: a node per directory, its
// listing (the names in the order the system lists them, the status of
// the entries that were examined, the content checks that may run ahead),
// the descriptors the walk's thread holds so that it reaches a directory at
// any depth, and the source the walk takes all of it from. The plain
// source (here) reads each directory on the walk's thread when the walk
// needs it; the one in Ahead.h takes what other threads read ahead.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/Descriptor.h"
#include "io/DirLister.h"
#include "walk/FileCheck.h"
#include "walk/Plan.h"
#include "walk/ignore/Rules.h"
#include "walk/ignore/WorkTree.h"
#include "platform/DirEnum.h"

namespace vyn::walk {

// A content check of one listed file, run by whichever thread claims it.
struct Candidate {
  // ORDER CANDIDATE
  enum State : uint8_t { kQueued, kRunning, kDone };
  uint32_t entry = 0;
  std::atomic<uint8_t> state{kQueued};
  // Written before state becomes kDone: the answer, and only where there
  // is one, the reason of a failure and what a match read (most checks of
  // a large directory have neither, and cost 16 bytes).
  Answer answer = Answer::kNoMatch;
  std::unique_ptr<std::string> error;
  std::unique_ptr<Opened> opened;
};

// One entry of a listing beyond its name and listed kind.
struct ListedEntry {
  int32_t status = -1;     // its examined status in the listing's statuses, or none
  int32_t candidate = -1;  // its content check, if one may run ahead
};

// One read of a directory, in a compact form: the names in one block, the
// statuses of the entries that were examined beside them.
struct Listing {
  int error = 0;  // errno of opening or reading it
  io::DirNames names;
  std::vector<ListedEntry> entries;  // ORDER names
  std::vector<TFileEntry> statuses;
  // Ignore files found there that could not be read.
  std::vector<IgnoreFileError> ignoreErrors;
  std::unique_ptr<Candidate[]> candidates;
  uint32_t candidateCount = 0;
  std::atomic<uint32_t> nextClaim{0};  // how many the threads ahead claimed, from the last one back
  std::atomic<bool> passed{false};     // the walk has left it: no check is needed any more

  size_t Size() const { return names.Size(); }
  std::string_view Name(size_t i) const { return names.Name(i); }
  // The kind the listing gives: a DT_ value.
  uint8_t Type(size_t i) const { return names.Type(i); }
  bool Examined(size_t i) const { return entries[i].status >= 0; }
  // Entry i as the listing has it: its status where it was examined, else
  // what its name and kind tell.
  void Get(size_t i, TFileEntry& entry) const;
  // Keeps status as entry i's, examined.
  void Examine(size_t i, TFileEntry status);
};

// A directory of the walk. A listed directory has no parent; every other
// node is a subdirectory entry of its parent's listing.
struct Node : std::enable_shared_from_this<Node> {
  // ORDER NODE
  enum State : uint8_t { kQueued, kListing, kListed };

  std::string path;  // ending in '/'; empty for the working directory of a listed file
  std::string name;  // the entry name in the parent; empty for a listed directory
  std::shared_ptr<Node> parent;
  // A listed file: the node is its directory, and its listing that name alone.
  std::string onlyName;
  size_t rootLength = 0;  // the length of the listed directory's path in path
  dev_t rootDevice = 0;   // the listed directory's device, once known
  // The ignore files in force for its entries, when they are used.
  std::shared_ptr<const IgnoreStack> ignore;
  // Not to be entered (on another file system); set when it was opened.
  bool skipped = false;
  // What the listing that named it said: whether it is a link the walk
  // follows (a directory that was no link is never opened through one),
  // whether it is a directory itself, and, where the listing examined it,
  // the identity it must open to.
  bool followOnOpen = false;
  bool listedDirectory = false;
  bool expectKnown = false;
  dev_t expectDevice = 0;
  ino_t expectInode = 0;
  // Its place in the walk: the index among its parent's subdirectories (of
  // a listed directory, among Dirs), and the number of parents.
  uint32_t index = 0;
  uint32_t depth = 0;
  // Set when it was opened (or, when it could not be, queried).
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  int openError = 0;
  // The directory on the walk's path it leads back to; it is not entered.
  const Node* loopsTo = nullptr;
  std::shared_ptr<Listing> listing;
  // The error of its listing, kept once the listing was let go.
  int listingError = 0;
  // Read ahead: its subdirectories in listing order, and whether it was.
  std::vector<std::shared_ptr<Node>> children;
  std::atomic<uint8_t> state{kQueued};
  // The walk's thread only.
  int fd = -1;
  size_t nextSubdir = 0;
  uint64_t runsAtOpen = 0;
  uint64_t runsAtRead = 0;

  ~Node();
  // The directory on this node's path up from it (itself excluded) with
  // identity device and inode, or null.
  const Node* Ancestor(dev_t device, ino_t inode) const;
};

// True when the walk enters a before b.
bool WalkOrderBefore(const Node& a, const Node& b);
using NodePtr = std::shared_ptr<Node>;

// The listing of a directory whose reading failed for want of memory
// (made before it is needed, since it could not be made then).
const std::shared_ptr<Listing>& OutOfMemoryListing();

// Sets node's identity from the open descriptor fd the first time (when
// its listing examined it, fd must be what the listing saw); later checks
// that fd is still that directory. False with errno ESTALE if not.
bool IdentifyOrVerify(Node& node, int fd);
// Opens the subdirectory node by its name in its parent, open as parentFd:
// through a link only where the listing named a link the walk follows.
// -1 with errno set.
int OpenChild(const Node& node, int parentFd);
// fd when IdentifyOrVerify accepts it; else closes it and returns -1, errno
// telling why.
int Identified(Node& node, int fd);
// The message of a directory error, errno or ESTALE.
std::string DirErrorMessage(int error);

// The descriptors of the walk's thread: at most kMaxOpen open at once, the
// ones used last. A node whose descriptor was given up is opened again by
// name from its nearest open ancestor (or its listed directory, opened by
// its path), each directory on the way checked to be the one the walk
// entered, so a directory is reachable however long its path and never
// through a link that was not there when it was listed. Walk's thread only.
class DirFds {
 public:
  static constexpr size_t kMaxOpen = 32;
  DirFds() = default;
  ~DirFds();
  DirFds(const DirFds&) = delete;
  DirFds& operator=(const DirFds&) = delete;

  // An open descriptor of node; -1 with errno set when it cannot be opened.
  int Get(Node& node);
  // Opens node as its path leads now: its listed directory by its path,
  // then each directory below by name, taking each as it is now (node's
  // identity is what it opens to); -1 with errno set.
  int OpenPath(Node& node);
  // A descriptor of the directory node's path leads to now, the same way,
  // node itself left alone; invalid with errno set when it cannot be opened.
  io::Fd OpenFresh(const Node& node);
  // Gives up node's descriptor.
  void Close(Node& node);
  // Gives up every descriptor but that of keep (null: all), for an open
  // that found none to be had.
  void CloseAllBut(const Node* keep);
  // Holds at most limit descriptors (at least 2), for a process that has
  // few to spare.
  void SetLimit(size_t limit) { limit_ = std::clamp<size_t>(limit, 2, kMaxOpen); }

 private:
  // Opens node from base, its parent's descriptor (-1: node is a listed
  // directory, opened by its path).
  int Open(Node& node, int base);
  void Keep(Node& node);
  std::vector<NodePtr> open_;
  size_t limit_ = kMaxOpen;
};

// A part of Dirs as the walk takes it: a directory, or a file (not ending
// in '/') searched as the one entry of its directory.
struct RootSpec {
  std::string path;      // the directory, ending in '/' ("" for a bare file name)
  std::string onlyName;  // the file's name, or empty
};
RootSpec RootOf(const std::string& part);

// What a visit needs to know of an entry beyond its listing.
struct VisitNeeds {
  bool status = false;  // sizes, read-only attribute, times
  bool kind = false;    // what a link or an unknown kind is
  // The status where it can be had, StatError set where it cannot; not
  // for a filter, so no error of the walk.
  bool stamp = false;
};

// What the walk's thread lends its source for the checks it runs itself.
struct WalkThread {
  ContentSource* content = nullptr;  // null: no template
  bool skipBinary = false;
  bool followLinks = true;
  FileChecker checker;
  // Processes messages and counts the code that ran.
  std::function<void()> pump;
  // The pump of a check: the same, and raises Abandoned when the search
  // wants running checks to stop.
  std::function<void()> checkTick;
  // Told of this thread's reads, when the source keeps them.
  ReadNotes* notes = nullptr;
  DirFds fds;
};

// Where the walk takes its directories, entries and answers from. The
// walk calls it in walk order, on its thread.
class DirSource {
 public:
  virtual ~DirSource() = default;
  // A listed directory or file, index its place in Dirs; runs counts the
  // handlers and pumps that ran so far.
  virtual NodePtr Root(const RootSpec& root, size_t index, uint64_t runs) = 0;
  // The listing of node once the walk has entered it.
  virtual const Listing& Enter(Node& node, uint64_t runs) = 0;
  // The listing for the walk's next scan of node (the next mask, the
  // subdirectories).
  virtual const Listing& Rescan(Node& node, uint64_t runs) = 0;
  // Entry index of node's current listing as a visit sees it now; false
  // when it is gone (the walk then skips it without an event).
  virtual bool Visit(Node& node, size_t index, VisitNeeds needs, uint64_t runs, TFileEntry& entry) = 0;
  // The content answer for the regular file of a visit; error gets the
  // reason of kFailed, opened the status of the file as the check opened it.
  virtual Answer Check(Node& node, size_t index, const TFileEntry& entry, uint64_t runs, std::string& error,
                       Opened& opened) = 0;
  // The next subdirectory of node after the last one given, opened (or
  // with its openError) and with loopsTo set when it leads back up; null
  // after the last one, with node's listing error (if any) in error.
  virtual NodePtr NextSubdir(Node& node, uint64_t runs, int& error) = 0;
  // The walk is done with node.
  virtual void Leave(Node& node) = 0;
};

// The plain walk's source: every directory is read when the walk needs
// it, and where code ran since it was opened or read, opened again by its
// name and read again, each entry examined; every check runs on the walk's
// thread.
std::unique_ptr<DirSource> MakePlainSource(const Plan& plan, WalkThread& thread);

// Helpers the sources share.
// Entry i of a listing that may be a subdirectory: a directory, or a link
// or unknown kind that examines as one ("." and ".." left out).
bool MaybeDirectory(const Listing& listing, size_t i);
// The subdirectory node of parent for entry i of listing, index its place
// among them, with what its listing tells of it; followLinks as the plan
// says.
std::shared_ptr<Node> MakeChild(Node& parent, const Listing& listing, size_t i, uint32_t index, bool followLinks);
// Whether the walk enters the subdirectory name of parent, as far as the
// plan and the ignore files tell before it is opened.
bool EntersSubdir(const Plan& plan, const Node& parent, std::string_view name, bool isLink);
// Whether node, just opened, is to be left out: on another file system
// than its listed directory, where that is asked.
bool LeftOut(const Plan& plan, Node& node);
// The names of node, open as fd: those of its directory (or those the
// plan gives for it), or its listed file's alone; 0 or the errno of the
// failed read.
int ReadNames(const Plan& plan, const Node& node, int fd, io::DirNames& names);
// Reads the ignore files of node, open as fd, onto its parent's rules (for
// a listed directory, onto those of its ancestors in its work tree); the
// files that cannot be read go to errors.
void LoadIgnoreRules(Node& node, int fd, std::vector<IgnoreFileError>& errors);
// Whether the ignore files in force in node ignore its entry name.
bool Ignored(const Node& node, std::string_view name, bool isDir);
// Runs the check of entry on the walk's thread, opening it through node's
// descriptor or, byPath, through the directory node's path leads to now: the content check, or, without
// a template, only the test for binary files.
Answer CheckHere(WalkThread& thread, Node& node, const TFileEntry& entry, bool byPath, std::string& error,
                 Opened* opened = nullptr);
// The same with what the thread's content check prepared (program null
// without a template).
Answer CheckPrepared(WalkThread& thread, Node& node, const TFileEntry& entry, bool byPath,
                     const scan::ContentProgram* program, const scan::ContentOptions& options, std::string& error,
                     Opened* opened = nullptr);

}  // namespace vyn::walk
