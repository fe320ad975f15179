// The two walks of the file search against each other and against a
// deliberately simple reference: the fast walk gives the plain walk's whole
// event stream on random trees; the plain walk, with handlers that rename,
// delete and create files as it goes, gives what a walk that reads every
// directory afresh at every step gives; a file seen twice shows the access
// time its first read left; no search watches the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "io/FileReader.h"
#include "platform/Streams.h"
#include "tests/components/FileGrepTestSupport.h"

namespace vyn {
namespace {

using testing::Recorder;
using Lines = std::vector<std::string>;

// The parts of a ';' list.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(';', start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The names and words of the random trees.
constexpr const char* kNames[] = {"a.txt", "b.log", ".hidden", "c.TXT", "d", "e.txt.log", "f.txt"};
constexpr const char* kWords[] = {"needle", "hay", "stack", "NEEDLE", "need", "le"};

// Where two event streams part: the events around the first difference.
std::string Parting(const Lines& got, const Lines& expected) {
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  std::string text = "first difference at event " + std::to_string(at) + "\n";
  for (size_t k = at < 3 ? 0 : at - 3; k < at + 4; ++k) {
    text += "  got: " + (k < got.size() ? got[k] : "-") + "   expected: " + (k < expected.size() ? expected[k] : "-") + "\n";
  }
  return text;
}

// One search's settings, for both walks alike.
struct Settings {
  std::string dirs;  // relative to the tree, ';' separated; "." the tree itself
  std::string masks = "*";
  std::string templateText;
  bool recurse = true;
  int32_t minSize = 0, maxSize = 0;
  TVYNQFileAttributes attributes{fmAnyfile};
  TVYNQCheckDates checkDates;
  std::array<TDateTime, 6> limits{};
  int cancelAtHit = 0;  // 0: never
  // The walk's filters.
  std::string excludeMasks, excludeDirMasks;
  int32_t maxDepth = 0;
  bool followLinks = true;
  TVYNQEntryKind entryKind = ekAny;
  bool skipHidden = false;
};

class FileGrepWalkTest : public testing::TreeTest {
 protected:
  std::string Dirs(const std::string& relative) const {
    std::string dirs;
    for (const std::string& part : Split(relative)) dirs += (dirs.empty() ? "" : ";") + (part == "." ? root_ : Path(part));
    return dirs;
  }

  // Every event of a search in the given walk, each hit with its record.
  Lines Events(const Settings& s, bool fast) {
    auto grep = Grep(s.masks, s.templateText, fast);
    grep->SetDirs(Dirs(s.dirs));
    grep->SetRecurseSubDirs(s.recurse);
    grep->SetMinSize(s.minSize);
    grep->SetMaxSize(s.maxSize);
    grep->SetAttributes(s.attributes);
    grep->SetCheckDates(s.checkDates);
    for (int i = 0; i < 6; ++i) {
      TVYNQDateTime limit;
      limit.SetDateTime(s.limits[static_cast<size_t>(i)]);
      grep->SetDateTime(i, &limit);
    }
    grep->SetResultValues(TVYNQResults::FromBits(0x7F));
    grep->SetExcludeMasks(s.excludeMasks);
    grep->SetExcludeDirMasks(s.excludeDirMasks);
    grep->SetMaxDepth(s.maxDepth);
    grep->SetFollowLinks(s.followLinks);
    grep->SetEntryKind(s.entryKind);
    grep->SetSkipHidden(s.skipHidden);
    Recorder recorder(*grep, root_);
    int hits = 0;
    recorder.then = [&](const std::string& event) {
      if (event.rfind("found ", 0) == 0 && ++hits == s.cancelAtHit) grep->Cancel();
    };
    grep->Execute();
    Lines events = recorder.events;
    for (const TVYNQFileRecord& r : recorder.records) {
      events.push_back(recorder.Short(r.Dir) + r.Filename + " " + r.AttrLetters + " " + std::to_string(r.Size) +
                       " " + std::to_string(r.CreateDate) + " " + std::to_string(r.LastAccessDate) + " " +
                       std::to_string(r.LastModifiedDate));
    }
    return events;
  }

  // A random tree: files of random sizes and times (access times after
  // every other time, so that reading leaves them alone), hidden and
  // read-only ones, subdirectories, links to files and directories (some
  // leading back up), dangling links, a FIFO.
  void RandomTree(std::mt19937& random) {
    std::uniform_int_distribution<int> count(0, 5);
    std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(kWords)) - 1);
    std::uniform_int_distribution<int> year(2019, 2023);
    std::vector<std::string> files, dirs{""};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto fill = [&](const std::string& dir, int depth, auto&& self) -> void {
      for (int f = count(random); f > 0; --f) {
        const std::string name = dir + kNames[static_cast<size_t>(count(random) + f) % std::size(kNames)];
        if (std::find(files.begin(), files.end(), name) != files.end()) continue;
        std::string text;
        for (int w = count(random) * 3; w > 0; --w) text += std::string(kWords[word(random)]) + " ";
        File(name, text, count(random) == 0 ? 0444 : 0644);
        const time_t written = (year(random) - 1970) * 365 * 24 * 3600 + count(random) * 7;
        Times(name, timespec{now.tv_sec + 3600 + count(random), 0}, timespec{written, 0});
        files.push_back(name);
      }
      if (depth == 0) return;
      for (int d = count(random) % 3; d > 0; --d) {
        const std::string sub = dir + "s" + std::to_string(d);
        Dir(sub);
        dirs.push_back(sub + "/");
        self(sub + "/", depth - 1, self);
      }
    };
    fill("", 3, fill);
    std::uniform_int_distribution<size_t> anyDir(0, dirs.size() - 1);
    std::vector<std::string> links{"dangling"};
    for (int l = 0; l < 3; ++l) {
      const std::string at = dirs[anyDir(random)];
      const int depth = static_cast<int>(std::count(at.begin(), at.end(), '/'));
      std::string up;
      for (int k = 0; k < depth; ++k) up += "../";
      links.push_back(at + "dl" + std::to_string(l));
      Link(up + dirs[anyDir(random)] + ".", links.back());  // may lead back up
      if (files.empty()) continue;
      links.push_back(at + "fl" + std::to_string(l));
      Link(up + files[static_cast<size_t>(count(random)) % files.size()], links.back());
    }
    Link("nowhere", "dangling");
    Fifo("pipe");
    // Listing a directory changes its access time unless that is later
    // than its last change, and so does following a link: so it is, for
    // both walks to see the same.
    for (const std::string& dir : dirs) Times(dir, timespec{now.tv_sec + 3600, 0}, timespec{now.tv_sec - 60, 0});
    for (const std::string& link : links) Times(link, timespec{now.tv_sec + 3600, 0}, timespec{now.tv_sec - 60, 0});
  }
};

// ---------------------------------------------------------------- fast against plain

TEST_F(FileGrepWalkTest, FastWalkGivesThePlainWalksEvents) {
  std::mt19937 random(20240501);
  const char* const kMasks[] = {"*", "*.txt", "*.txt;a*", "*;*", "?.log;*.TXT", "*.txt; *", "d*;.*"};
  const char* const kDirs[] = {".", ".", "s1;.", ".;s1", ".;missing;.", "s2"};
  const char* const kTemplates[] = {"", "", "needle", "needle AND NOT hay", "need* NEAR stack", "NOT hay"};
  const TVYNQFileAttributes kAttributes[] = {{fmAnyfile}, {fmAnyfile}, {fmHidden}, {fmReadOnly}, {}, {fmArchive}};
  auto pick = [&random](const auto& table) { return table[std::uniform_int_distribution<size_t>(0, std::size(table) - 1)(random)]; };
  std::uniform_int_distribution<int> coin(0, 3);
  for (int tree = 0; tree < 8; ++tree) {
    TearDown();
    SetUp();
    RandomTree(random);
    for (int round = 0; round < 12; ++round) {
      Settings s;
      s.dirs = pick(kDirs);
      s.masks = pick(kMasks);
      s.templateText = pick(kTemplates);
      s.recurse = coin(random) != 0;
      s.attributes = pick(kAttributes);
      if (coin(random) == 0) s.minSize = coin(random) * 10;
      if (coin(random) == 0) s.maxSize = 20 + coin(random) * 20;
      if (coin(random) == 0) {
        const auto which = static_cast<TVYNQCheckDate>(std::uniform_int_distribution<int>(0, 5)(random));
        s.checkDates.Include(which);
        s.limits[which] = which / 2 == 1 ? Now() + 1.0 / 24 : EncodeDate(2019 + coin(random) + coin(random), 6, 1);
      }
      s.cancelAtHit = coin(random) == 0 ? 1 + coin(random) : 0;
      if (coin(random) == 0) s.excludeMasks = coin(random) == 0 ? "*.log" : "a*;.*";
      if (coin(random) == 0) s.excludeDirMasks = "s1";
      if (coin(random) == 0) s.maxDepth = 1 + coin(random);
      s.followLinks = coin(random) != 0;
      if (coin(random) == 0) s.entryKind = coin(random) < 2 ? ekFiles : ekDirs;
      s.skipHidden = coin(random) == 0;
      const Lines plain = Events(s, false);
      const Lines fast = Events(s, true);
      ASSERT_EQ(fast, plain) << Parting(fast, plain) << "tree " << tree << " round " << round << " dirs " << s.dirs << " masks '"
                                        << s.masks << "' template '" << s.templateText << "'";
    }
  }
}

// ---------------------------------------------------------------- the plain walk under changes

// A walk that does what the plain walk does with every directory read
// afresh at every step, entry by entry through paths: for each mask the
// directory's names as they are, each entry queried when reached; then
// its names again for the subdirectories, each queried when reached.
// THIS IS A TEST ORACLE: deliberately simple, never used by the library.
class ReferenceWalk {
 public:
  ReferenceWalk(const Settings& settings, std::string root, std::function<void(const std::string&)> then)
      : s_(settings), root_(std::move(root)), then_(std::move(then)) {
    refine_.SetTemplate(s_.templateText);
  }

  Lines Run(const std::string& dirs) {
    for (const std::string& dir : Split(dirs)) {
      struct stat info {};
      std::vector<std::pair<dev_t, ino_t>> path;
      if (::stat(dir.c_str(), &info) == 0) path.emplace_back(info.st_dev, info.st_ino);
      Walk(dir + "/", path);
    }
    Emit("finished");
    Emit("end");
    return events_;
  }

 private:
  // The names of dir as they are now, and the directory kept open in
  // handle (when given) for querying them.
  static bool Names(const std::string& dir, std::vector<std::string>& names, int& error, DIR** handle = nullptr) {
    names.clear();
    DIR* open = opendir(dir.c_str());
    if (open == nullptr) {
      error = errno;
      return false;
    }
    for (dirent* entry; (entry = readdir(open)) != nullptr;) names.push_back(entry->d_name);
    if (handle != nullptr) {
      *handle = open;
    } else {
      closedir(open);
    }
    return true;
  }
  std::string Short(const std::string& path) const {
    return path.compare(0, root_.size(), root_) == 0 ? "~" + path.substr(root_.size()) : path;
  }
  void Emit(const std::string& event) {
    events_.push_back(event);
    if (then_) then_(event);
  }

  void Walk(const std::string& dir, std::vector<std::pair<dev_t, ino_t>>& path) {
    Emit("dir " + Short(dir));
    bool reported = false;
    // One report per directory; a subdirectory that went since its parent
    // was listed is no error.
    auto fail = [&](int error) {
      if (!reported && !(error == ENOENT && path.size() > 1)) Emit("error " + Short(dir) + ": " + std::strerror(error));
      reported = true;
    };
    std::vector<std::string> names;
    int error = 0;
    for (const std::string& mask : Split(s_.masks)) {
      if (mask.empty()) continue;
      DIR* handle = nullptr;
      if (!Names(dir, names, error, &handle)) {
        fail(error);
        continue;
      }
      struct Closer {
        DIR* handle;
        ~Closer() { closedir(handle); }
      } closer{handle};
      for (const std::string& name : names) {
        if (!MatchesMask(name, mask)) continue;
        // Queried in the directory the enumeration opened, as it reaches them.
        struct stat info {};
        if (::fstatat(dirfd(handle), name.c_str(), &info, 0) != 0 &&
            ::fstatat(dirfd(handle), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
          continue;
        }
        Emit("file " + name);
        if (name == "." || name == "..") continue;
        const int64_t size = S_ISDIR(info.st_mode) ? 0 : info.st_size;
        if (size < s_.minSize || (s_.maxSize != 0 && size > s_.maxSize)) continue;
        if (!s_.templateText.empty() && (S_ISDIR(info.st_mode) || !Matches(dir + name, info))) continue;
        Emit("found " + Short(dir + name));
      }
    }
    if (!s_.recurse) return;
    if (!Names(dir, names, error)) {
      fail(error);
      return;
    }
    for (const std::string& name : names) {
      struct stat info {};
      if (name == "." || name == ".." || ::stat((dir + name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
      const auto id = std::make_pair(info.st_dev, info.st_ino);
      if (std::find(path.begin(), path.end(), id) != path.end()) {
        Emit("error " + Short(dir + name + "/") + ": directory link loop");
        continue;
      }
      path.push_back(id);
      Walk(dir + name + "/", path);
      path.pop_back();
    }
  }

  bool Matches(const std::string& file, const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return false;
    TMemoryStream bytes;
    try {
      bytes.LoadFromFile(file);
    } catch (const std::exception&) {
      return false;
    }
    TVYNRefineDetail details;
    return refine_.SearchTemplateInStream(bytes, details);
  }

  const Settings& s_;
  std::string root_;
  std::function<void(const std::string&)> then_;
  TVYNRefine refine_;
  Lines events_;
};

// The handlers rename, delete, create and rewrite files and directories
// the walk has listed but not reached, and ones it has passed: the plain
// walk sees each change as the reference does.
TEST_F(FileGrepWalkTest, PlainWalkSeesWhatHandlersChange) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coin(0, 3);
  for (int round = 0; round < 40; ++round) {
    // The same tree and the same changes, twice: for the walk and for the reference.
    const unsigned seed = random();
    auto build = [&](std::mt19937& treeRandom) {
      TearDown();
      SetUp();
      RandomTree(treeRandom);
    };
    Settings s;
    s.dirs = ".";
    s.masks = round % 3 == 0 ? "*" : round % 3 == 1 ? "*.txt;*" : "*;?.log";
    s.templateText = round % 2 == 0 ? "" : "needle OR NEEDLE";
    s.minSize = round % 5 == 0 ? 5 : 0;
    // What a handler does at an event: the same plan for both runs.
    auto changes = [this](std::mt19937& plan) {
      return [this, &plan](const std::string& event) {
        if (event.rfind("file ", 0) != 0 && event.rfind("dir ", 0) != 0) return;
        std::uniform_int_distribution<int> what(0, 11);
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
          names.push_back(entry.path().string().substr(root_.size() + 1));
        }
        std::sort(names.begin(), names.end());
        if (names.empty()) return;
        const std::string victim = names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(plan)];
        switch (what(plan)) {
          case 0:
            ::unlink(Path(victim).c_str());
            break;
          case 1:
            ::rename(Path(victim).c_str(), Path(victim + ".moved").c_str());
            break;
          case 2:
            File(victim.substr(0, victim.rfind('/') + 1) + "new" + std::to_string(what(plan)) + ".txt", "needle");
            break;
          case 3:
            ::truncate(Path(victim).c_str(), 0);
            break;
          case 4:
            ::mkdir(Path(victim + "-dir").c_str(), 0755);
            break;
          case 5:
            ::rmdir(Path(victim).c_str());
            break;
          default:
            break;
        }
      };
    };
    std::mt19937 treeRandom(seed), plan(seed);
    build(treeRandom);
    Lines expected = ReferenceWalk(s, root_, changes(plan)).Run(Dirs(s.dirs));
    // The reference names no ancestor in its loop errors.
    treeRandom.seed(seed);
    plan.seed(seed);
    build(treeRandom);
    auto grep = Grep(s.masks, s.templateText);
    grep->SetMinSize(s.minSize);
    Recorder recorder(*grep, root_);
    recorder.then = changes(plan);
    grep->Execute();
    Lines events = recorder.events;
    for (std::string& event : events) {
      size_t at = event.find(": directory link loop");
      if (at != std::string::npos) event.resize(at + std::strlen(": directory link loop"));
    }
    ASSERT_EQ(events, expected) << Parting(events, expected) << "round " << round << " masks " << s.masks << " template " << s.templateText;
  }
}

// ---------------------------------------------------------------- access times

// A file visited twice (two masks; a directory link to its directory) is
// filtered and reported with the access time a sequential walk sees: the
// first visit's before its content is read, the second one's after.
TEST_F(FileGrepWalkTest, SecondVisitSeesTheAccessTimeOfTheFirstRead) {
  Dir("m");
  const TDateTime limit = EncodeDate(2021, 1, 1);
  for (bool fast : {false, true}) {
    for (const char* layout : {"two masks", "directory link"}) {
      File("m/a.txt", "report\n");
      // Before the last change: the first read sets it to now.
      Times("m/a.txt", timespec{1588672800, 0}, timespec{1700000000, 0});  // read 2020-05-05
      const bool link = std::strcmp(layout, "directory link") == 0;
      if (link) Link("m", "l");
      auto grep = Grep(link ? "*.txt" : "*.txt;a*", "report", fast);
      grep->SetDirs(link ? root_ : Path("m"));
      TVYNQDateTime before;
      before.SetDateTime(limit);
      grep->SetDateTime(scdAccessedBefore, &before);
      grep->SetCheckDates({scdAccessedBefore});
      grep->SetResultValues({srsDir, srsFilename, srsLastAccessDate});
      Recorder recorder(*grep, root_);
      grep->Execute();
      ASSERT_EQ(recorder.Only("found").size(), 1u) << layout << " fast " << fast;
      EXPECT_LT(recorder.records[0].LastAccessDate, limit) << layout << " fast " << fast;
      if (link) {
        ASSERT_EQ(::unlink(Path("l").c_str()), 0);
      }
    }
  }
}

// ---------------------------------------------------------------- no watches

// Counts the inotify instances this process holds.
int InotifyInstances() {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

TEST_F(FileGrepWalkTest, NoSearchWatchesTheTree) {
  Dir("sub");
  File("sub/a.txt", "needle");
  File("b.txt", "needle");
  for (bool fast : {false, true}) {
    auto grep = Grep("*.txt", "needle", fast);
    Recorder recorder(*grep, root_);
    const int before = InotifyInstances();
    std::vector<int> during;
    recorder.then = [&](const std::string& event) {
      if (event.rfind("found ", 0) == 0) during.push_back(InotifyInstances());
    };
    grep->Execute();
    EXPECT_EQ(during, (std::vector<int>{before, before})) << fast;
  }
}


// ---------------------------------------------------------------- files as roots

// Counts the threads of this process.
int Threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)task;
    ++count;
  }
  return count;
}

// Files named as the search's roots have no directory to read ahead: the
// fast walk checks them on its own thread, as the plain walk does, where a
// directory's fast walk has its readers under way by its first hit.
TEST_F(FileGrepWalkTest, FilesAsRootsStartNoReaders) {
  Dir("sub");
  File("sub/a.txt", "needle");
  File("b.txt", "needle");
  const struct {
    std::string dirs;
    bool readers;
  } kCases[] = {
      {Path("b.txt"), false},
      {Path("b.txt") + ";" + Path("sub/a.txt"), false},
      {Path("sub") + ";" + Path("b.txt"), true},
  };
  for (const auto& c : kCases) {
    auto grep = Grep("*.txt", "needle", true);
    grep->SetDirs(c.dirs);
    Recorder recorder(*grep, root_);
    const int before = Threads();
    std::vector<bool> more;
    recorder.then = [&](const std::string& event) {
      if (event.rfind("found ", 0) == 0) more.push_back(Threads() > before);
    };
    grep->Execute();
    EXPECT_EQ(more, std::vector<bool>(2 - (c.dirs == Path("b.txt")), c.readers)) << c.dirs;
  }
}


// ---------------------------------------------------------------- descriptor tables

// The fast walk's readers open files through descriptor tables of their
// own, unless the setting keeps every thread on the process's one table
// (or the build or the system has only that).
TEST_F(FileGrepWalkTest, ReadersOpenThroughTablesOfTheirOwn) {
  for (int i = 0; i < 32; ++i) File("f" + std::to_string(i) + ".txt", "needle");
  const char* setting = std::getenv(io::kSharedDescriptorsSetting);
  const bool shared = (setting != nullptr && std::string(setting) != "0") || !io::OwnDescriptorTablesAllowed();
  struct Seen {
    std::mutex mutex;
    std::condition_variable signal;
    std::thread::id walk = std::this_thread::get_id();
    int readerOpens = 0;
    int ownTables = 0;
  } seen;
  io::SetOpenedHook(
      [](int, void* context) {
        auto& s = *static_cast<Seen*>(context);
        if (std::this_thread::get_id() == s.walk) return;
        std::lock_guard lock(s.mutex);
        ++s.readerOpens;
        s.ownTables += io::HasOwnDescriptorTable() ? 1 : 0;
        s.signal.notify_all();
      },
      &seen);
  auto grep = Grep("*.txt", "needle", true);
  // The walk waits in its first directory until a reader has opened a file.
  grep->SetOnDirChange(TVYNQOnFileChangeEvent([&seen](TObject*, std::string) {
    std::unique_lock lock(seen.mutex);
    seen.signal.wait_for(lock, std::chrono::minutes(1), [&seen] { return seen.readerOpens > 0; });
  }));
  grep->Execute();
  io::SetOpenedHook(nullptr, nullptr);
  EXPECT_GT(seen.readerOpens, 0);
  EXPECT_EQ(seen.ownTables, shared ? 0 : seen.readerOpens) << "of " << seen.readerOpens;
}

}  // namespace
}  // namespace vyn
