// Sorted output, as ripgrep's --sort and --sortr give it: by path, by a
// time or by size, ascending or descending. Sorting gives up the walk's
// own order only where it must: by path ascending the walk reads each
// directory in name order and a hit waits only until the walk has passed
// the directories whose names sort before it; every other order waits for
// the whole walk. The walk itself keeps its threads either way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Cli.h"
#include "components/VYNSearchFileGrep.h"

namespace vyn::cli {

// ORDER SORTKEY: as --sort names them.
enum class SortKey : uint8_t { kNone, kPath, kModified, kAccessed, kCreated, kSize };

struct SortOptions {
  SortKey key = SortKey::kNone;
  bool reverse = false;

  bool Sorted() const { return key != SortKey::kNone; }
  // Whether hits can go out as the walk comes, held back only by names.
  bool Streams() const { return key == SortKey::kPath && !reverse; }
  // What the hit record must hold for the key, beside base.
  TVYNQResults Results(TVYNQResults base) const;
};

// Adds --sort KEY and --sortr KEY (path, modified, accessed, created,
// size, none), the last one given winning; answers both.
std::pair<CLI::Option*, CLI::Option*> AddSortOptions(CLI::App& command, SortOptions& options);

// What a hit is sorted by: its directory (ending in '/') and name as the
// walk gives them, and the record's size and times.
struct SortFacts {
  std::string dir;
  std::string name;
  int64_t size = 0;
  int64_t modified = 0;
  int64_t accessed = 0;
  int64_t created = 0;
};
SortFacts FactsOf(const TVYNQFileRecord& record);

// True when path a sorts before b as ripgrep sorts paths: component by
// component, byte by byte ("a/b" before "a.txt").
bool PathBefore(std::string_view a, std::string_view b);

// The hits of a walk, handed on in sorted order. Emit is what shows a hit
// once its turn has come.
class SortedHits {
 public:
  using Emit = std::function<void()>;
  explicit SortedHits(SortOptions options) : options_(options) {}
  SortedHits(const SortedHits&) = delete;
  SortedHits& operator=(const SortedHits&) = delete;

  // The walk entered the directory at path (ending in '/'): what sorts
  // before it may go out.
  void EnterDir(const std::string& path);
  void Add(SortFacts facts, Emit emit);
  // The walk ended: the rest goes out.
  void Finish();

 private:
  struct Held {
    SortFacts facts;
    Emit emit;
  };
  // A directory on the walk's path with the hits in it still held, in
  // name order.
  struct Frame {
    std::string path;
    std::vector<Held> held;
  };
  void Pop();

  SortOptions options_;
  std::vector<Frame> frames_;
  // Every hit, for the orders that wait for the whole walk.
  std::vector<Held> all_;
};

}  // namespace vyn::cli
