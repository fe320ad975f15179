// The rule sets: an ignore file's lines read into globs, the literal ones
// put in hash tables and the rest indexed by the bytes their subjects can
// start or end with; the answer of the last matching pattern of a file, and
// of the deepest file across the directories of a walk.
#include "walk/ignore/Rules.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "walk/ignore/Glob.h"

namespace vyn::walk {
namespace {

constexpr size_t kNone = std::string_view::npos;

// A pattern that no table holds.
struct Pattern {
  int32_t index;  // the line's place among the patterns
  bool dirOnly;
  Glob glob;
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
  bool needsPath = false;
};

namespace {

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

// Builds the Data of one file, a line at a time.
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
    std::optional<Glob> glob = Glob::Parse(pattern);
    if (!glob) return;
    if (glob->OnPath()) data_.needsPath = true;
    const std::string& text = glob->Text();
    switch (glob->Kind()) {
      case GlobKind::kLiteral: return data_.names[text].Note(index, dirOnly);
      case GlobKind::kPathLiteral: return data_.paths[text].Note(index, dirOnly);
      case GlobKind::kSuffix:  // "*.ext", its one '.' leading, goes by ext
        if (text.size() > 1 && text[0] == '.' && text.find('.', 1) == kNone) {
          return data_.extensions[text.substr(1)].Note(index, dirOnly);
        }
        break;
      default: break;
    }
    ends_.push_back({glob->FirstBytes(), glob->LastBytes(), glob->OnPath()});
    data_.others.push_back({index, dirOnly, std::move(*glob)});
  }

 private:
  IgnoreRules::Data& data_;
  std::vector<Ends> ends_;  // beside data_.others
};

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
      if (pattern.glob.Matches(path, name)) {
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

}  // namespace vyn::walk
