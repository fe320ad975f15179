// Loading and discovery of ignore files: reading one file into IgnoreRules
// (through the one file reader, bounded, links inside a work tree not
// followed), the files of one directory of a walk, the git work tree that
// holds a directory, and the stack of the directories above a walk's start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "walk/ignore/Rules.h"

namespace vyn::walk {

// The names of the ignore files read in each directory of a walk, and of
// the work tree's own exclude file below its git directory.
inline constexpr const char* kDotIgnoreName = ".ignore";
inline constexpr const char* kGitignoreName = ".gitignore";
inline constexpr const char* kGitExcludePath = "info/exclude";

// The largest ignore file read; a larger one is reported and left out.
inline constexpr int64_t kMaxIgnoreFileBytes = 16 * 1024 * 1024;

// Which ignore files to read.
struct IgnoreFiles {
  bool dotIgnore = true;   // .ignore in each directory
  bool gitignore = true;   // .gitignore in each directory
  bool gitExclude = true;  // info/exclude of the work tree's git directory
};

// An ignore file that exists but could not be read: its path as the
// caller named it, and why (an errno text, or our own).
struct IgnoreFileError {
  std::string path;
  std::string reason;
};

// The outcome of LoadIgnoreFile.
enum class IgnoreLoad { kLoaded, kMissing, kFailed };

// Reads the ignore file name in the directory open as dirFd (AT_FDCWD for
// the working directory; name may then be a path). kMissing when there is
// none; kFailed with reason when it exists but cannot be read, is not a
// regular file, is larger than kMaxIgnoreFileBytes, or (with noFollow, as
// git reads the files inside a work tree) is a symbolic link.
IgnoreLoad LoadIgnoreFile(int dirFd, const char* name, bool noFollow, IgnoreRules& rules,
                          std::string& reason);

// The rules of the ignore files in the directory open as dirFd, highest
// precedence first (.ignore, then .gitignore), empty files left out; ready
// for IgnoreStack::Push. A file that cannot be read is added to errors, its
// path as dirPath + '/' + its name, and left out.
std::vector<IgnoreRules> LoadDirectoryRules(int dirFd, std::string_view dirPath,
                                            const IgnoreFiles& files,
                                            std::vector<IgnoreFileError>& errors);

// A git work tree, as found from a directory inside it.
struct WorkTree {
  std::string root;       // the directory that holds .git, resolved
  std::string gitDir;     // where info/exclude lives; "" when unknown
  std::string dirInTree;  // the starting directory below root: "x/y", or ""
};

// The work tree that holds dir: the nearest of dir (resolved) and its
// ancestors with a .git entry, a directory or a file "gitdir: PATH" (a
// linked work tree or submodule, whose exclude file lies in the common git
// directory its commondir file names). Like git, the search stops at a file
// system boundary. nullopt when there is none or dir cannot be resolved.
std::optional<WorkTree> FindWorkTree(const std::string& dir);

// The stack for a walk that starts at dir: when dir lies in a work tree,
// the exclude file and the ignore files of the directories from the work
// tree's root down to dir's parent, as ancestors (the walk pushes dir's own
// files when it enters it); an empty stack otherwise. Files that cannot be
// read are added to errors. inWorkTree, when given, is told whether dir
// lies in a work tree.
IgnoreStack AncestorStack(const std::string& dir, const IgnoreFiles& files,
                          std::vector<IgnoreFileError>& errors, bool* inWorkTree = nullptr);

}  // namespace vyn::walk
