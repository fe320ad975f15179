// The glob engine: a pattern compiled to segments of tokens, one segment a
// path component, classified into the kind that decides it with the
// fewest steps, and the matcher for the kinds that need the wildcards.
#include "walk/ignore/Glob.h"

#include <algorithm>

namespace vyn::walk {
namespace {

constexpr size_t kNone = std::string_view::npos;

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

}  // namespace

// ---------------------------------------------------------------- parsing

std::optional<Glob> Glob::Parse(std::string_view pattern) {
  Glob glob;
  bool anchored = pattern.find('/') != kNone;
  if (anchored && pattern[0] == '/') pattern.remove_prefix(1);
  if (!glob.Compile(pattern)) return std::nullopt;
  if (anchored) {
    // "**/name" matches name at any depth, as a pattern without '/' does.
    std::vector<Segment>& segments = glob.segments_;
    size_t leading = 0;
    while (leading < segments.size() && segments[leading].globstar) ++leading;
    if (leading > 0 && leading + 1 == segments.size()) {
      segments.erase(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(leading));
      anchored = false;
    }
  }
  if (anchored) {
    glob.ClassifyPath();
  } else {
    glob.ClassifyName();
  }
  if (glob.kind_ == GlobKind::kWildcard || glob.kind_ == GlobKind::kPathWildcard) glob.NoteBounds();
  return glob;
}

// Appends the segments of pattern (split at '/', escaped or not); a
// component of two or more stars alone becomes a "**" segment, other runs
// of stars one star. False for a pattern that can never match.
bool Glob::Compile(std::string_view pattern) {
  // A token at most for each byte and the star a trailing "**" adds.
  tokens_.reserve(pattern.size() + 1);
  segments_.reserve(static_cast<size_t>(std::count(pattern.begin(), pattern.end(), '/')) + 2);
  auto segmentStart = static_cast<uint32_t>(tokens_.size());
  int stars = 0;
  bool onlyStars = true;
  auto endSegment = [&] {
    bool globstar = onlyStars && stars >= 2;
    if (globstar) tokens_.resize(segmentStart);
    auto end = static_cast<uint32_t>(tokens_.size());
    segments_.push_back({segmentStart, end, globstar});
    segmentStart = end;
    stars = 0;
    onlyStars = true;
  };
  auto add = [&](Token token) {
    onlyStars = false;
    tokens_.push_back(token);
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
        if (tokens_.size() == segmentStart || tokens_.back().kind != Token::kStar) {
          tokens_.push_back({Token::kStar, 0, 0});
        }
        break;
      case '?':
        add({Token::kAnyByte, 0, 0});
        break;
      case '[': {
        ByteSet set;
        if (!ParseBracket(pattern, i, set)) return false;
        sets_.push_back(set);
        add({Token::kClass, 0, static_cast<uint32_t>(sets_.size() - 1)});
        break;
      }
      default:
        add({Token::kByte, ch, 0});
    }
  }
  endSegment();
  return true;
}

// The kind of a glob on the name: its one segment.
void Glob::ClassifyName() {
  // Without a '/' to stand beside, "**" is one star: every name.
  if (segments_[0].globstar) {
    kind_ = GlobKind::kPrefix;
    return;
  }
  uint32_t first = segments_[0].begin;
  uint32_t last = segments_[0].end;
  auto bytesIn = [&](uint32_t from, uint32_t to) {
    return std::all_of(tokens_.begin() + from, tokens_.begin() + to,
                       [](const Token& token) { return token.kind == Token::kByte; });
  };
  if (bytesIn(first, last)) {
    kind_ = GlobKind::kLiteral;
    text_ = BytesOf(first, last);
  } else if (tokens_[first].kind == Token::kStar && bytesIn(first + 1, last)) {
    kind_ = GlobKind::kSuffix;
    text_ = BytesOf(first + 1, last);
  } else if (tokens_[last - 1].kind == Token::kStar && bytesIn(first, last - 1)) {
    kind_ = GlobKind::kPrefix;
    text_ = BytesOf(first, last - 1);
  } else {
    kind_ = GlobKind::kWildcard;
  }
}

// The kind of a glob on the path; the leading components without
// wildcards become Text() and leave segments_.
void Glob::ClassifyPath() {
  // A trailing "**" needs at least one component: "abc/**" is not "abc".
  if (segments_.back().globstar) {
    auto star = static_cast<uint32_t>(tokens_.size());
    tokens_.push_back({Token::kStar, 0, 0});
    segments_.insert(segments_.end() - 1, Segment{star, star + 1, false});
  }
  size_t end = segments_.size();
  size_t rest = 0;
  while (rest < end && !segments_[rest].globstar && AllBytes(segments_[rest])) {
    text_ += BytesOf(segments_[rest].begin, segments_[rest].end);
    text_ += '/';
    ++rest;
  }
  if (rest == end) {
    text_.pop_back();
    kind_ = GlobKind::kPathLiteral;
    return;
  }
  const Segment& next = segments_[rest];
  bool anyRest = rest + 2 == end && segments_[rest + 1].globstar && next.end == next.begin + 1 &&
                 tokens_[next.begin].kind == Token::kStar;
  kind_ = anyRest ? GlobKind::kPathPrefix : GlobKind::kPathWildcard;
  segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(rest));
}

// The longest plain run and the shortest subject: each component a byte
// at least and one for each token but a star, "**" none, and a '/' between
// components.
void Glob::NoteBounds() {
  size_t components = 0;
  minLength_ = text_.size();
  for (const Segment& segment : segments_) {
    if (segment.globstar) continue;
    ++components;
    size_t bytes = 0;
    std::string run;
    for (uint32_t token = segment.begin; token < segment.end; ++token) {
      const Token& current = tokens_[token];
      bytes += current.kind != Token::kStar;
      if (current.kind == Token::kByte) run += static_cast<char>(current.byte);
      else run.clear();
      if (run.size() > required_.size()) required_ = run;
    }
    minLength_ += std::max<size_t>(bytes, 1);
  }
  minLength_ += components > 0 ? components - 1 : 0;
}

bool Glob::AllBytes(const Segment& segment) const {
  for (uint32_t i = segment.begin; i < segment.end; ++i) {
    if (tokens_[i].kind != Token::kByte) return false;
  }
  return true;
}

std::string Glob::BytesOf(uint32_t begin, uint32_t end) const {
  std::string text;
  for (uint32_t i = begin; i < end; ++i) text += static_cast<char>(tokens_[i].byte);
  return text;
}

// ---------------------------------------------------------------- matching

// The wildcard kinds, after the cheap tests of length and plain run. The
// steps under them are inline (only this file calls them) so that they
// fold into these two, which a rule set calls for every candidate.
bool Glob::MatchesName(std::string_view name) const {
  return name.size() >= minLength_ && name.find(required_) != kNone && MatchSegment(segments_[0], name);
}

bool Glob::MatchesPath(std::string_view path) const {
  return path.size() >= minLength_ && path.starts_with(text_) && path.find(required_, text_.size()) != kNone &&
         MatchSegments(path.substr(text_.size()));
}

inline bool Glob::TokenMatches(const Token& token, unsigned char byte) const {
  switch (token.kind) {
    case Token::kByte: return token.byte == byte;
    case Token::kAnyByte: return true;
    case Token::kClass: return sets_[token.set].Has(byte);
    case Token::kStar: break;
  }
  return false;
}

// Whether one path component matches a segment's tokens. A star retries
// from one byte further only after the rest failed, so that the cost stays
// within segment length times component length.
inline bool Glob::MatchSegment(const Segment& segment, std::string_view component) const {
  size_t token = segment.begin;
  size_t byte = 0;
  size_t starToken = kNone;
  size_t starByte = 0;
  while (byte < component.size()) {
    if (token < segment.end) {
      const Token& current = tokens_[token];
      if (current.kind == Token::kStar) {
        starToken = ++token;
        starByte = byte;
        continue;
      }
      if (TokenMatches(current, static_cast<unsigned char>(component[byte]))) {
        ++token;
        ++byte;
        continue;
      }
    }
    if (starToken == kNone) return false;
    token = starToken;
    byte = ++starByte;
  }
  while (token < segment.end && tokens_[token].kind == Token::kStar) ++token;
  return token == segment.end;
}

// Whether the components of path match the segments: each segment one
// component, a "**" any number of them. As in MatchSegment, only the last
// "**" is ever widened, one component at a time.
inline bool Glob::MatchSegments(std::string_view path) const {
  auto componentEnd = [path](size_t from) { return std::min(path.find('/', from), path.size()); };
  const size_t end = segments_.size();
  size_t segment = 0;
  size_t start = 0;
  size_t starSegment = kNone;
  size_t starStart = 0;
  for (bool more = !path.empty(); more;) {
    if (segment < end && segments_[segment].globstar) {
      starSegment = ++segment;
      starStart = start;
      continue;
    }
    size_t stop = componentEnd(start);
    if (segment < end && MatchSegment(segments_[segment], path.substr(start, stop - start))) {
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
  while (segment < end && segments_[segment].globstar) ++segment;
  return segment == end;
}

// ---------------------------------------------------------------- ends

ByteSet Glob::FirstBytes() const {
  switch (kind_) {
    case GlobKind::kSuffix: return ByteSet::All();
    case GlobKind::kWildcard: return BytesAt(segments_[0], segments_[0].begin);
    case GlobKind::kPathWildcard:
      if (text_.empty()) return BytesAt(segments_[0], segments_[0].begin);
      break;
    default: break;
  }
  return text_.empty() ? ByteSet::All() : ByteSet::Of(static_cast<unsigned char>(text_.front()));
}

ByteSet Glob::LastBytes() const {
  switch (kind_) {
    case GlobKind::kPrefix:
    case GlobKind::kPathPrefix: return ByteSet::All();
    case GlobKind::kWildcard:
    case GlobKind::kPathWildcard: return BytesAt(segments_.back(), segments_.back().end - 1);
    default: break;
  }
  return text_.empty() ? ByteSet::All() : ByteSet::Of(static_cast<unsigned char>(text_.back()));
}

// The bytes that a component matching segment can have at token: any
// after a star or for "**", none for an empty segment, which matches no
// component.
ByteSet Glob::BytesAt(const Segment& segment, uint32_t token) const {
  if (segment.globstar) return ByteSet::All();
  if (segment.begin == segment.end) return ByteSet();
  const Token& at = tokens_[token];
  switch (at.kind) {
    case Token::kByte: return ByteSet::Of(at.byte);
    case Token::kClass: return sets_[at.set];
    case Token::kAnyByte:
    case Token::kStar: break;
  }
  return ByteSet::All();
}

}  // namespace vyn::walk
