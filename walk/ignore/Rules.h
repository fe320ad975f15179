// The rule sets of ignore files, with git's rules: IgnoreRules holds one
// file's patterns (.ignore, .gitignore, .git/info/exclude), globs of Glob.h
// kept so that most names cost a hash look-up or a compare; IgnoreStack
// answers for an entry from the files of the directories a walk is in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::walk {

// What the rules say of one entry: no pattern matched, the last matching
// one ignores it, or the last matching one is a negation ("!") that
// includes it again.
enum class IgnoreMatch { kNone, kIgnored, kIncluded };

// The patterns of one ignore file, each a Glob (whose comment says how
// they match and where they differ from git). Copies share the parsed
// patterns.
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

}  // namespace vyn::walk
