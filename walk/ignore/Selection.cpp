// Selections: braces expanded and letters folded in the pattern's text,
// the lines handed to the ignore rules, their answers turned round.
#include "walk/ignore/Selection.h"

#include <cctype>

#include "walk/ignore/Glob.h"

namespace vyn::walk {
namespace {

// The end of the "[...]" that starts at open (the index of its ']'), as
// the glob engine reads it: a '!' or '^' and then a ']' right after the
// '[' are members, "[:name:]" is one member, '\' escapes; npos when it is
// not closed.
size_t ClassEnd(std::string_view pattern, size_t open) {
  size_t i = open + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const size_t close = pattern.find(":]", i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 1;
    } else if (pattern[i] == ']') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The end of the byte or class at at: past an escaped byte, a closed
// "[...]" or one byte.
size_t StepEnd(std::string_view pattern, size_t at) {
  if (pattern[at] == '\\' && at + 1 < pattern.size()) return at + 2;
  if (pattern[at] == '[') {
    const size_t close = ClassEnd(pattern, at);
    // An unclosed '[' is the glob engine's to refuse.
    if (close != std::string_view::npos) return close + 1;
  }
  return at + 1;
}

// Expands the first group of pattern, each alternative with the rest
// after it in turn, so that the patterns come in the order a shell gives.
bool Expand(const std::string& pattern, std::vector<std::string>& expanded, std::string& reason) {
  size_t open = 0;
  while (open < pattern.size() && pattern[open] != '{') {
    if (pattern[open] == '}') {
      reason = "a '}' that no '{' opens";
      return false;
    }
    open = StepEnd(pattern, open);
  }
  if (open == pattern.size()) {
    if (expanded.size() == kMaxGlobAlternatives) {
      reason = "too many alternatives (limit is " + std::to_string(kMaxGlobAlternatives) + ")";
      return false;
    }
    expanded.push_back(pattern);
    return true;
  }
  // The top-level commas of the group and its '}'.
  std::vector<size_t> cuts{open};
  int depth = 0;
  size_t at = open + 1;
  for (; at < pattern.size(); at = StepEnd(pattern, at)) {
    if (pattern[at] == '{') ++depth;
    if (pattern[at] == '}' && depth-- == 0) break;
    if (pattern[at] == ',' && depth == 0) cuts.push_back(at);
  }
  if (at >= pattern.size()) {
    reason = "an unclosed '{'";
    return false;
  }
  cuts.push_back(at);
  const std::string prefix = pattern.substr(0, open);
  const std::string rest = pattern.substr(at + 1);
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    const std::string alternative = pattern.substr(cuts[k] + 1, cuts[k + 1] - cuts[k] - 1);
    if (!Expand(prefix + alternative + rest, expanded, reason)) return false;
  }
  return true;
}

char OtherCase(char letter) {
  const auto byte = static_cast<unsigned char>(letter);
  return static_cast<char>(std::islower(byte) ? std::toupper(byte) : std::tolower(byte));
}

bool IsAsciiLetter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

// The members of the class body (between '[' and ']', a leading '!' or
// '^' excluded) with the other case of each letter and letter range
// appended.
std::string FoldClass(std::string_view body) {
  std::string extra;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) {
      ++i;
      if (IsAsciiLetter(body[i])) extra += OtherCase(body[i]);
      continue;
    }
    if (body[i] == '[' && i + 1 < body.size() && body[i + 1] == ':') {
      const size_t close = body.find(":]", i + 2);
      const std::string_view name = body.substr(i + 2, close - i - 2);
      if (name == "upper") extra += "[:lower:]";
      if (name == "lower") extra += "[:upper:]";
      i = close + 1;
      continue;
    }
    const bool range = i + 2 < body.size() && body[i + 1] == '-';
    if (range && IsAsciiLetter(body[i]) && IsAsciiLetter(body[i + 2]) &&
        std::islower(static_cast<unsigned char>(body[i])) == std::islower(static_cast<unsigned char>(body[i + 2]))) {
      extra += {OtherCase(body[i]), '-', OtherCase(body[i + 2])};
      i += 2;
    } else if (range) {
      i += 2;
    } else if (IsAsciiLetter(body[i])) {
      extra += OtherCase(body[i]);
    }
  }
  return std::string(body) + extra;
}

// The glob of one line as the glob engine takes it: without its '!' and
// one trailing '/'; empty when nothing is left.
std::string_view GlobPart(std::string_view line) {
  if (!line.empty() && line.front() == '!') line.remove_prefix(1);
  if (!line.empty() && line.back() == '/' && (line.size() < 2 || line[line.size() - 2] != '\\')) line.remove_suffix(1);
  return line;
}

// The line of an ignore file that means pattern, a '#' at its start and
// blanks at its end kept as bytes of the name.
std::string AsIgnoreLine(const std::string& pattern) {
  std::string line = pattern;
  if (line.starts_with('#')) line.insert(0, 1, '\\');
  size_t keep = line.size();
  while (keep > 0 && line[keep - 1] == ' ') --keep;
  if (keep < line.size() && (keep == 0 || line[keep - 1] != '\\')) {
    std::string escaped = line.substr(0, keep);
    for (size_t i = keep; i < line.size(); ++i) escaped += "\\ ";
    line = std::move(escaped);
  }
  return line;
}

}  // namespace

bool ExpandBraces(std::string_view pattern, std::vector<std::string>& expanded, std::string& reason) {
  return Expand(std::string(pattern), expanded, reason);
}

std::string FoldCase(std::string_view pattern) {
  std::string folded;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char byte = pattern[i];
    if (byte == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      folded += IsAsciiLetter(next) ? std::string{'[', next, OtherCase(next), ']'} : std::string{'\\', next};
    } else if (byte == '[') {
      const size_t close = ClassEnd(pattern, i);
      if (close == std::string_view::npos) {
        folded += pattern.substr(i);  // the glob engine refuses it
        break;
      }
      size_t bodyStart = i + 1;
      if (pattern[bodyStart] == '!' || pattern[bodyStart] == '^') ++bodyStart;
      folded += pattern.substr(i, bodyStart - i);
      folded += FoldClass(pattern.substr(bodyStart, close - bodyStart));
      folded += ']';
      i = close;
    } else if (IsAsciiLetter(byte)) {
      folded += {'[', byte, OtherCase(byte), ']'};
    } else {
      folded += byte;
    }
  }
  return folded;
}

std::optional<GlobSelection> GlobSelection::Make(const std::vector<SelectionGlob>& globs, std::string& reason) {
  GlobSelection selection;
  std::string text;
  for (const SelectionGlob& glob : globs) {
    const auto refuse = [&](const std::string& why) {
      reason = "glob '" + glob.pattern + "': " + why;
      return std::nullopt;
    };
    if (glob.pattern.find('\n') != std::string::npos) return refuse("a glob cannot hold a line feed");
    const bool leavesOut = glob.pattern.starts_with('!');
    std::vector<std::string> expanded;
    std::string why;
    if (!ExpandBraces(std::string_view(glob.pattern).substr(leavesOut ? 1 : 0), expanded, why)) return refuse(why);
    for (std::string& pattern : expanded) {
      if (glob.foldCase) pattern = FoldCase(pattern);
      const std::string line = (leavesOut ? "!" : "") + AsIgnoreLine(pattern);
      const std::string_view part = GlobPart(line);
      if (part.empty() || part == "/") return refuse("names nothing");
      if (!Glob::Parse(part)) return refuse("an unclosed '[', an unknown [:class:] or a trailing '\\'");
      text += line;
      text += '\n';
    }
    selection.selects_ = selection.selects_ || !leavesOut;
  }
  selection.rules_ = IgnoreRules::Parse(text);
  return selection;
}

Choice GlobSelection::Match(std::string_view path, std::string_view name, bool isDir) const {
  // The rules ignore where a plain line matches: that glob selects.
  switch (rules_.Match(path, name, isDir)) {
    case IgnoreMatch::kIgnored: return Choice::kSelected;
    case IgnoreMatch::kIncluded: return Choice::kLeftOut;
    case IgnoreMatch::kNone: break;
  }
  return Choice::kNone;
}

}  // namespace vyn::walk
