// The walk's filters of the file search: excluded names, depth, links,
// file systems, entry kinds, hidden entries, ignore files, binary files,
// relative dates and sizes of any size; each case set on a component,
// stored in a form file and read back, then run in the plain walk, the
// fast walk and through the worker. And the mends: masks that name more
// than entries, entries that cannot be examined, files given as Dirs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "platform/FormFile.h"
#include "platform/MessageBox.h"
#include "platform/Streams.h"
#include "tests/components/FileGrepTestSupport.h"
#include "tests/support/Unprivileged.h"

namespace vyn {
namespace {

using testing::MessageBoxes;
using testing::PumpUntil;
using testing::Recorder;
using Lines = std::vector<std::string>;

constexpr int64_t kDay = 24 * 60 * 60;

class FileGrepFilterTest : public testing::TreeTest {
 protected:
  // The fixture: files of each kind, hidden ones, a binary one, a nested
  // pair of directories, ignore files, links, old and new files.
  void Fixture() {
    File("a.txt", "needle in a");
    File("b.log", "needle in b");
    File("keep.log", "needle kept");
    File(".hidden.txt", "needle hidden");
    File("bin.dat", std::string("needle\0binary", 13));
    File("old.txt", "needle old");
    Dir("sub");
    File("sub/c.txt", "needle in c");
    Dir("sub/deep");
    File("sub/deep/d.txt", "needle in d");
    Dir("skip");
    File("skip/e.txt", "needle in e");
    Dir(".cache");
    File(".cache/f.txt", "needle cached");
    Link("sub", "sublink");
    Link("a.txt", "alink");
    File(".gitignore", "*.log\n!keep.log\nskip/\n");
    File("sub/.ignore", "deep\n");
    Old("old.txt");
  }
  // Last read and written ten days ago.
  void Old(const std::string& name) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Times(name, timespec{now.tv_sec - 10 * kDay, 0}, timespec{now.tv_sec - 10 * kDay, 0});
  }

  // Runs a search with the settings set, after a round trip through a form
  // file, as the walk (plain, fast or threaded) says; returns the sorted
  // hits, and the errors.
  Lines Found(const std::function<void(TVYNSearchFileGrep&)>& set, const std::string& walk) {
    TVYNSearchFileGrep stored;
    stored.SetName("Finder");
    stored.SetDirs(root_);
    stored.SetFileMasks("*");
    set(stored);
    Lines found = testing::RunStored(stored, walk, root_);
    std::sort(found.begin(), found.end());
    return found;
  }
};

// Every filter alone and with masks and templates, in every walk.
TEST_F(FileGrepFilterTest, EachFilterInEveryWalk) {
  Fixture();
  using Set = std::function<void(TVYNSearchFileGrep&)>;
  struct Case {
    const char* what;
    Set set;
    Lines found;
  } cases[] = {
      // Excluded entries are no hits; an excluded directory is still entered.
      {"excluded names", [](TVYNSearchFileGrep& g) { g.SetExcludeMasks("*.log;.*;*link;*.dat"); },
       {"found ~/.cache/f.txt", "found ~/a.txt", "found ~/old.txt", "found ~/skip", "found ~/skip/e.txt",
        "found ~/sub", "found ~/sub/c.txt", "found ~/sub/deep", "found ~/sub/deep/d.txt", "found ~/sublink/c.txt",
        "found ~/sublink/deep", "found ~/sublink/deep/d.txt"}},
      {"excluded directories, with a template",
       [](TVYNSearchFileGrep& g) {
         g.SetExcludeDirMasks("sub*;skip;.*");
         g.SetTemplate("needle");
       },
       {"found ~/.hidden.txt", "found ~/a.txt", "found ~/alink", "found ~/b.log", "found ~/bin.dat",
        "found ~/keep.log", "found ~/old.txt"}},
      {"depth 1", [](TVYNSearchFileGrep& g) { g.SetMaxDepth(1); g.SetFileMasks("*.txt"); },
       {"found ~/.hidden.txt", "found ~/a.txt", "found ~/old.txt"}},
      {"depth 2", [](TVYNSearchFileGrep& g) { g.SetMaxDepth(2); g.SetFileMasks("*.txt"); },
       {"found ~/.cache/f.txt", "found ~/.hidden.txt", "found ~/a.txt", "found ~/old.txt", "found ~/skip/e.txt",
        "found ~/sub/c.txt", "found ~/sublink/c.txt"}},
      {"links not followed",
       [](TVYNSearchFileGrep& g) {
         g.SetFollowLinks(false);
         g.SetFileMasks("*link;c.txt");
       },
       {"found ~/alink", "found ~/sub/c.txt", "found ~/sublink"}},
      {"links not followed are never read",
       [](TVYNSearchFileGrep& g) {
         g.SetFollowLinks(false);
         g.SetFileMasks("a*");
         g.SetTemplate("needle");
       },
       {"found ~/a.txt"}},
      {"files only", [](TVYNSearchFileGrep& g) { g.SetEntryKind(ekFiles); g.SetFileMasks("s*;a*"); },
       {"found ~/a.txt", "found ~/alink"}},
      {"directories only", [](TVYNSearchFileGrep& g) { g.SetEntryKind(ekDirs); },
       {"found ~/.cache", "found ~/skip", "found ~/sub", "found ~/sub/deep", "found ~/sublink",
        "found ~/sublink/deep"}},
      {"hidden skipped", [](TVYNSearchFileGrep& g) { g.SetSkipHidden(true); g.SetFileMasks("*.txt"); },
       {"found ~/a.txt", "found ~/old.txt", "found ~/skip/e.txt", "found ~/sub/c.txt", "found ~/sub/deep/d.txt",
        "found ~/sublink/c.txt", "found ~/sublink/deep/d.txt"}},
      {"ignore files, with a template",
       [](TVYNSearchFileGrep& g) {
         g.SetUseIgnoreFiles(true);
         g.SetTemplate("needle");
       },
       {"found ~/.cache/f.txt", "found ~/.hidden.txt", "found ~/a.txt", "found ~/alink", "found ~/bin.dat",
        "found ~/keep.log", "found ~/old.txt", "found ~/sub/c.txt", "found ~/sublink/c.txt"}},
      {"binary files skipped", [](TVYNSearchFileGrep& g) { g.SetSkipBinary(true); g.SetTemplate("needle"); g.SetFileMasks("*.dat;a*"); },
       {"found ~/a.txt", "found ~/alink"}},
      {"binary files skipped without a template", [](TVYNSearchFileGrep& g) { g.SetSkipBinary(true); g.SetFileMasks("*.dat;a*"); },
       {"found ~/a.txt", "found ~/alink"}},
      {"modified within two days",
       [](TVYNSearchFileGrep& g) {
         g.SetRelativeDate(scdModifiedAfter, 2 * kDay);
         g.SetFileMasks("*.txt");
         g.SetRecurseSubDirs(false);
       },
       {"found ~/.hidden.txt", "found ~/a.txt"}},
      {"modified more than five days ago",
       [](TVYNSearchFileGrep& g) { g.SetRelativeDate(scdModifiedBefore, 5 * kDay); g.SetFileMasks("*.txt"); },
       {"found ~/old.txt"}},
      {"accessed within a day, and modified after an absolute date",
       [this](TVYNSearchFileGrep& g) {
         Old("old.txt");  // the checks above read it
         g.SetRelativeDate(scdAccessedAfter, kDay);
         TVYNQDateTime limit;
         limit.SetDateTime(EncodeDate(2000, 1, 1));
         g.SetDateTime(scdModifiedAfter, &limit);
         g.SetCheckDates({scdModifiedAfter});
         g.SetFileMasks("*.txt");
         g.SetRecurseSubDirs(false);
       },
       {"found ~/.hidden.txt", "found ~/a.txt"}},
  };
  for (const Case& c : cases) {
    for (const char* walk : {"plain", "fast", "threaded"}) {
      EXPECT_EQ(Found(c.set, walk), c.found) << c.what << " (" << walk << ")";
    }
  }
}

// Sizes above what 32 bits hold: the 64-bit limits take the place of the
// 32-bit ones, which stay as stored.
TEST_F(FileGrepFilterTest, SizesOfAnySize) {
  Sparse("big", int64_t{3} << 30);
  Sparse("bigger", int64_t{5} << 30);
  File("small", "x");
  struct Case {
    int64_t min64, max64;
    Lines found;
  } cases[] = {
      {int64_t{3} << 30, 0, {"found ~/big", "found ~/bigger"}},
      {(int64_t{3} << 30) + 1, 0, {"found ~/bigger"}},
      {1, int64_t{4} << 30, {"found ~/big", "found ~/small"}},
  };
  for (const Case& c : cases) {
    for (const char* walk : {"plain", "fast", "threaded"}) {
      EXPECT_EQ(Found(
                    [&c](TVYNSearchFileGrep& g) {
                      g.SetMinSize(100);  // stays stored, has no say
                      g.SetMinSize64(c.min64);
                      g.SetMaxSize64(c.max64);
                    },
                    walk),
                c.found)
          << c.min64 << " " << c.max64 << " (" << walk << ")";
    }
  }
}

// Directories on another file system than the listed one are not entered
// (their entries are still hits), here a link to the shared-memory mount.
TEST_F(FileGrepFilterTest, OneFileSystem) {
  std::string other = "/dev/shm/vyn-test-XXXXXX";
  if (mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm to make a directory in";
  struct stat mine {}, theirs {};
  ASSERT_EQ(stat(root_.c_str(), &mine), 0);
  ASSERT_EQ(stat(other.c_str(), &theirs), 0);
  if (mine.st_dev == theirs.st_dev) {
    testing::RemoveTree(other);
    GTEST_SKIP() << "/dev/shm and the temporary directory are one file system";
  }
  ASSERT_EQ(symlink(other.c_str(), Path("elsewhere").c_str()), 0);
  int fd = open((other + "/x.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  close(fd);
  File("here.txt");
  // Not entered: no event of it either.
  auto grep = Grep("*", "", true);
  grep->SetOneFileSystem(true);
  Recorder recorder(*grep, root_);
  grep->Execute();
  EXPECT_EQ(recorder.Only("dir"), Lines{"dir ~/"});
  for (const char* walk : {"plain", "fast", "threaded"}) {
    EXPECT_EQ(Found([](TVYNSearchFileGrep&) {}, walk),
              (Lines{"found ~/elsewhere", "found ~/elsewhere/x.txt", "found ~/here.txt"}))
        << walk;
    EXPECT_EQ(Found([](TVYNSearchFileGrep& g) { g.SetOneFileSystem(true); }, walk),
              (Lines{"found ~/elsewhere", "found ~/here.txt"}))
        << walk;
  }
  testing::RemoveTree(other);
}

// A git work tree: its exclude file and the ignore files of the listed
// directory's ancestors up to the work tree's top apply.
TEST_F(FileGrepFilterTest, IgnoreFilesOfTheWorkTree) {
  Dir("repo");
  Dir("repo/.git");
  Dir("repo/.git/info");
  File("repo/.git/info/exclude", "*.tmp\n");
  File("repo/.gitignore", "build/\n");
  Dir("repo/src");
  File("repo/src/main.c");
  File("repo/src/scratch.tmp");
  Dir("repo/src/build");
  File("repo/src/build/out.o");
  for (const char* walk : {"plain", "fast", "threaded"}) {
    EXPECT_EQ(Found(
                  [this](TVYNSearchFileGrep& g) {
                    g.SetDirs(Path("repo/src"));
                    g.SetUseIgnoreFiles(true);
                  },
                  walk),
              (Lines{"found ~/repo/src/main.c"}))
        << walk;
  }
}

// ---------------------------------------------------------------- mends

// A mask names entries: one holding '/' is refused, as a template that
// does not compile is, and the old value stays; also from a form file.
TEST_F(FileGrepFilterTest, MasksHoldingASlashAreRefused) {
  MessageBoxes boxes;
  TVYNSearchFileGrep grep;
  grep.SetFileMasks("*.txt");
  grep.SetFileMasks("sub/x.txt");
  grep.SetExcludeMasks("a/*");
  grep.SetExcludeDirMasks("x;y/z");
  EXPECT_EQ(grep.FileMasks(), "*.txt");
  EXPECT_EQ(grep.ExcludeMasks(), "");
  EXPECT_EQ(grep.ExcludeDirMasks(), "");
  const std::string message = "Invalid file mask: a mask names entries and cannot hold '/'";
  ASSERT_EQ(boxes.shown.size(), 3u);
  for (const TMessageBoxRequest& box : boxes.shown) {
    EXPECT_EQ(box.text, message);
    EXPECT_EQ(box.type, TMsgDlgType::mtError);
  }
  EXPECT_TRUE(TVYNSearchFileGrep::ValidMasks("*.txt;a?;"));
  EXPECT_FALSE(TVYNSearchFileGrep::ValidMasks("*.txt;d/*"));
  TVYNSearchFileGrep loaded;
  ComponentFromText("object F: TVYNSearchFileGrep\n  FileMasks = 'd/*.txt'\nend\n", loaded);
  EXPECT_EQ(loaded.FileMasks(), "");
  EXPECT_EQ(boxes.shown.size(), 4u);
}

// An entry that can be listed but not examined (in a directory that may be
// read but not searched) is reported where its status is needed, and its
// unknown status fails the filters; where nothing needs it, it is a hit by
// its name. As an unprivileged user, since root examines anything.
TEST_F(FileGrepFilterTest, EntriesThatCannotBeExaminedAreReported) {
  Dir("listed");
  File("listed/x.txt", "needle");
  ASSERT_EQ(chmod(Path("listed").c_str(), 0444), 0);
  for (bool fast : {false, true}) {
    const std::string result = testing::AsUnprivileged([&] {
      std::string text;
      for (int32_t minSize : {0, 1}) {
        auto grep = Grep("x.txt", "", fast);
        grep->SetDirs(Path("listed"));
        grep->SetMinSize(minSize);
        Recorder recorder(*grep, root_);
        grep->Execute();
        for (const std::string& event : recorder.events) {
          if (event.rfind("found", 0) == 0 || event.rfind("error", 0) == 0) text += event + "\n";
        }
      }
      return text;
    });
    if (result == testing::kCouldNotDropPrivileges) GTEST_SKIP() << result;
    EXPECT_EQ(result, "found ~/listed/x.txt\nerror ~/listed/x.txt: Permission denied\n") << fast;
  }
}

// A file given in Dirs is searched as the one entry of its directory: the
// masks and filters apply to it as to any entry.
TEST_F(FileGrepFilterTest, AFileGivenAsADirectory) {
  Dir("d");
  File("d/f.txt", "needle");
  File("d/g.txt", "needle");
  for (const char* walk : {"plain", "fast", "threaded"}) {
    EXPECT_EQ(Found([this](TVYNSearchFileGrep& g) { g.SetDirs(Path("d/f.txt")); }, walk), Lines{"found ~/d/f.txt"})
        << walk;
    EXPECT_EQ(Found(
                  [this](TVYNSearchFileGrep& g) {
                    g.SetDirs(Path("d/f.txt"));
                    g.SetFileMasks("*.log");
                  },
                  walk),
              Lines{})
        << walk;
    EXPECT_EQ(Found(
                  [this](TVYNSearchFileGrep& g) {
                    g.SetDirs(Path("d/f.txt") + ";" + Path("d/g.txt"));
                    g.SetTemplate("needle");
                  },
                  walk),
              (Lines{"found ~/d/f.txt", "found ~/d/g.txt"}))
        << walk;
    // A trailing '/' names a directory, which it is not.
    EXPECT_EQ(Found([this](TVYNSearchFileGrep& g) { g.SetDirs(Path("d/f.txt/")); }, walk),
              Lines{"error ~/d/f.txt/: Not a directory"})
        << walk;
  }
  // Its events: its directory, then the entry.
  auto grep = Grep();
  grep->SetDirs(Path("d/f.txt"));
  Recorder recorder(*grep, root_);
  grep->Execute();
  EXPECT_EQ(recorder.events, (Lines{"dir ~/d/", "file f.txt", "found ~/d/f.txt", "finished", "end"}));
}

// The record holds the real times beside the packed ones: universal, to
// 100 ns.
TEST_F(FileGrepFilterTest, RecordsHoldTheRealTimes) {
  File("t.txt");
  Times("t.txt", timespec{1620208807, 123456700}, timespec{1620208807, 987654300});
  for (bool fast : {false, true}) {
    auto grep = Grep("t.txt", "", fast);
    grep->SetResultValues({srsLastAccessDate, srsLastModifiedDate});
    Recorder recorder(*grep, root_);
    grep->Execute();
    ASSERT_EQ(recorder.records.size(), 1u);
    const TVYNQFileRecord& record = recorder.records[0];
    EXPECT_EQ(record.LastModifiedTime, FileTimeFromTimespec(timespec{1620208807, 987654300}));
    EXPECT_EQ(record.LastAccessTime, FileTimeFromTimespec(timespec{1620208807, 123456700}));
    EXPECT_EQ(record.CreateTime, TFileTime{});  // not asked for
    EXPECT_NE(record.LastModifiedDate, 0);
  }
}

}  // namespace
}  // namespace vyn
