// Globs that choose files, as ripgrep's --glob, --iglob and --type take
// them: an ordered list of gitignore-style globs, with braces, where a
// plain glob selects and a '!' one leaves out, the last that matches
// deciding; built on the rule sets of Rules.h, matched with their answers
// turned round.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "walk/ignore/Rules.h"

namespace vyn::walk {

// The most globs one pattern's braces may stand for ("{a,b}{c,d}" is four).
inline constexpr size_t kMaxGlobAlternatives = 4096;

// One glob as given: "*.md", "!*.min.js", "src/**/*.{h,cpp}", "build/";
// foldCase makes its ASCII letters match either case.
struct SelectionGlob {
  std::string pattern;
  bool foldCase = false;
};

// The patterns that pattern's braces stand for, in order: "a{b,c{d,e}}"
// gives "ab", "acd", "ace". A '\' escapes the next byte, and braces inside
// "[...]" are plain bytes. False with reason for an unclosed '{' or a
// stray '}', or more than kMaxGlobAlternatives patterns.
bool ExpandBraces(std::string_view pattern, std::vector<std::string>& expanded, std::string& reason);

// The pattern with each ASCII letter made to match either case: "a" as
// "[aA]", and letters and letter ranges inside "[...]" joined by the
// other case's.
std::string FoldCase(std::string_view pattern);

// What globs say of one entry: the last matching glob selects it, leaves
// it out, or no glob matches.
enum class Choice { kNone, kSelected, kLeftOut };

class GlobSelection {
 public:
  GlobSelection() = default;

  // The selection of globs, in order (the later one winning where several
  // match). nullopt with reason naming the first glob that cannot be
  // matched: an unclosed '{' or '[', a stray '}', an unknown "[:class:]",
  // a trailing lone '\', or too many alternatives. Each glob is matched
  // as a line of an ignore file would be (a '/' anchors it to the
  // walk's root, a trailing '/' makes it name directories only, "**"
  // spans directories), but for a leading '#' and trailing blanks, which
  // are part of the name.
  static std::optional<GlobSelection> Make(const std::vector<SelectionGlob>& globs, std::string& reason);

  // The choice for the entry at path, relative to the walk's root
  // ("name", "sub/name"), whose last component is name.
  Choice Match(std::string_view path, std::string_view name, bool isDir) const;

  bool Empty() const { return rules_.Empty(); }
  // True when some glob selects: entries that none matches are then left out.
  bool Selects() const { return selects_; }
  // True when some glob looks at the whole path, not only the name.
  bool NeedsPath() const { return rules_.NeedsPath(); }

 private:
  IgnoreRules rules_;
  bool selects_ = false;
};

}  // namespace vyn::walk
