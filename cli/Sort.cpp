// Sorting hits: the held-back stream of a sorted walk, and the sort of
// the whole walk for the other orders.
#include "cli/Sort.h"

#include <algorithm>
#include <array>

#include "cli/Help.h"

namespace vyn::cli {
namespace {

// ORDER SORTKEY
constexpr std::array<const char*, 6> kKeyNames = {"none", "path", "modified", "accessed", "created", "size"};

// The bytes of a and b compared with '/' below every other byte: component
// by component, as no name holds a '/'.
int ComparePaths(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return -1;
    if (b[i] == '/') return 1;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int64_t KeyOf(const SortFacts& facts, SortKey key) {
  switch (key) {
    case SortKey::kModified: return facts.modified;
    case SortKey::kAccessed: return facts.accessed;
    case SortKey::kCreated: return facts.created;
    case SortKey::kSize: return facts.size;
    case SortKey::kNone:
    case SortKey::kPath: break;
  }
  return 0;
}

}  // namespace

TVYNQResults SortOptions::Results(TVYNQResults base) const {
  switch (key) {
    case SortKey::kModified: base.Include(srsLastModifiedDate); break;
    case SortKey::kAccessed: base.Include(srsLastAccessDate); break;
    case SortKey::kCreated: base.Include(srsCreateDate); break;
    case SortKey::kSize: base.Include(srsSize); break;
    case SortKey::kNone:
    case SortKey::kPath: break;
  }
  return base;
}

std::pair<CLI::Option*, CLI::Option*> AddSortOptions(CLI::App& command, SortOptions& options) {
  HelpGroup group(command, kOutputGroup);
  std::vector<std::string> names(kKeyNames.begin(), kKeyNames.end());
  const auto sortOption = [&](const std::string& name, bool reverse, const std::string& help) {
    return command
        .add_option_function<std::string>(
            name,
            [&options, reverse](const std::string& key) {
              const auto* found = std::find(kKeyNames.begin(), kKeyNames.end(), key);
              options.key = static_cast<SortKey>(found - kKeyNames.begin());
              options.reverse = reverse;
            },
            help)
        ->check(CLI::IsMember(names))
        ->type_name("KEY")
        ->trigger_on_parse();
  };
  CLI::Option* ascending = sortOption(
      "--sort", false,
      "Sort the results by path, modified, accessed, created or size, ascending; by path they still come as the "
      "walk goes, in any other order once it has ended (none: the walk's order)");
  return {ascending, sortOption("--sortr", true, "As --sort, descending")};
}

SortFacts FactsOf(const TVYNQFileRecord& record) {
  return {record.Dir, record.Filename, record.Size, record.LastModifiedTime.Ticks, record.LastAccessTime.Ticks,
          record.CreateTime.Ticks};
}

bool PathBefore(std::string_view a, std::string_view b) { return ComparePaths(a, b) < 0; }

void SortedHits::EnterDir(const std::string& path) {
  if (!options_.Streams()) return;
  while (!frames_.empty() && !path.starts_with(frames_.back().path)) Pop();
  if (!frames_.empty()) {
    // What sorts before the directory, or is it, goes out before its entries.
    Frame& parent = frames_.back();
    const std::string_view below = std::string_view(path).substr(parent.path.size());
    const std::string_view name = below.substr(0, below.find('/'));
    size_t out = 0;
    while (out < parent.held.size() && parent.held[out].facts.name <= name) parent.held[out++].emit();
    parent.held.erase(parent.held.begin(), parent.held.begin() + static_cast<std::ptrdiff_t>(out));
  }
  frames_.push_back({path, {}});
}

void SortedHits::Add(SortFacts facts, Emit emit) {
  if (!options_.Streams()) {
    all_.push_back({std::move(facts), std::move(emit)});
    return;
  }
  if (frames_.empty() || frames_.back().path != facts.dir) EnterDir(facts.dir);
  std::vector<Held>& held = frames_.back().held;
  // After the names that sort before it or equal it: a name found twice
  // keeps the walk's order.
  const auto at = std::upper_bound(held.begin(), held.end(), facts.name,
                                   [](const std::string& name, const Held& other) { return name < other.facts.name; });
  held.insert(at, {std::move(facts), std::move(emit)});
}

void SortedHits::Pop() {
  for (Held& held : frames_.back().held) held.emit();
  frames_.pop_back();
}

void SortedHits::Finish() {
  while (!frames_.empty()) Pop();
  if (all_.empty()) return;
  const SortKey key = options_.key;
  const bool reverse = options_.reverse;
  // Stable: equal keys keep the walk's order, descending too, as ripgrep's.
  std::stable_sort(all_.begin(), all_.end(), [key, reverse](const Held& a, const Held& b) {
    const Held& first = reverse ? b : a;
    const Held& second = reverse ? a : b;
    if (key == SortKey::kPath) {
      return ComparePaths(first.facts.dir + first.facts.name, second.facts.dir + second.facts.name) < 0;
    }
    return KeyOf(first.facts, key) < KeyOf(second.facts, key);
  });
  std::vector<Held> all = std::move(all_);
  all_.clear();
  for (Held& held : all) held.emit();
}

}  // namespace vyn::cli
