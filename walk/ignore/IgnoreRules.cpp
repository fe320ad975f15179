// Ignore files: parsing a file's lines into classified patterns, matching
// names and paths against them, the stack of a walk, and reading the files
// and the work tree they belong to.
#include "walk/ignore/IgnoreRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <utility>

#include "platform/DirEnum.h"

namespace vyn::walk {
namespace {

constexpr size_t kNone = std::string_view::npos;

// The bytes a "[...]" matches.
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

// One step of a compiled glob within one path component.
struct Token {
  enum Kind : uint8_t { kByte, kAnyByte, kClass, kStar };
  Kind kind;
  unsigned char byte;  // kByte
  uint32_t set;        // kClass: index into Data::sets
};

// The tokens of one path component of a pattern, or a "**" component.
struct Segment {
  uint32_t begin;
  uint32_t end;
  bool globstar;
};

// How a pattern that is no table key is matched, cheapest first.
enum class Shape : uint8_t {
  kPrefix,      // the name starts with text ("foo*", and "*" with no text)
  kSuffix,      // the name ends with text ("*.tar.gz", "*~")
  kGlob,        // the name matches segment segBegin
  kPathPrefix,  // the path continues past text ("build/**")
  kPathGlob,    // the path starts with text and its rest matches the segments
};

struct Pattern {
  int32_t index;  // the line's place among the patterns
  Shape shape;
  bool dirOnly;
  std::string text;
  uint32_t segBegin = 0;
  uint32_t segEnd = 0;
  // For globs: the longest run of plain bytes in them, which any match
  // holds, and the fewest bytes a matching subject has.
  std::string required;
  size_t minLength = 0;
};

// The highest pattern index under a table key, and the highest of those
// that match entries other than directories too; -1 for none.
struct Best {
  int32_t any = -1;
  int32_t notDirOnly = -1;
  void Note(int32_t index, bool dirOnly) {
    any = std::max(any, index);
    if (!dirOnly) notDirOnly = std::max(notDirOnly, index);
  }
  int32_t For(bool isDir) const { return isDir ? any : notDirOnly; }
};

// Lists of positions in the patterns, by byte value.
struct ByteIndex {
  std::vector<uint32_t> start;  // 257: byte b's list ends where b + 1's starts
  std::vector<uint32_t> positions;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using Table = std::unordered_map<std::string, Best, StringHash, std::equal_to<>>;

}  // namespace

struct IgnoreRules::Data {
  Table names;       // literal names ("Makefile", "node_modules/")
  Table extensions;  // "*.ext" by ext, with no '.' in it
  Table paths;       // literal paths below the file's directory ("/build", "doc/frotz")
  std::vector<Pattern> others;  // highest index first
  // With enough of them, the positions in others of the patterns that can
  // match a subject with a given last byte (the same for name and path),
  // first byte of the name, or first byte of the path; anyBytes holds the
  // rest, or all of them when they are not indexed.
  bool indexed = false;
  ByteIndex byLastByte;
  ByteIndex byNameFirst;
  ByteIndex byPathFirst;
  std::vector<uint32_t> anyBytes;
  std::vector<bool> negated;  // by index
  std::vector<Token> tokens;
  std::vector<Segment> segments;
  std::vector<ByteSet> sets;
  bool needsPath = false;
};

namespace {

// ---------------------------------------------------------------- globs

// The byte at index i of pattern, 0 past its end (no pattern holds a NUL).
unsigned char At(std::string_view pattern, size_t i) {
  return i < pattern.size() ? static_cast<unsigned char>(pattern[i]) : 0;
}

// Adds the members of the "[:name:]" class; false for an unknown name.
// ASCII only, with space as " \t\n\r" and blank as " \t", as git has them.
bool AddNamedClass(std::string_view name, ByteSet& set) {
  auto addIf = [&set](auto member) {
    for (int byte = 0; byte < 128; ++byte) {
      if (member(byte)) set.Add(static_cast<unsigned char>(byte));
    }
  };
  auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](int c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto alpha = [&](int c) { return lower(c) || upper(c); };
  auto graph = [](int c) { return c > ' ' && c < 127; };
  if (name == "alnum") addIf([&](int c) { return alpha(c) || digit(c); });
  else if (name == "alpha") addIf(alpha);
  else if (name == "blank") addIf([](int c) { return c == ' ' || c == '\t'; });
  else if (name == "cntrl") addIf([](int c) { return c < ' ' || c == 127; });
  else if (name == "digit") addIf(digit);
  else if (name == "graph") addIf(graph);
  else if (name == "lower") addIf(lower);
  else if (name == "print") addIf([&](int c) { return c == ' ' || graph(c); });
  else if (name == "punct") addIf([&](int c) { return graph(c) && !alpha(c) && !digit(c); });
  else if (name == "space") addIf([](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  else if (name == "upper") addIf(upper);
  else if (name == "xdigit") {
    addIf([&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  } else {
    return false;
  }
  return true;
}

// Reads the bracket expression that starts at pattern[i] == '[' into set and
// leaves i on its closing ']'. A ']' right after the '[' (or its '!' or '^')
// is a member; "a-z" a range unless '-' comes first or last; '\' takes the
// next byte as it is. False for one that never closes or names an unknown
// class: git then matches nothing with the whole pattern.
bool ParseBracket(std::string_view pattern, size_t& i, ByteSet& set) {
  size_t at = i + 1;
  unsigned char ch = At(pattern, at);
  bool negated = ch == '!' || ch == '^';
  if (negated) ch = At(pattern, ++at);
  unsigned char previous = 0;  // the member a '-' may start a range from
  do {
    if (ch == 0) return false;
    if (ch == '\\') {
      ch = At(pattern, ++at);
      if (ch == 0) return false;
      set.Add(ch);
    } else if (ch == '-' && previous != 0 && At(pattern, at + 1) != 0 && At(pattern, at + 1) != ']') {
      ch = At(pattern, ++at);
      if (ch == '\\') {
        ch = At(pattern, ++at);
        if (ch == 0) return false;
      }
      if (previous <= ch) set.AddRange(previous, ch);
      ch = 0;  // a range's end starts no range
    } else if (ch == '[' && At(pattern, at + 1) == ':') {
      size_t nameStart = at + 2;
      size_t close = nameStart;
      while (At(pattern, close) != 0 && At(pattern, close) != ']') ++close;
      if (At(pattern, close) == 0) return false;
      if (close == nameStart || pattern[close - 1] != ':') {
        // No ":]": the '[' is a member and the scan goes on after it.
        set.Add('[');
        continue;
      }
      if (!AddNamedClass(pattern.substr(nameStart, close - 1 - nameStart), set)) return false;
      at = close;
      ch = 0;
    } else {
      set.Add(ch);
    }
  } while (previous = ch, (ch = At(pattern, ++at)) != ']');
  if (negated) set.Invert();
  set.Remove('/');
  i = at;
  return true;
}

// Appends the segments of pattern (split at '/', escaped or not) to data;
// a component of two or more stars alone becomes a "**" segment, other runs
// of stars one star. False for a pattern that can never match.
bool Compile(std::string_view pattern, IgnoreRules::Data& data) {
  auto segmentStart = static_cast<uint32_t>(data.tokens.size());
  int stars = 0;
  bool onlyStars = true;
  auto endSegment = [&] {
    bool globstar = onlyStars && stars >= 2;
    if (globstar) data.tokens.resize(segmentStart);
    auto end = static_cast<uint32_t>(data.tokens.size());
    data.segments.push_back({segmentStart, end, globstar});
    segmentStart = end;
    stars = 0;
    onlyStars = true;
  };
  auto add = [&](Token token) {
    onlyStars = false;
    data.tokens.push_back(token);
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char ch = At(pattern, i);
    switch (ch) {
      case '/':
        endSegment();
        break;
      case '\\':
        if (i + 1 == pattern.size()) return false;
        ch = At(pattern, ++i);
        if (ch == '/') endSegment();
        else add({Token::kByte, ch, 0});
        break;
      case '*':
        ++stars;
        if (data.tokens.size() == segmentStart || data.tokens.back().kind != Token::kStar) {
          data.tokens.push_back({Token::kStar, 0, 0});
        }
        break;
      case '?':
        add({Token::kAnyByte, 0, 0});
        break;
      case '[': {
        ByteSet set;
        if (!ParseBracket(pattern, i, set)) return false;
        data.sets.push_back(set);
        add({Token::kClass, 0, static_cast<uint32_t>(data.sets.size() - 1)});
        break;
      }
      default:
        add({Token::kByte, ch, 0});
    }
  }
  endSegment();
  return true;
}

bool TokenMatches(const IgnoreRules::Data& data, const Token& token, unsigned char byte) {
  switch (token.kind) {
    case Token::kByte: return token.byte == byte;
    case Token::kAnyByte: return true;
    case Token::kClass: return data.sets[token.set].Has(byte);
    case Token::kStar: break;
  }
  return false;
}

// Whether one path component matches a segment's tokens. A star retries
// from one byte further only after the rest failed, so that the cost stays
// within segment length times component length.
bool MatchSegment(const IgnoreRules::Data& data, const Segment& segment, std::string_view component) {
  size_t token = segment.begin;
  size_t byte = 0;
  size_t starToken = kNone;
  size_t starByte = 0;
  while (byte < component.size()) {
    if (token < segment.end) {
      const Token& current = data.tokens[token];
      if (current.kind == Token::kStar) {
        starToken = ++token;
        starByte = byte;
        continue;
      }
      if (TokenMatches(data, current, static_cast<unsigned char>(component[byte]))) {
        ++token;
        ++byte;
        continue;
      }
    }
    if (starToken == kNone) return false;
    token = starToken;
    byte = ++starByte;
  }
  while (token < segment.end && data.tokens[token].kind == Token::kStar) ++token;
  return token == segment.end;
}

// Whether the components of path match segments [begin, end): each segment
// one component, a "**" any number of them. As in MatchSegment, only the
// last "**" is ever widened, one component at a time.
bool MatchSegments(const IgnoreRules::Data& data, uint32_t begin, uint32_t end, std::string_view path) {
  auto componentEnd = [path](size_t from) { return std::min(path.find('/', from), path.size()); };
  size_t segment = begin;
  size_t start = 0;
  size_t starSegment = kNone;
  size_t starStart = 0;
  for (bool more = !path.empty(); more;) {
    if (segment < end && data.segments[segment].globstar) {
      starSegment = ++segment;
      starStart = start;
      continue;
    }
    size_t stop = componentEnd(start);
    if (segment < end && MatchSegment(data, data.segments[segment], path.substr(start, stop - start))) {
      ++segment;
    } else if (starSegment != kNone) {
      // The "**" takes one more component and the rest starts after it.
      stop = componentEnd(starStart);
      starStart = stop + 1;
      segment = starSegment;
    } else {
      return false;
    }
    more = stop < path.size();
    start = stop + 1;
  }
  while (segment < end && data.segments[segment].globstar) ++segment;
  return segment == end;
}

bool AllBytes(const IgnoreRules::Data& data, const Segment& segment) {
  for (uint32_t i = segment.begin; i < segment.end; ++i) {
    if (data.tokens[i].kind != Token::kByte) return false;
  }
  return true;
}

std::string BytesOf(const IgnoreRules::Data& data, uint32_t begin, uint32_t end) {
  std::string text;
  for (uint32_t i = begin; i < end; ++i) text += static_cast<char>(data.tokens[i].byte);
  return text;
}

// ---------------------------------------------------------------- lines

// Cuts trailing spaces that no '\' escapes; a trailing lone '\' keeps all.
std::string_view TrimTrailingSpaces(std::string_view line) {
  size_t lastSpace = kNone;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (lastSpace == kNone) lastSpace = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return line;
    lastSpace = kNone;
  }
  return lastSpace == kNone ? line : line.substr(0, lastSpace);
}

class Parser {
  // The bytes a pattern's subject can start and end with.
  struct Ends {
    ByteSet first;
    ByteSet last;
    bool path;  // the subject is the path, not the name
  };
  // Below this many patterns outside the tables, trying each costs less
  // than the index; above this many possible bytes, an index gains little.
  static constexpr size_t kIndexFrom = 8;
  static constexpr int kMostBytesIndexed = 128;

 public:
  explicit Parser(IgnoreRules::Data& data) : data_(data) {}

  // Puts the patterns no table holds in the order Match tries them and,
  // when there are enough of them to pay, indexes them: each by the bytes
  // it can end with or start with, whichever are fewer, unless both are
  // most bytes.
  void Finish() {
    std::reverse(data_.others.begin(), data_.others.end());
    std::reverse(ends_.begin(), ends_.end());
    if (data_.others.size() < kIndexFrom) {
      for (uint32_t position = 0; position < data_.others.size(); ++position) data_.anyBytes.push_back(position);
      return;
    }
    data_.indexed = true;
    std::vector<std::pair<ByteIndex*, const ByteSet*>> keys(ends_.size(), {nullptr, nullptr});
    for (uint32_t position = 0; position < ends_.size(); ++position) {
      const Ends& ends = ends_[position];
      int lastCount = ends.last.Count();
      int firstCount = ends.first.Count();
      if (std::min(lastCount, firstCount) > kMostBytesIndexed) {
        data_.anyBytes.push_back(position);
      } else if (lastCount <= firstCount) {
        keys[position] = {&data_.byLastByte, &ends.last};
      } else {
        keys[position] = {ends.path ? &data_.byPathFirst : &data_.byNameFirst, &ends.first};
      }
    }
    for (ByteIndex* index : {&data_.byLastByte, &data_.byNameFirst, &data_.byPathFirst}) {
      std::vector<uint32_t>& start = index->start;
      start.assign(257, 0);
      for (int pass = 0; pass < 2; ++pass) {  // count, then place
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (uint32_t position = 0; position < keys.size(); ++position) {
          if (keys[position].first != index) continue;
          for (int byte = 0; byte < 256; ++byte) {
            if (!keys[position].second->Has(static_cast<unsigned char>(byte))) continue;
            if (pass == 0) ++start[byte + 1];
            else index->positions[next[byte]++] = position;
          }
        }
        if (pass == 0) {
          for (int byte = 0; byte < 256; ++byte) start[byte + 1] += start[byte];
          index->positions.resize(start[256]);
        }
      }
    }
  }

  // Adds one line's pattern, comments and blank lines already left out.
  void Add(std::string_view pattern) {
    auto index = static_cast<int32_t>(data_.negated.size());
    bool negated = !pattern.empty() && pattern[0] == '!';
    if (negated) pattern.remove_prefix(1);
    data_.negated.push_back(negated);
    bool dirOnly = !pattern.empty() && pattern.back() == '/';
    if (dirOnly) pattern.remove_suffix(1);
    if (pattern.empty()) return;  // "!", "/": nothing matches
    bool anchored = pattern.find('/') != kNone;
    if (anchored && pattern[0] == '/') pattern.remove_prefix(1);

    auto firstSegment = static_cast<uint32_t>(data_.segments.size());
    auto firstToken = static_cast<uint32_t>(data_.tokens.size());
    if (!Compile(pattern, data_)) {
      data_.segments.resize(firstSegment);
      data_.tokens.resize(firstToken);
      return;
    }
    auto end = static_cast<uint32_t>(data_.segments.size());
    uint32_t begin = firstSegment;
    if (anchored) {
      // "**/name" matches name at any depth, as a pattern without '/' does.
      while (begin < end && data_.segments[begin].globstar) ++begin;
      if (begin > firstSegment && begin + 1 == end) anchored = false;
      else begin = firstSegment;
    }
    if (anchored) {
      AddPath(index, dirOnly, begin, end);
    } else {
      AddName(index, dirOnly, begin);
    }
  }

 private:
  void AddName(int32_t index, bool dirOnly, uint32_t segment) {
    // Without a '/' to stand beside, "**" is one star: every name.
    if (data_.segments[segment].globstar) return Other(index, dirOnly, Shape::kPrefix, {});
    uint32_t first = data_.segments[segment].begin;
    uint32_t last = data_.segments[segment].end;
    const std::vector<Token>& tokens = data_.tokens;
    auto bytesIn = [&](uint32_t from, uint32_t to) {
      return std::all_of(tokens.begin() + from, tokens.begin() + to,
                         [](const Token& token) { return token.kind == Token::kByte; });
    };
    if (bytesIn(first, last)) {
      data_.names[BytesOf(data_, first, last)].Note(index, dirOnly);
    } else if (tokens[first].kind == Token::kStar && bytesIn(first + 1, last)) {
      std::string suffix = BytesOf(data_, first + 1, last);
      if (suffix.size() > 1 && suffix[0] == '.' && suffix.find('.', 1) == kNone) {
        data_.extensions[suffix.substr(1)].Note(index, dirOnly);
      } else {
        Other(index, dirOnly, Shape::kSuffix, std::move(suffix));
      }
    } else if (tokens[last - 1].kind == Token::kStar && bytesIn(first, last - 1)) {
      Other(index, dirOnly, Shape::kPrefix, BytesOf(data_, first, last - 1));
    } else {
      Other(index, dirOnly, Shape::kGlob, {}, segment, segment + 1);
    }
  }

  void AddPath(int32_t index, bool dirOnly, uint32_t begin, uint32_t end) {
    data_.needsPath = true;
    std::vector<Segment>& segments = data_.segments;
    // A trailing "**" needs at least one component: "abc/**" is not "abc".
    if (segments[end - 1].globstar) {
      auto star = static_cast<uint32_t>(data_.tokens.size());
      data_.tokens.push_back({Token::kStar, 0, 0});
      segments.insert(segments.begin() + end - 1, Segment{star, star + 1, false});
      ++end;
    }
    // The leading components without wildcards are compared as one text.
    std::string literal;
    uint32_t rest = begin;
    while (rest < end && !segments[rest].globstar && AllBytes(data_, segments[rest])) {
      literal += BytesOf(data_, segments[rest].begin, segments[rest].end);
      literal += '/';
      ++rest;
    }
    if (rest == end) {
      literal.pop_back();
      data_.paths[literal].Note(index, dirOnly);
      return;
    }
    const Segment& next = segments[rest];
    bool anyRest = rest + 2 == end && segments[rest + 1].globstar && next.end == next.begin + 1 &&
                   data_.tokens[next.begin].kind == Token::kStar;
    if (anyRest) {
      Other(index, dirOnly, Shape::kPathPrefix, std::move(literal));
    } else {
      Other(index, dirOnly, Shape::kPathGlob, std::move(literal), rest, end);
    }
  }

  void Other(int32_t index, bool dirOnly, Shape shape, std::string text, uint32_t segBegin = 0,
             uint32_t segEnd = 0) {
    Pattern pattern{index, shape, dirOnly, std::move(text), segBegin, segEnd, {}, 0};
    if (shape == Shape::kGlob || shape == Shape::kPathGlob) NoteGlobBounds(pattern);
    ends_.push_back(EndsOf(pattern));
    data_.others.push_back(std::move(pattern));
  }

  // A glob's longest plain run and shortest subject: each component a byte
  // at least and one for each token but a star, "**" none, and a '/'
  // between components.
  void NoteGlobBounds(Pattern& pattern) const {
    size_t components = 0;
    pattern.minLength = pattern.text.size();
    for (uint32_t segment = pattern.segBegin; segment < pattern.segEnd; ++segment) {
      const Segment& at = data_.segments[segment];
      if (at.globstar) continue;
      ++components;
      size_t bytes = 0;
      std::string run;
      for (uint32_t token = at.begin; token < at.end; ++token) {
        const Token& current = data_.tokens[token];
        bytes += current.kind != Token::kStar;
        if (current.kind == Token::kByte) run += static_cast<char>(current.byte);
        else run.clear();
        if (run.size() > pattern.required.size()) pattern.required = run;
      }
      pattern.minLength += std::max<size_t>(bytes, 1);
    }
    pattern.minLength += components > 0 ? components - 1 : 0;
  }

  Ends EndsOf(const Pattern& pattern) const {
    const std::string& text = pattern.text;
    Ends ends{ByteSet::All(), ByteSet::All(), false};
    switch (pattern.shape) {
      case Shape::kSuffix:
        if (!text.empty()) ends.last = ByteSet::Of(static_cast<unsigned char>(text.back()));
        break;
      case Shape::kGlob:
        ends.first = FirstBytes(data_.segments[pattern.segBegin]);
        ends.last = LastBytes(data_.segments[pattern.segBegin]);
        break;
      case Shape::kPathGlob:
        ends.last = LastBytes(data_.segments[pattern.segEnd - 1]);
        if (text.empty()) ends.first = FirstBytes(data_.segments[pattern.segBegin]);
        [[fallthrough]];
      case Shape::kPathPrefix:
        ends.path = true;
        [[fallthrough]];
      case Shape::kPrefix:
        if (!text.empty()) ends.first = ByteSet::Of(static_cast<unsigned char>(text[0]));
        break;
    }
    return ends;
  }

  // The bytes that a component matching segment can start or end with:
  // any after a star or for "**", none for an empty segment, which matches
  // no component.
  ByteSet FirstBytes(const Segment& segment) const { return BytesAt(segment, segment.begin); }
  ByteSet LastBytes(const Segment& segment) const { return BytesAt(segment, segment.end - 1); }
  ByteSet BytesAt(const Segment& segment, uint32_t token) const {
    if (segment.globstar) return ByteSet::All();
    if (segment.begin == segment.end) return ByteSet();
    const Token& at = data_.tokens[token];
    switch (at.kind) {
      case Token::kByte: return ByteSet::Of(at.byte);
      case Token::kClass: return data_.sets[at.set];
      case Token::kAnyByte:
      case Token::kStar: break;
    }
    return ByteSet::All();
  }

  IgnoreRules::Data& data_;
  std::vector<Ends> ends_;  // beside data_.others
};

bool Matches(const IgnoreRules::Data& data, const Pattern& pattern, std::string_view path,
             std::string_view name) {
  switch (pattern.shape) {
    case Shape::kPrefix: return name.starts_with(pattern.text);
    case Shape::kSuffix: return name.ends_with(pattern.text);
    case Shape::kGlob:
      return name.size() >= pattern.minLength && name.find(pattern.required) != kNone &&
             MatchSegment(data, data.segments[pattern.segBegin], name);
    case Shape::kPathPrefix:
      return path.size() > pattern.text.size() && path.starts_with(pattern.text);
    case Shape::kPathGlob:
      return path.size() >= pattern.minLength && path.starts_with(pattern.text) &&
             path.find(pattern.required, pattern.text.size()) != kNone &&
             MatchSegments(data, pattern.segBegin, pattern.segEnd, path.substr(pattern.text.size()));
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- IgnoreRules

IgnoreRules::IgnoreRules() : data_(std::make_shared<const Data>()) {}

IgnoreRules IgnoreRules::Parse(std::string_view text) {
  auto data = std::make_shared<Data>();
  Parser parser(*data);
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    size_t newline = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(std::min(newline + 1, text.size()));
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find('\0'));  // git reads each line as a C string
    line = TrimTrailingSpaces(line);
    if (!line.empty()) parser.Add(line);
  }
  parser.Finish();
  IgnoreRules rules;
  rules.data_ = std::move(data);
  return rules;
}

IgnoreMatch IgnoreRules::Match(std::string_view path, std::string_view name, bool isDir) const {
  const Data& data = *data_;
  if (name.empty() || path.empty()) return IgnoreMatch::kNone;
  int32_t best = -1;
  auto lookUp = [&](const Table& table, std::string_view key) {
    if (table.empty()) return;
    auto found = table.find(key);
    if (found != table.end()) best = std::max(best, found->second.For(isDir));
  };
  lookUp(data.names, name);
  if (!data.extensions.empty()) {
    size_t dot = name.rfind('.');
    if (dot != kNone) lookUp(data.extensions, name.substr(dot + 1));
  }
  lookUp(data.paths, path);
  // Each list holds patterns highest index first, so it is tried up to its
  // first match or to where none can beat the best so far.
  auto tryList = [&](const uint32_t* position, const uint32_t* end) {
    for (; position != end; ++position) {
      const Pattern& pattern = data.others[*position];
      if (pattern.index <= best) return;
      if (pattern.dirOnly && !isDir) continue;
      if (Matches(data, pattern, path, name)) {
        best = pattern.index;
        return;
      }
    }
  };
  auto tryIndex = [&](const ByteIndex& index, char byte) {
    auto at = static_cast<unsigned char>(byte);
    tryList(index.positions.data() + index.start[at], index.positions.data() + index.start[at + 1]);
  };
  if (data.indexed) {
    tryIndex(data.byLastByte, name.back());
    tryIndex(data.byNameFirst, name.front());
    tryIndex(data.byPathFirst, path.front());
  }
  tryList(data.anyBytes.data(), data.anyBytes.data() + data.anyBytes.size());
  if (best < 0) return IgnoreMatch::kNone;
  return data.negated[static_cast<size_t>(best)] ? IgnoreMatch::kIncluded : IgnoreMatch::kIgnored;
}

size_t IgnoreRules::Size() const { return data_->negated.size(); }

bool IgnoreRules::NeedsPath() const { return data_->needsPath; }

// ---------------------------------------------------------------- IgnoreStack

IgnoreStack::IgnoreStack(std::string rootInTree) : rootInTree_(std::move(rootInTree)) {}

void IgnoreStack::PushAncestor(std::string_view dirInTree, std::vector<IgnoreRules> rules) {
  size_t offset = dirInTree.empty() ? 0 : dirInTree.size() + 1;
  for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
    if (!rule->Empty()) entries_.push_back({std::move(*rule), offset, true});
  }
}

void IgnoreStack::Push(std::string_view dir, std::vector<IgnoreRules> rules) {
  pushed_.push_back(entries_.size());
  size_t offset = dir.empty() ? 0 : dir.size() + 1;
  for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
    if (!rule->Empty()) entries_.push_back({std::move(*rule), offset, false});
  }
}

void IgnoreStack::Pop() {
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pushed_.back()), entries_.end());
  pushed_.pop_back();
}

IgnoreMatch IgnoreStack::Match(std::string_view path, bool isDir) const {
  std::string_view name = path.substr(path.rfind('/') + 1);
  for (size_t i = entries_.size(); i-- > 0;) {
    const Entry& entry = entries_[i];
    if (entry.ancestor) return MatchAncestors(i + 1, path, name, isDir);
    IgnoreMatch match = entry.rules.Match(path.substr(entry.offset), name, isDir);
    if (match != IgnoreMatch::kNone) return match;
  }
  return IgnoreMatch::kNone;
}

// The ancestors' patterns with a '/' see the path from their own directory,
// which only here has to be put together.
IgnoreMatch IgnoreStack::MatchAncestors(size_t end, std::string_view path, std::string_view name,
                                        bool isDir) const {
  thread_local std::string joined;
  std::string_view inTree = path;
  bool haveInTree = rootInTree_.empty();
  for (size_t i = end; i-- > 0;) {
    const Entry& entry = entries_[i];
    std::string_view inDir = name;
    if (entry.rules.NeedsPath()) {
      if (!haveInTree) {
        joined.assign(rootInTree_).append(1, '/').append(path);
        inTree = joined;
        haveInTree = true;
      }
      inDir = inTree.substr(entry.offset);
    }
    IgnoreMatch match = entry.rules.Match(inDir, name, isDir);
    if (match != IgnoreMatch::kNone) return match;
  }
  return IgnoreMatch::kNone;
}

// ---------------------------------------------------------------- loading

namespace {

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
