// Directory nodes, the walk thread's descriptors and the plain source.
#include "walk/Tree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/VYNStrSupp.h"
#include "io/Descriptor.h"
#include "walk/ignore/WorkTree.h"

namespace vyn::walk {

// ---------------------------------------------------------------- nodes

Node::~Node() {
  if (fd >= 0) ::close(fd);
}

const Node* Node::Ancestor(dev_t dev, ino_t ino) const {
  for (const Node* up = parent.get(); up != nullptr; up = up->parent.get()) {
    if (up->known && up->device == dev && up->inode == ino) return up;
  }
  return nullptr;
}

void Listing::Get(size_t i, TFileEntry& entry) const {
  if (entries[i].status >= 0) {
    entry = statuses[static_cast<size_t>(entries[i].status)];
  } else {
    FillListedEntry(std::string(Name(i)), Type(i), entry);
  }
}

void Listing::Examine(size_t i, TFileEntry status) {
  if (entries[i].status >= 0) {
    statuses[static_cast<size_t>(entries[i].status)] = std::move(status);
    return;
  }
  entries[i].status = static_cast<int32_t>(statuses.size());
  statuses.push_back(std::move(status));
}

const std::shared_ptr<Listing>& OutOfMemoryListing() {
  static const std::shared_ptr<Listing> listing = [] {
    auto made = std::make_shared<Listing>();
    made->error = ENOMEM;
    return made;
  }();
  return listing;
}
namespace {
[[maybe_unused]] const bool kOutOfMemoryListingMade = OutOfMemoryListing() != nullptr;
}  // namespace

bool WalkOrderBefore(const Node& a, const Node& b) {
  const Node* x = &a;
  const Node* y = &b;
  while (x->depth > y->depth) x = x->parent.get();
  while (y->depth > x->depth) y = y->parent.get();
  // One leads to the other: the one nearer the top comes first.
  if (x == y) return a.depth < b.depth;
  while (x->parent != y->parent) {
    x = x->parent.get();
    y = y->parent.get();
  }
  return x->index < y->index;
}

bool IdentifyOrVerify(Node& node, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (!node.known) {
    if (node.expectKnown && (info.st_dev != node.expectDevice || info.st_ino != node.expectInode)) {
      errno = ESTALE;
      return false;
    }
    node.known = true;
    node.device = info.st_dev;
    node.inode = info.st_ino;
    return true;
  }
  if (info.st_dev == node.device && info.st_ino == node.inode) return true;
  errno = ESTALE;
  return false;
}

int OpenChild(const Node& node, int parentFd) {
  const int fd = io::OpenDirectoryAt(parentFd, node.name, node.followOnOpen);
  // A link, or no directory, where the listing named a directory.
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && node.listedDirectory) errno = ESTALE;
  return fd;
}

int Identified(Node& node, int fd) {
  if (IdentifyOrVerify(node, fd)) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

std::string DirErrorMessage(int error) {
  if (error == ESTALE) return "directory moved or replaced during the search";
  return FindErrorMessage(error);
}

// ---------------------------------------------------------------- DirFds

DirFds::~DirFds() {
  for (const NodePtr& node : open_) {
    ::close(node->fd);
    node->fd = -1;
  }
}

int DirFds::Get(Node& node) {
  if (node.fd >= 0) return node.fd;
  // Up to the nearest ancestor that is open, or the listed directory.
  std::vector<Node*> chain{&node};
  while (chain.back()->parent && chain.back()->parent->fd < 0) chain.push_back(chain.back()->parent.get());
  Node* top = chain.back();
  int base = top->parent ? top->parent->fd : -1;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    int fd = Open(**it, base);
    if (fd < 0) return -1;
    base = fd;
  }
  return node.fd;
}

io::Fd DirFds::OpenFresh(const Node& node) {
  std::vector<const Node*> path;  // node, then the directories above it
  for (const Node* at = &node; at != nullptr; at = at->parent.get()) path.push_back(at);
  io::Fd fd(io::OpenDirectoryAt(AT_FDCWD, path.back()->path.empty() ? "." : path.back()->path));
  for (auto it = path.rbegin() + 1; fd && it != path.rend(); ++it) fd.Reset(OpenChild(**it, fd.Get()));
  return fd;
}

int DirFds::OpenPath(Node& node) {
  if (node.parent == nullptr) return Open(node, -1);
  const io::Fd parent = OpenFresh(*node.parent);
  if (!parent) return -1;
  return Open(node, parent.Get());
}

int DirFds::Open(Node& node, int base) {
  for (int attempt = 0;; ++attempt) {
    // A listed directory by its path as given, links and all.
    int fd = base >= 0 ? OpenChild(node, base) : io::OpenDirectoryAt(AT_FDCWD, node.path.empty() ? "." : node.path);
    if (fd < 0 && io::OutOfDescriptors(errno) && attempt == 0 && !open_.empty()) {
      // Out of descriptors: give up ours but the one opened from.
      for (const NodePtr& held : std::vector<NodePtr>(open_)) {
        if (held->fd != base) Close(*held);
      }
      continue;
    }
    if (fd < 0 || Identified(node, fd) < 0) return -1;
    node.fd = fd;
    Keep(node);
    return fd;
  }
}

void DirFds::CloseAllBut(const Node* keep) {
  for (const NodePtr& held : std::vector<NodePtr>(open_)) {
    if (held.get() != keep) Close(*held);
  }
}

void DirFds::Keep(Node& node) {
  open_.push_back(node.shared_from_this());
  if (open_.size() <= limit_) return;
  // The one used longest ago goes; a node on the way down is opened last.
  NodePtr oldest = open_.front();
  open_.erase(open_.begin());
  ::close(oldest->fd);
  oldest->fd = -1;
}

void DirFds::Close(Node& node) {
  if (node.fd < 0) return;
  ::close(node.fd);
  node.fd = -1;
  auto it = std::find_if(open_.begin(), open_.end(), [&node](const NodePtr& held) { return held.get() == &node; });
  if (it != open_.end()) open_.erase(it);
}

// ---------------------------------------------------------------- shared helpers

RootSpec RootOf(const std::string& part) {
  struct stat info {};
  // A file named as it stands (a trailing '/' names a directory).
  if (!part.empty() && part.back() != '/' && ::stat(part.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos) return {"", part};
    return {part.substr(0, slash + 1), part.substr(slash + 1)};
  }
  return {VYNQSlashAdd(part), ""};
}

bool MaybeDirectory(const Listing& listing, size_t i) {
  const std::string_view name = listing.Name(i);
  if (name == "." || name == "..") return false;
  const uint8_t type = listing.Type(i);
  return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
}

NodePtr MakeChild(Node& parent, const Listing& listing, size_t i, uint32_t index, bool followLinks) {
  NodePtr child(new Node);  // not with the control block, for the fast walk's weak notes
  child->parent = parent.shared_from_this();
  child->name = listing.Name(i);
  child->path = parent.path + child->name + "/";
  const uint8_t type = listing.Type(i);
  if (listing.Examined(i)) {
    const TFileEntry& entry = listing.statuses[static_cast<size_t>(listing.entries[i].status)];
    child->followOnOpen = followLinks && entry.IsLink;
    child->listedDirectory = !entry.IsLink && S_ISDIR(entry.Mode);
    child->expectKnown = entry.StatError == 0;
    child->expectDevice = entry.Device;
    child->expectInode = entry.Inode;
  } else {
    child->followOnOpen = followLinks && type == DT_LNK;
    child->listedDirectory = type == DT_DIR;
  }
  child->index = index;
  child->depth = parent.depth + 1;
  child->rootLength = parent.rootLength;
  child->rootDevice = parent.rootDevice;
  child->ignore = parent.ignore;
  return child;
}

bool EntersSubdir(const Plan& plan, const Node& parent, std::string_view name, bool isLink) {
  return plan.EntersSubdir(parent.depth, name, isLink) && !Ignored(parent, name, !isLink);
}

bool LeftOut(const Plan& plan, Node& node) {
  if (node.parent == nullptr) {
    node.rootDevice = node.device;
    return false;
  }
  node.skipped = node.known && plan.LeavesOut(node.rootDevice, node.device);
  return node.skipped;
}

int ReadNames(const Plan& plan, const Node& node, int fd, io::DirNames& names) {
  if (!node.onlyName.empty()) {
    struct stat info {};
    if (::fstatat(fd, node.onlyName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    names.Add(node.onlyName, static_cast<unsigned char>(IFTODT(info.st_mode)));
    return 0;
  }
  if (!plan.names) return io::ListDirectory(fd, names);
  std::vector<io::DirName> given;
  const int error = plan.names(node, fd, given);
  for (const io::DirName& name : given) names.Add(name.Name, name.Type);
  return error;
}

void LoadIgnoreRules(Node& node, int fd, std::vector<IgnoreFileError>& errors) {
  // A listed file is searched whatever the ignore files say.
  if (!node.onlyName.empty()) return;
  const IgnoreFiles files;
  std::string dir = node.path;
  if (dir.size() > 1) dir.pop_back();
  std::vector<IgnoreRules> rules = LoadDirectoryRules(fd, dir, files, errors);
  if (node.parent == nullptr) {
    auto stack = std::make_shared<IgnoreStack>(AncestorStack(dir, files, errors));
    stack->Push("", std::move(rules));
    node.ignore = std::move(stack);
    return;
  }
  if (rules.empty()) return;  // its parent's rules, shared
  auto stack = node.parent->ignore ? std::make_shared<IgnoreStack>(*node.parent->ignore) : std::make_shared<IgnoreStack>();
  std::string relative = node.path.substr(node.rootLength);
  relative.pop_back();
  stack->Push(relative, std::move(rules));
  node.ignore = std::move(stack);
}

bool Ignored(const Node& node, std::string_view name, bool isDir) {
  if (node.ignore == nullptr || node.ignore->Empty()) return false;
  std::string path = node.path.substr(node.rootLength);
  path += name;
  return node.ignore->Match(path, isDir) == IgnoreMatch::kIgnored;
}

Answer CheckHere(WalkThread& thread, Node& node, const TFileEntry& entry, bool byPath, std::string& error,
                 Opened* opened) {
  scan::ContentOptions options;
  CheckKey key;
  const scan::ContentProgram* program = nullptr;
  if (thread.content != nullptr) {
    program = thread.content->Prepare(options, key);
    if (program == nullptr) return Answer::kNoMatch;
  }
  return CheckPrepared(thread, node, entry, byPath, program, options, error, opened);
}

Answer CheckPrepared(WalkThread& thread, Node& node, const TFileEntry& entry, bool byPath,
                     const scan::ContentProgram* program, const scan::ContentOptions& options, std::string& error,
                     Opened* opened) {
  // Through the directory the walk holds, or the one its path leads to now.
  io::Fd fresh;
  if (byPath) fresh = thread.fds.OpenFresh(node);
  const int dirfd = byPath ? fresh.Get() : thread.fds.Get(node);
  if (dirfd < 0) {
    if (errno == ENOENT) return Answer::kVanished;
    error = DirErrorMessage(errno);
    return Answer::kFailed;
  }
  try {
    scan::Pump pump(thread.checkTick);
    Answer answer = thread.checker.Check(dirfd, entry, thread.followLinks, program, options, thread.skipBinary,
                                         pump, thread.notes, error, opened);
    if (answer == Answer::kNoDescriptor) {
      // The walk's own descriptors go but the directory's, and once more.
      if (!byPath) thread.fds.CloseAllBut(&node);
      answer = thread.checker.Check(dirfd, entry, thread.followLinks, program, options, thread.skipBinary, pump,
                                    thread.notes, error, opened);
    }
    if (answer == Answer::kNoDescriptor) {
      error = std::strerror(EMFILE);
      answer = Answer::kFailed;
    }
    return answer;
  } catch (const Abandoned&) {
    return Answer::kAbandoned;
  }
}

// ---------------------------------------------------------------- the plain source

namespace {

// Descriptors the walk leaves to the file it checks, the output and its
// caller.
constexpr int64_t kReserved = 6;

class PlainSource : public DirSource {
 public:
  PlainSource(const Plan& plan, WalkThread& thread) : plan_(plan), thread_(thread) {
    // With few descriptors to spare, the walk holds fewer directories.
    thread_.fds.SetLimit(static_cast<size_t>(std::max<int64_t>(0, io::SpareDescriptors() - kReserved)));
  }

  NodePtr Root(const RootSpec& root, size_t index, uint64_t runs) override {
    auto node = std::make_shared<Node>();
    node->path = root.path;
    node->onlyName = root.onlyName;
    node->index = static_cast<uint32_t>(index);
    node->rootLength = root.path.size();
    if (OpenNow(*node, runs) < 0) Unopened(*node, AT_FDCWD, root.path.empty() ? "." : root.path);
    LeftOut(plan_, *node);
    return node;
  }

  const Listing& Enter(Node& node, uint64_t runs) override {
    Read(node, runs, true);
    return *node.listing;
  }

  const Listing& Rescan(Node& node, uint64_t runs) override {
    // Nothing ran that could have changed it: the last read stands.
    if (runs != node.runsAtRead) Read(node, runs, false);
    return *node.listing;
  }

  bool Visit(Node& node, size_t index, VisitNeeds needs, uint64_t runs, TFileEntry& entry) override {
    const Listing& listing = *node.listing;
    const uint8_t type = listing.Type(index);
    const bool unknownKind = type == DT_LNK || type == DT_UNKNOWN;
    // Code that ran since the read may have removed it: a query tells.
    if (!needs.status && !needs.stamp && !(needs.kind && unknownKind) && runs == node.runsAtRead) {
      listing.Get(index, entry);
      return true;
    }
    // Queried in the directory as it was read, as an enumeration does.
    const std::string name(listing.Name(index));
    int dirfd = thread_.fds.Get(node);
    if (dirfd < 0) {
      // The directory itself went: its entries with it.
      if (errno == ENOENT) return false;
      FillListedEntry(name, type, entry);
      entry.StatError = errno;
      return true;
    }
    return ExamineEntry(dirfd, name, type, entry, plan_.followLinks);
  }

  Answer Check(Node& node, size_t, const TFileEntry& entry, uint64_t runs, std::string& error,
               Opened& opened) override {
    // Opened by its path, as the walk by paths opens it, where code ran
    // since the directory was opened (and the path is not too long for it).
    return CheckHere(thread_, node, entry, runs != node.runsAtOpen, error, &opened);
  }

  NodePtr NextSubdir(Node& node, uint64_t runs, int& error) override {
    error = 0;
    if (node.nextSubdir == 0) Rescan(node, runs);
    const Listing& listing = *node.listing;
    while (node.nextSubdir < listing.Size()) {
      const size_t at = node.nextSubdir++;
      if (!MaybeDirectory(listing, at) ||
          !EntersSubdir(plan_, node, std::string(listing.Name(at)), listing.Type(at) == DT_LNK)) {
        continue;
      }
      if (NodePtr sub = Subdir(node, listing, at, runs)) return sub;
    }
    error = node.listing->error;
    return nullptr;
  }

  void Leave(Node& node) override { thread_.fds.Close(node); }

 private:
  // Opens node as a walk by its path would now: through its parent's
  // descriptor while nothing ran since the parent was opened, else down
  // its path from its listed directory. Its identity is what it opens to;
  // what its listing saw of it holds only while nothing ran since.
  int OpenNow(Node& node, uint64_t runs) {
    thread_.fds.Close(node);
    const Node* parent = node.parent.get();
    if (parent == nullptr || parent->runsAtRead != runs || node.known) node.expectKnown = false;
    node.known = false;
    node.openError = 0;
    node.runsAtOpen = runs;
    const bool byPath = parent == nullptr || parent->fd < 0 || parent->runsAtOpen != runs;
    return byPath ? thread_.fds.OpenPath(node) : thread_.fds.Get(node);
  }

  // first: the walk enters node, and reads its ignore files then.
  void Read(Node& node, uint64_t runs, bool first) {
    node.runsAtRead = runs;
    try {
      auto listing = std::make_shared<Listing>();
      // Code ran since it was opened: the directory its path now leads to
      // is the one read.
      int fd = runs != node.runsAtOpen ? OpenNow(node, runs) : thread_.fds.Get(node);
      if (fd < 0) {
        listing->error = node.openError != 0 ? node.openError : errno;
      } else {
        if (first && plan_.useIgnoreFiles) LoadIgnoreRules(node, fd, listing->ignoreErrors);
        listing->error = ReadNames(plan_, node, fd, listing->names);
        listing->entries.resize(listing->names.Size());
      }
      node.listing = std::move(listing);
    } catch (const std::exception&) {
      node.listing = OutOfMemoryListing();
    }
  }

  // The subdirectory name of parent as the walk reaches it: opened, or
  // queried when it cannot be; null when it is gone, no directory, or left
  // out.
  NodePtr Subdir(Node& parent, const Listing& listing, size_t at, uint64_t runs) {
    NodePtr sub = MakeChild(parent, listing, at, static_cast<uint32_t>(at), plan_.followLinks);
    int parentFd = thread_.fds.Get(parent);
    if (parentFd < 0) return nullptr;
    if (OpenNow(*sub, runs) < 0) {
      // Opened through its parent: failing for a link to nowhere or a
      // file (the entry changed), a link not followed, or for want of rights.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return nullptr;
      if (errno != ESTALE && !Unopened(*sub, parentFd, sub->name)) return nullptr;
      if (errno == ESTALE) sub->openError = ESTALE;
    }
    if (LeftOut(plan_, *sub)) {
      thread_.fds.Close(*sub);
      return nullptr;
    }
    if (sub->known) sub->loopsTo = sub->Ancestor(sub->device, sub->inode);
    if (sub->loopsTo != nullptr) thread_.fds.Close(*sub);
    return sub;
  }

  // Records why node could not be opened, with its identity where a query
  // still gives one; false when it is no directory (or gone).
  static bool Unopened(Node& node, int dirfd, const std::string& name) {
    node.openError = errno;
    struct stat info {};
    const int flags = node.parent == nullptr || node.followOnOpen ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(dirfd, name.c_str(), &info, flags) != 0) return node.parent == nullptr;
    if (!S_ISDIR(info.st_mode)) return node.parent == nullptr;
    node.known = true;
    node.device = info.st_dev;
    node.inode = info.st_ino;
    return true;
  }

  const Plan& plan_;
  WalkThread& thread_;
};

}  // namespace

std::unique_ptr<DirSource> MakePlainSource(const Plan& plan, WalkThread& thread) {
  return std::make_unique<PlainSource>(plan, thread);
}

}  // namespace vyn::walk
