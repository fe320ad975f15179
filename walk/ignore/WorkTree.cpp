// Loading: ignore files read whole through the one file reader and parsed,
// a directory's files in their order, and the git work tree found by
// walking up from a directory, with the rules of the directories above.
#include "walk/ignore/WorkTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "io/Descriptor.h"
#include "io/FileReader.h"
#include "platform/DirEnum.h"

namespace vyn::walk {
namespace {

constexpr size_t kNone = std::string_view::npos;

// The largest .git file or commondir file read: one path and a newline.
constexpr int64_t kMaxGitLinkBytes = 16 * 1024;

std::string LimitText(int64_t limit) {
  return limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                    : std::to_string(limit / 1024) + " KiB";
}

// Reads the regular file name (in dirFd) whole into text as it is at the
// read, at most limit bytes; never blocks on a FIFO.
IgnoreLoad ReadSmallFile(int dirFd, const char* name, bool noFollow, int64_t limit, std::string& text,
                         std::string& reason) {
  io::FileReader file;
  const int opened = file.Open(dirFd, name, io::FileReader::Kind::kRegular, !noFollow);
  if (opened == ENOENT || opened == ENOTDIR) return IgnoreLoad::kMissing;
  if (opened != 0) {
    reason = opened == io::FileReader::kNotRegular ? "not a regular file"
             : noFollow && opened == ELOOP          ? "symbolic link not followed"
                                                    : FindErrorMessage(opened);
    return IgnoreLoad::kFailed;
  }
  const std::string tooLarge = "file too large (limit is " + LimitText(limit) + ")";
  const int64_t size = file.Size();
  if (size > limit) {
    reason = tooLarge;
    return IgnoreLoad::kFailed;
  }
  // A byte past the size at the open tells whether the file grew since;
  // then the rest, up to a byte past the limit, whether it grew too far.
  text.resize(static_cast<size_t>(size) + 1);
  int64_t got = file.ReadAt(text.data(), size + 1, 0);
  if (got > size && got <= limit) {
    text.resize(static_cast<size_t>(limit) + 1);
    const int64_t more = file.ReadAt(text.data() + got, limit + 1 - got, got);
    got = more < 0 ? -1 : got + more;
  }
  if (got < 0) {
    reason = FindErrorMessage(errno);
    return IgnoreLoad::kFailed;
  }
  if (got > limit) {
    reason = tooLarge;
    return IgnoreLoad::kFailed;
  }
  text.resize(static_cast<size_t>(got));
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
                          std::vector<IgnoreFileError>& errors, bool* inWorkTree) {
  std::optional<WorkTree> tree = FindWorkTree(dir);
  if (inWorkTree != nullptr) *inWorkTree = tree.has_value();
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
    io::Fd directory(io::OpenAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
      errors.push_back({path, FindErrorMessage(errno)});
      continue;
    }
    stack.PushAncestor(ancestor, LoadDirectoryRules(directory.Get(), path, files, errors));
  }
  return stack;
}

}  // namespace vyn::walk
