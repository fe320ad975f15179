// Ignore files with git's rules, for the file walk: IgnoreRules holds the
// patterns of one file (.ignore, .gitignore, .git/info/exclude), classified
// when parsed so that most names cost a hash look-up or a compare;
// IgnoreStack answers for an entry from the files of the directories the
// walk is in; the loaders read those files and find the git work tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::walk {

// What the rules say of one entry: no pattern matched, the last matching
// one ignores it, or the last matching one is a negation ("!") that
// includes it again.
enum class IgnoreMatch { kNone, kIgnored, kIncluded };

// The patterns of one ignore file. Copies share the parsed patterns.
//
// Names are bytes, compared case-sensitively; "*", "?" and "[...]" never
// match '/'; a leading "**/", a trailing "/**" and an inner "/**/" span
// directories and any other run of stars is one "*". One corner differs
// from git's own matcher, which there follows its code rather than its
// manual: in a pattern whose first wildcard is a "**" right after other
// characters ("foo**/bar"), git lets that "**" span directories.
class IgnoreRules {
 public:
  IgnoreRules();

  // The patterns of text, the whole content of one ignore file: one a line
  // (LF or CRLF), a UTF-8 byte order mark at the start skipped, blank lines
  // and lines starting with '#' left out, trailing spaces cut unless
  // escaped with '\'. A pattern that can never match (an unclosed '[', an
  // unknown "[:class:]", a trailing lone '\') is kept and never matches,
  // as in git.
  static IgnoreRules Parse(std::string_view text);

  // The answer of the last pattern that matches the entry at path, given
  // relative to the directory of the ignore file ("name", "sub/name": not
  // empty, no leading or trailing '/'); name is its last component and
  // isDir says whether the entry is a directory (a pattern ending in '/'
  // matches only those; git counts a link to a directory as no directory).
  IgnoreMatch Match(std::string_view path, std::string_view name, bool isDir) const;

  // The number of patterns kept.
  size_t Size() const;
  bool Empty() const { return Size() == 0; }
  // True when some pattern holds a '/' and so needs the whole path, not
  // only the name.
  bool NeedsPath() const;

  struct Data;

 private:
  std::shared_ptr<const Data> data_;
};

// The rules in force during a walk: those of the directories from the top
// of the tree down to the one being read. A deeper directory's files
// override a shallower one's; within a directory the files come in the order
// pushed (the walk pushes .ignore, then .gitignore, then, at the top of a
// work tree, .git/info/exclude); within a file the last matching pattern
// decides.
//
// Assumes what the walk does: it does not enter a directory that Match
// ignores, so nothing below such a directory is asked about, and a negation
// cannot include a file again when a directory above it is ignored.
//
// Copies are cheap enough to hand one to each thread of a parallel walk;
// Match may be called from several threads at once on the same stack.
class IgnoreStack {
 public:
  // rootInTree: where the stack's root (the directory the walk starts at)
  // lies below the outermost directory whose rules PushAncestor adds, as
  // "x/y"; "" when it is that directory or nothing is added above the root.
  explicit IgnoreStack(std::string rootInTree = {});

  // Adds the rules of a directory above the root or of the root itself,
  // given by its path below the outermost directory ("" for it, "x" for its
  // subdirectory x); rules come highest precedence first. Only before the
  // first Push, outermost first; these are never popped.
  void PushAncestor(std::string_view dirInTree, std::vector<IgnoreRules> rules);

  // Adds the rules of the directory dir, relative to the root ("" for the
  // root itself, "sub/dir"), highest precedence first: the walk calls it on
  // entering dir, with the rules LoadDirectoryRules gives, empty or not.
  void Push(std::string_view dir, std::vector<IgnoreRules> rules);
  // Removes what the last Push added: the walk calls it on leaving.
  void Pop();

  // The answer for the entry at path, relative to the root ("name",
  // "sub/dir/name": not empty, no leading or trailing '/'), which lies in
  // the directory last pushed; isDir as for IgnoreRules::Match.
  IgnoreMatch Match(std::string_view path, bool isDir) const;

  // True while no rules are in force.
  bool Empty() const { return entries_.empty(); }

 private:
  struct Entry {
    IgnoreRules rules;
    // Where the path relative to the rules' directory starts: in the path
    // asked about, or for an ancestor in rootInTree_ + '/' + that path.
    size_t offset;
    bool ancestor;
  };
  IgnoreMatch MatchAncestors(size_t end, std::string_view path, std::string_view name,
                             bool isDir) const;

  std::string rootInTree_;
  std::vector<Entry> entries_;  // lowest precedence first
  std::vector<size_t> pushed_;  // entries_ sizes before each Push
};

// ---------------------------------------------------------------- loading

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
// read are added to errors.
IgnoreStack AncestorStack(const std::string& dir, const IgnoreFiles& files,
                          std::vector<IgnoreFileError>& errors);

}  // namespace vyn::walk
