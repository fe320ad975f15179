// Loading: ignore files read whole and parsed, a directory's files in
// their order, and the git work tree found by walking up from a
// directory, with the rules of the directories above.
#include "walk/ignore/WorkTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/DirEnum.h"

namespace vyn::walk {
namespace {

constexpr size_t kNone = std::string_view::npos;

// The largest .git file or commondir file read: one path and a newline.
constexpr int64_t kMaxGitLinkBytes = 16 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::string LimitText(int64_t limit) {
  return limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                    : std::to_string(limit / 1024) + " KiB";
}

// Reads the regular file name (in dirFd) whole into text, at most limit
// bytes; never blocks on a FIFO.
IgnoreLoad ReadSmallFile(int dirFd, const char* name, bool noFollow, int64_t limit, std::string& text,
                         std::string& reason) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
  FileDescriptor file(openat(dirFd, name, flags));
  if (file.Get() < 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return IgnoreLoad::kMissing;
    reason = noFollow && error == ELOOP ? "symbolic link not followed" : FindErrorMessage(error);
    return IgnoreLoad::kFailed;
  }
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) {
    reason = FindErrorMessage(errno);
    return IgnoreLoad::kFailed;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return IgnoreLoad::kFailed;
  }
  std::string tooLarge = "file too large (limit is " + LimitText(limit) + ")";
  if (status.st_size > limit) {
    reason = tooLarge;
    return IgnoreLoad::kFailed;
  }
  text.clear();
  text.reserve(static_cast<size_t>(status.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = read(file.Get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = FindErrorMessage(errno);
      return IgnoreLoad::kFailed;
    }
    if (static_cast<int64_t>(text.size()) + got > limit) {  // it grew since fstat
      reason = tooLarge;
      return IgnoreLoad::kFailed;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return IgnoreLoad::kLoaded;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The first line of the file at path without its line end, or "".
std::string FirstLine(const std::string& path) {
  std::string text;
  std::string reason;
  if (ReadSmallFile(AT_FDCWD, path.c_str(), false, kMaxGitLinkBytes, text, reason) !=
      IgnoreLoad::kLoaded) {
    return {};
  }
  text.erase(std::min(text.find('\n'), text.size()));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// A path read from a file in dir: relative ones are taken from dir.
std::string FromDir(const std::string& dir, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : JoinPath(dir, path);
}

// The git directory whose info/exclude applies to the work tree whose .git
// is the file gitFile in root: the common directory of a linked work tree.
std::string GitDirOfLink(const std::string& root, const std::string& gitFile) {
  constexpr std::string_view kPrefix = "gitdir: ";
  std::string line = FirstLine(gitFile);
  if (!line.starts_with(kPrefix)) return {};
  std::string gitDir = FromDir(root, line.substr(kPrefix.size()));
  std::string common = FirstLine(JoinPath(gitDir, "commondir"));
  return common.empty() ? gitDir : FromDir(gitDir, common);
}

}  // namespace

IgnoreLoad LoadIgnoreFile(int dirFd, const char* name, bool noFollow, IgnoreRules& rules,
                          std::string& reason) {
  std::string text;
  IgnoreLoad load = ReadSmallFile(dirFd, name, noFollow, kMaxIgnoreFileBytes, text, reason);
  if (load == IgnoreLoad::kLoaded) rules = IgnoreRules::Parse(text);
  return load;
}

std::vector<IgnoreRules> LoadDirectoryRules(int dirFd, std::string_view dirPath,
                                            const IgnoreFiles& files,
                                            std::vector<IgnoreFileError>& errors) {
  std::vector<IgnoreRules> rules;
  auto load = [&](const char* name) {
    IgnoreRules file;
    std::string reason;
    IgnoreLoad outcome = LoadIgnoreFile(dirFd, name, true, file, reason);
    if (outcome == IgnoreLoad::kFailed) errors.push_back({JoinPath(dirPath, name), reason});
    if (outcome == IgnoreLoad::kLoaded && !file.Empty()) rules.push_back(std::move(file));
  };
  if (files.dotIgnore) load(kDotIgnoreName);
  if (files.gitignore) load(kGitignoreName);
  return rules;
}

std::optional<WorkTree> FindWorkTree(const std::string& dir) {
  char* resolved = realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string path = resolved;
  std::free(resolved);
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  const dev_t device = status.st_dev;
  std::string below;
  for (;;) {
    std::string gitEntry = JoinPath(path, ".git");
    if (stat(gitEntry.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) return WorkTree{path, gitEntry, below};
      if (S_ISREG(status.st_mode)) return WorkTree{path, GitDirOfLink(path, gitEntry), below};
    }
    if (path == "/") return std::nullopt;
    size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (stat(parent.c_str(), &status) != 0 || status.st_dev != device) return std::nullopt;
    std::string name = path.substr(slash + 1);
    below = below.empty() ? name : name + '/' + below;
    path = std::move(parent);
  }
}

IgnoreStack AncestorStack(const std::string& dir, const IgnoreFiles& files,
                          std::vector<IgnoreFileError>& errors) {
  std::optional<WorkTree> tree = FindWorkTree(dir);
  if (!tree) return IgnoreStack();
  IgnoreStack stack(tree->dirInTree);
  if (files.gitExclude && !tree->gitDir.empty()) {
    std::string path = JoinPath(tree->gitDir, kGitExcludePath);
    IgnoreRules exclude;
    std::string reason;
    switch (LoadIgnoreFile(AT_FDCWD, path.c_str(), false, exclude, reason)) {
      case IgnoreLoad::kLoaded: stack.PushAncestor("", {exclude}); break;
      case IgnoreLoad::kFailed: errors.push_back({path, reason}); break;
      case IgnoreLoad::kMissing: break;
    }
  }
  if (tree->dirInTree.empty()) return stack;
  // The root and each directory below it down to dir's parent.
  std::string_view below = tree->dirInTree;
  std::vector<std::string_view> ancestors{std::string_view()};
  for (size_t slash = below.find('/'); slash != kNone; slash = below.find('/', slash + 1)) {
    ancestors.push_back(below.substr(0, slash));
  }
  for (std::string_view ancestor : ancestors) {
    std::string path = ancestor.empty() ? tree->root : JoinPath(tree->root, ancestor);
    FileDescriptor directory(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0) {
      errors.push_back({path, FindErrorMessage(errno)});
      continue;
    }
    stack.PushAncestor(ancestor, LoadDirectoryRules(directory.Get(), path, files, errors));
  }
  return stack;
}

}  // namespace vyn::walk
