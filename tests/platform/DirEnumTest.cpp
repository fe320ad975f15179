#include "platform/DirEnum.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempTree.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;

// Enumerations over a fixture tree.
class DirEnumTest : public testing::TempTreeTest {
 protected:
  // The names an enumeration gives, sorted (the directory's order is its
  // own), or "error N" when FindFirst failed with an errno.
  std::vector<std::string> Names(const std::string& mask, int attr = kAttrAnyFile) {
    std::vector<std::string> names;
    TSearchRec rec;
    // An empty mask names the directory with a trailing slash, not the directory.
    int answer = FindFirst(root_ + "/" + mask, attr, rec);
    while (answer == 0) {
      names.push_back(rec.Name);
      answer = FindNext(rec);
    }
    FindClose(rec);
    if (answer != kNoMoreFiles) names.push_back("error " + std::to_string(answer));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every entry by name.
  std::map<std::string, TFileEntry> Entries(int attr = kAttrAnyFile) {
    std::map<std::string, TFileEntry> entries;
    TSearchRec rec;
    for (int answer = FindFirst(Path("*"), attr, rec); answer == 0; answer = FindNext(rec)) {
      entries.emplace(rec.Name, rec);
    }
    return entries;
  }

};

using NameList = std::vector<std::string>;

TEST_F(DirEnumTest, MasksMatchNamesWithoutCase) {
  for (const char* name : {"a.txt", "B.TXT", "abc", "aXc", "abbc", "readme", "notes.md",
                           " lead.log", "lead.log", "x.tar.gz"}) {
    File(name);
  }
  File("a\xC3\xA9" "c");  // a, e acute, c in UTF-8
  Dir("sub");
  struct Row {
    const char* mask;
    NameList expected;
  };
  const Row rows[] = {
      // Every name, the directory and its parent included.
      {"*", {" lead.log", ".", "..", "B.TXT", "a.txt", "a\xC3\xA9" "c", "aXc", "abbc", "abc",
             "lead.log", "notes.md", "readme", "sub", "x.tar.gz"}},
      {"*.*", {" lead.log", ".", "..", "B.TXT", "a.txt", "a\xC3\xA9" "c", "aXc", "abbc", "abc",
               "lead.log", "notes.md", "readme", "sub", "x.tar.gz"}},
      {"*.txt", {"B.TXT", "a.txt"}},
      {"*.TXT", {"B.TXT", "a.txt"}},
      {"A.TXT", {"a.txt"}},
      // "?" takes exactly one character, a multi-byte one too.
      {"a?c", {"a\xC3\xA9" "c", "aXc", "abc"}},
      {"a??c", {"abbc"}},
      {"*.gz", {"x.tar.gz"}},
      {"*.*.*", {"..", "x.tar.gz"}},
      {"re*me", {"readme"}},
      {"*b*c", {"abbc", "abc"}},
      // A blank at the start of a mask is a character like any other.
      {" *.log", {" lead.log"}},
      {"*.log", {" lead.log", "lead.log"}},
      {"?", {"."}},
      // Nothing matches: no entry and no error.
      {"zz*", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    NameList expected = row.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(row.mask), expected) << "mask '" << row.mask << "'";
  }
}

TEST(MatchesMaskTest, Patterns) {
  struct Row {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Row rows[] = {
      {"", "*", true},       {"", "?", false},           {"abc", "abc*", true},
      {"abc", "*abc", true}, {"abc", "a*b*c*", true},    {"abc", "a*d", false},
      {"ab", "a?c", false},  {"aaab", "*a?b", true},     {"mississippi", "m*iss*ppi", true},
      {"a.b", "*.", false},  {"noext", "*.*", true},     {"\xC3\xA9", "?", true},
      {"\xC3\xA9", "??", false}, {"\xC3", "?", true},  // a stray byte is one character
      {"\xC9", "\xE9", false},   // no case folding beyond ASCII
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MatchesMask(row.name, row.mask), row.matches)
        << "'" << row.name << "' against '" << row.mask << "'";
  }
}

TEST_F(DirEnumTest, AttributeMaskAdmitsKinds) {
  File("plain");
  File("ro", "", 0444);
  File(".dot");
  Dir("dir");
  Dir(".hiddendir");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  struct Row {
    int attr;
    NameList expected;
  };
  const Row rows[] = {
      // Plain and read-only entries come whatever the mask.
      {0, {"plain", "ro"}},
      {kAttrReadOnly | kAttrArchive, {"plain", "ro"}},
      {kAttrHidden, {".dot", "plain", "ro"}},
      {kAttrSystem, {"fifo", "plain", "ro"}},
      {kAttrDirectory, {".", "..", "dir", "plain", "ro"}},
      {kAttrDirectory | kAttrHidden, {".", "..", ".dot", ".hiddendir", "dir", "plain", "ro"}},
      // The walk's masks: every entry, and directories with hidden and system ones.
      {kAttrAnyFile, {".", "..", ".dot", ".hiddendir", "dir", "fifo", "plain", "ro"}},
      {kAttrDirectory | kAttrHidden | kAttrSystem,
       {".", "..", ".dot", ".hiddendir", "dir", "fifo", "plain", "ro"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Names("*", row.attr), row.expected) << "attr " << row.attr;
  }
}

TEST_F(DirEnumTest, AttributesOfEachKind) {
  File("plain", "12345");
  File("ro", "", 0444);
  File(".dot");
  Dir("dir");
  Dir("rodir", 0555);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  Socket("sock");
  Link("plain", "linked");
  // Enumerating a FIFO must not open it (that would block: no writer).
  auto entries = Entries();
  struct Row {
    const char* name;
    int attr;
  };
  const Row rows[] = {
      {"plain", kAttrArchive},
      {"ro", kAttrArchive | kAttrReadOnly},
      {".dot", kAttrArchive | kAttrHidden},
      {"dir", kAttrDirectory},
      {"rodir", kAttrDirectory | kAttrReadOnly},
      {"fifo", kAttrSystem},
      {"sock", kAttrSystem},
      {"linked", kAttrArchive},
      {".", kAttrDirectory},  // the directory itself is not hidden
      {"..", kAttrDirectory},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(entries.count(row.name), 1u) << row.name;
    EXPECT_EQ(entries[row.name].Attr, row.attr) << row.name;
    EXPECT_EQ(entries[row.name].StatError, 0) << row.name;
  }
  EXPECT_EQ(entries.size(), std::size(rows));
  EXPECT_EQ(entries["plain"].Size, 5);
  EXPECT_EQ(entries["linked"].Size, 5);  // the target's
  EXPECT_TRUE(entries["linked"].IsLink);
  EXPECT_FALSE(entries["plain"].IsLink);
  EXPECT_EQ(entries["dir"].Size, 0);
  EXPECT_TRUE(S_ISFIFO(entries["fifo"].Mode));
}

TEST_F(DirEnumTest, FileTimesAtFullResolution) {
  File("f", "x");
  timespec times[2] = {{1600000000, 123456789}, {1700000000, 987654321}};  // access, write
  ASSERT_EQ(utimensat(AT_FDCWD, Path("f").c_str(), times, 0), 0);
  struct statx sx {};
  ASSERT_EQ(statx(AT_FDCWD, Path("f").c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx), 0);

  TSearchRec rec;
  ASSERT_EQ(FindFirst(Path("f"), kAttrAnyFile, rec), 0);
  EXPECT_EQ(rec.LastAccessTime.Ticks, FileTimeFromTimespec(times[0]).Ticks);
  EXPECT_EQ(rec.LastWriteTime.Ticks, FileTimeFromTimespec(times[1]).Ticks);
  EXPECT_EQ(rec.LastWriteTime.Ticks % 10'000'000, 9876543);
  bool hasBirth = (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec != 0;
  EXPECT_EQ(rec.HasBirthTime, hasBirth);
  EXPECT_EQ(rec.CreationTime.Ticks,
            FileTimeFromStatx(hasBirth ? sx.stx_btime : sx.stx_ctime).Ticks);
  EXPECT_EQ(rec.Device, makedev(sx.stx_dev_major, sx.stx_dev_minor));
  EXPECT_EQ(rec.Inode, sx.stx_ino);
}

TEST_F(DirEnumTest, SizesAreSixtyFourBits) {
  const off_t kSize = off_t{5} << 30;
  int fd = open(Path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  int truncated = ftruncate(fd, kSize);
  close(fd);
  if (truncated != 0) GTEST_SKIP() << "no 5 GiB sparse file here: " << std::strerror(errno);
  TSearchRec rec;
  ASSERT_EQ(FindFirst(Path("sparse"), kAttrAnyFile, rec), 0);
  EXPECT_EQ(rec.Size, int64_t{5} << 30);
}

TEST_F(DirEnumTest, LinksThatLeadNowhereOrBack) {
  Dir("tree");
  Link("missing", "dangling");
  Link("self", "self");    // resolving it loops
  Link(".", "tree/up");    // leads back to tree itself
  Link("..", "tree/top");  // leads back to the fixture's root
  struct stat rootStatus {};
  struct stat treeStatus {};
  ASSERT_EQ(stat(root_.c_str(), &rootStatus), 0);
  ASSERT_EQ(stat(Path("tree").c_str(), &treeStatus), 0);

  auto entries = Entries();
  for (const char* name : {"dangling", "self"}) {
    ASSERT_EQ(entries.count(name), 1u) << name;
    EXPECT_TRUE(entries[name].IsLink) << name;
    EXPECT_TRUE(entries[name].Dangling) << name;
    EXPECT_TRUE(S_ISLNK(entries[name].Mode)) << name;
    EXPECT_EQ(entries[name].Attr, kAttrArchive) << name;
  }
  EXPECT_FALSE(entries["tree"].Dangling);

  TSearchRec rec;
  ASSERT_EQ(FindFirst(Path("tree/up"), kAttrAnyFile, rec), 0);
  EXPECT_EQ(rec.Attr, kAttrDirectory);
  EXPECT_TRUE(rec.IsLink);
  EXPECT_EQ(rec.Device, treeStatus.st_dev);
  EXPECT_EQ(rec.Inode, treeStatus.st_ino);
  ASSERT_EQ(FindFirst(Path("tree/top"), kAttrAnyFile, rec), 0);
  EXPECT_EQ(rec.Inode, rootStatus.st_ino);
  // "." and ".." identify the directory and its parent the same way.
  ASSERT_EQ(FindFirst(Path("tree/.."), kAttrAnyFile, rec), 0);
  EXPECT_EQ(rec.Inode, rootStatus.st_ino);

  // One record examined again for the next entry keeps nothing of the
  // link before (its error once stuck to every entry listed after it).
  const int dir = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  TFileEntry entry;
  EXPECT_TRUE(ExamineEntry(dir, "self", DT_LNK, entry));
  EXPECT_EQ(entry.LinkError, ELOOP);
  EXPECT_TRUE(ExamineEntry(dir, "tree", DT_DIR, entry));
  close(dir);
  EXPECT_FALSE(entry.Dangling);
  EXPECT_EQ(entry.LinkError, 0);
  EXPECT_EQ(entry.Name, "tree");
  EXPECT_EQ(entry.Attr, kAttrDirectory);
}

TEST_F(DirEnumTest, DirectoriesThatCannotBeOpened) {
  File("file");
  struct Row {
    std::string path;
    int error;
  };
  const Row rows[] = {
      {Path("missing/*"), ENOENT},
      {Path("file/*"), ENOTDIR},
  };
  for (const Row& row : rows) {
    TSearchRec rec;
    EXPECT_EQ(FindFirst(row.path, kAttrAnyFile, rec), row.error) << row.path;
    EXPECT_EQ(rec.Error, row.error);
    EXPECT_EQ(FindNext(rec), kNoMoreFiles);
  }
  EXPECT_EQ(FindErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(FindErrorMessage(kNoMoreFiles), "No matching entries");
}

// Runs check in a child process under an unprivileged user (nobody) when we
// are root, since root reads any directory; returns the child's status.
template <typename Check>
int AsUnprivileged(Check check) {
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                           setuid(65534) != 0)) {
      _exit(77);
    }
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(DirEnumTest, UnreadableDirectoryIsReported) {
  Dir("open");
  File("open/inside");
  Dir("locked");
  File("locked/inside");
  Dir("unsearchable");
  File("unsearchable/inside");
  ASSERT_EQ(chmod(Path("locked").c_str(), 0111), 0);        // searched, not listed
  ASSERT_EQ(chmod(Path("unsearchable").c_str(), 0444), 0);  // listed, not searched
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);

  std::string openDir = Path("open");
  std::string locked = Path("locked/*");
  std::string unsearchable = Path("unsearchable/inside");
  int status = AsUnprivileged([&] {
    // Only a tree the user can reach tells anything.
    if (access(openDir.c_str(), R_OK | X_OK) != 0) return 78;
    TSearchRec rec;
    if (FindFirst(openDir + "/*", kAttrAnyFile, rec) != 0) return 1;
    if (FindFirst(locked, kAttrAnyFile, rec) != EACCES || rec.Error != EACCES) return 2;
    if (FindErrorMessage(rec.Error) != "Permission denied") return 3;
    // A listed entry that cannot be queried still comes, with its error.
    if (FindFirst(unsearchable, kAttrAnyFile, rec) != 0) return 4;
    if (rec.Name != "inside" || rec.StatError != EACCES || rec.Attr != kAttrArchive) return 5;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "cannot become an unprivileged user";
  if (status == 78) GTEST_SKIP() << "the temporary directory is closed to an unprivileged user";
  EXPECT_EQ(status, 0);
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST_F(DirEnumTest, HandlesCloseAndRecordsMove) {
  for (const char* name : {"a", "b", "c"}) File(name);
  int before = OpenDescriptors();
  {
    TSearchRec rec;
    ASSERT_EQ(FindFirst(Path("*"), 0, rec), 0);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    FindClose(rec);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(FindNext(rec), kNoMoreFiles);

    ASSERT_EQ(FindFirst(Path("*"), 0, rec), 0);
    TSearchRec moved = std::move(rec);  // the enumeration goes on in moved
    int seen = 1;
    while (FindNext(moved) == 0) ++seen;
    EXPECT_EQ(seen, 3);
    ASSERT_EQ(FindFirst(Path("*"), 0, moved), 0);  // restarting closes the old one
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }  // destruction closes
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace vyn
