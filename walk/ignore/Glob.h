// The glob engine under the ignore rules: one gitignore-style pattern parsed
// into the cheapest kind that decides it (a literal, a prefix, a suffix, or
// wildcards over a name or a path) and matched against a subject. It knows
// nothing of files, directories or which of several patterns wins.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::walk {

// A set of bytes: what a "[...]" matches, and what a subject may start or
// end with.
class ByteSet {
 public:
  void Add(unsigned char byte) { bits_[byte >> 6] |= uint64_t{1} << (byte & 63); }
  void AddRange(unsigned char first, unsigned char last) {
    for (int byte = first; byte <= last; ++byte) Add(static_cast<unsigned char>(byte));
  }
  void Remove(unsigned char byte) { bits_[byte >> 6] &= ~(uint64_t{1} << (byte & 63)); }
  void Invert() {
    for (uint64_t& word : bits_) word = ~word;
  }
  bool Has(unsigned char byte) const { return (bits_[byte >> 6] >> (byte & 63)) & 1; }
  int Count() const {
    int count = 0;
    for (uint64_t word : bits_) count += std::popcount(word);
    return count;
  }
  static ByteSet All() {
    ByteSet set;
    set.Invert();
    return set;
  }
  static ByteSet Of(unsigned char byte) {
    ByteSet set;
    set.Add(byte);
    return set;
  }

 private:
  std::array<uint64_t, 4> bits_{};
};

// What a glob is matched as, cheapest first. A pattern without '/' (or
// one whose only '/' follow a leading "**") looks at the subject's name,
// its last component; any other at the whole path. The path kinds come
// last, as OnPath counts on (grep ORDER GLOBKIND).
enum class GlobKind : uint8_t {
  kLiteral,       // the name is Text() ("Makefile", "\*")
  kPrefix,        // the name starts with Text() ("foo*"; "**" with none)
  kSuffix,        // the name ends with Text() ("*.tar.gz", "*~"; "*" with none)
  kWildcard,      // the name matches the wildcards ("a?c", "*.[oa]")
  kPathLiteral,   // the path is Text() ("/build", "doc/frotz")
  kPathPrefix,    // the path continues past Text() ("build/**")
  kPathWildcard,  // the path starts with Text() and its rest matches ("doc/*/x")
};

// One pattern. Subjects are bytes, compared case-sensitively; "*", "?" and
// "[...]" never match '/'; a leading "**/", a trailing "/**" (which needs
// at least one component) and an inner "/**/" span directories, and any
// other run of stars is one "*". One corner differs from git's own
// matcher, which there follows its code rather than its manual: in a
// pattern whose first wildcard is a "**" right after other characters
// ("foo**/bar"), git lets that "**" span directories.
class Glob {
 public:
  // The glob of pattern, one line of an ignore file without its leading
  // '!' and trailing '/' (not empty); a leading '/' only anchors it.
  // nullopt for one that can never match: an unclosed '[', an unknown
  // "[:class:]", a trailing lone '\'.
  static std::optional<Glob> Parse(std::string_view pattern);

  // The kind the pattern took, which says how Matches tests it.
  GlobKind Kind() const { return kind_; }
  // True for the kinds that look at the whole path. ORDER GLOBKIND
  bool OnPath() const { return kind_ >= GlobKind::kPathLiteral; }
  // The plain bytes of the kind: the literal, the prefix, the suffix, or
  // the leading components of a path glob with their '/' ("doc/"); empty
  // for kWildcard.
  const std::string& Text() const { return text_; }

  // Whether the glob matches the subject at path ("name", "sub/name": not
  // empty, no leading or trailing '/'), whose last component is name.
  // Here, so that the cheap kinds cost a rule set's loop no call.
  bool Matches(std::string_view path, std::string_view name) const {
    switch (kind_) {
      case GlobKind::kLiteral: return name == text_;
      case GlobKind::kPrefix: return name.starts_with(text_);
      case GlobKind::kSuffix: return name.ends_with(text_);
      case GlobKind::kWildcard: return MatchesName(name);
      case GlobKind::kPathLiteral: return path == text_;
      case GlobKind::kPathPrefix: return path.size() > text_.size() && path.starts_with(text_);
      case GlobKind::kPathWildcard: return MatchesPath(path);
    }
    return false;
  }

  // The bytes a subject that matches can start and end with (the name's
  // or the path's, as OnPath says); more are allowed, never fewer.
  ByteSet FirstBytes() const;
  ByteSet LastBytes() const;

 private:
  // One step of a component: a byte, '?', a "[...]", or a star.
  struct Token {
    enum Kind : uint8_t { kByte, kAnyByte, kClass, kStar };
    Kind kind;
    unsigned char byte;  // kByte
    uint32_t set;        // kClass: index into sets_
  };
  // The tokens of one path component of the pattern, or a "**" component.
  struct Segment {
    uint32_t begin;
    uint32_t end;
    bool globstar;
  };

  Glob() = default;
  bool Compile(std::string_view pattern);
  void ClassifyName();
  void ClassifyPath();
  void NoteBounds();
  bool MatchesName(std::string_view name) const;
  bool MatchesPath(std::string_view path) const;
  bool TokenMatches(const Token& token, unsigned char byte) const;
  bool MatchSegment(const Segment& segment, std::string_view component) const;
  bool MatchSegments(std::string_view path) const;
  bool AllBytes(const Segment& segment) const;
  std::string BytesOf(uint32_t begin, uint32_t end) const;
  ByteSet BytesAt(const Segment& segment, uint32_t token) const;

  GlobKind kind_ = GlobKind::kLiteral;
  // For the wildcard kinds: the fewest bytes a matching subject has, and
  // the longest run of plain bytes in them, which any match holds.
  size_t minLength_ = 0;
  std::string text_;
  std::string required_;
  // The segments matched (after Text() for a path), their tokens and their
  // bracket sets.
  std::vector<Segment> segments_;
  std::vector<Token> tokens_;
  std::vector<ByteSet> sets_;
};

}  // namespace vyn::walk
