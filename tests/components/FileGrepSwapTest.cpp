// Entries swapped for links between their directory's listing and their
// use: the swap happens at the listing hook, right after the tree's top is
// listed, so no timing decides. No walk may reach the directory outside the
// tree that the links lead to, and what changed is reported, not read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "io/DirLister.h"
#include "tests/components/FileGrepTestSupport.h"

namespace vyn::testing {
namespace {

class FileGrepSwapTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    Dir("outside");
    File("outside/secret.txt", "needle");
    Dir("outside/sub");
    File("outside/sub/deep.txt", "needle");
  }
  void TearDown() override {
    io::SetListedHook(nullptr, nullptr);
    TreeTest::TearDown();
  }

  // The tree as it is before a swap.
  void MakeTree() {
    RemoveTree(Path("tree"));
    Dir("tree");
    File("tree/a.txt", "plain words");
    Dir("tree/d1");
    File("tree/d1/x.txt", "plain words");
    Dir("tree/d2");
    File("tree/d2/y.txt", "plain words");
    File("tree/f.txt", "plain words");
    struct stat info {};
    ASSERT_EQ(stat(Path("tree").c_str(), &info), 0);
    treeDevice_ = info.st_dev;
    treeInode_ = info.st_ino;
  }

  // Once the tree's top has been listed: d2 and f.txt become links to the
  // directory and the file outside.
  void SwapAfterListing() {
    io::SetListedHook(
        [](int fd, void* context) {
          auto& test = *static_cast<FileGrepSwapTest*>(context);
          struct stat info {};
          if (test.swapped_ || fstat(fd, &info) != 0 || info.st_dev != test.treeDevice_ ||
              info.st_ino != test.treeInode_) {
            return;
          }
          test.swapped_ = true;
          const std::string tree = test.Path("tree");
          rename((tree + "/d2").c_str(), (tree + "/d2.r").c_str());
          [[maybe_unused]] int made = symlink(test.Path("outside").c_str(), (tree + "/d2").c_str());
          rename((tree + "/f.txt").c_str(), (tree + "/f.r").c_str());
          made = symlink(test.Path("outside/secret.txt").c_str(), (tree + "/f.txt").c_str());
        },
        this);
  }

  // The events of a search of the tree for template over masks "*".
  std::vector<std::string> Search(const std::string& templateText, bool fast, bool follow) {
    MakeTree();
    auto grep = Grep("*", templateText, fast);
    grep->SetDirs(Path("tree"));
    grep->SetFollowLinks(follow);
    Recorder recorder(*grep, root_);
    swapped_ = false;
    SwapAfterListing();
    grep->Execute();
    io::SetListedHook(nullptr, nullptr);
    EXPECT_TRUE(swapped_);
    return recorder.events;
  }

  static std::vector<std::string> Errors(const std::vector<std::string>& events) {
    std::vector<std::string> errors;
    for (const std::string& event : events) {
      if (event.starts_with("error ")) errors.push_back(event);
    }
    return errors;
  }

  static bool Reaches(const std::vector<std::string>& events, const std::string& what) {
    for (const std::string& event : events) {
      if (event.find(what) != std::string::npos) return true;
    }
    return false;
  }

  dev_t treeDevice_ = 0;
  ino_t treeInode_ = 0;
  bool swapped_ = false;
};

// Without following links (the command's grep), in both walks: nothing
// outside is entered, read or found, with and without a template.
TEST_F(FileGrepSwapTest, ALinkSwappedInIsNeverFollowedWhenLinksAreNot) {
  for (bool fast : {false, true}) {
    for (const std::string templateText : {"", "needle"}) {
      SCOPED_TRACE(std::string(fast ? "fast" : "plain") + " template '" + templateText + "'");
      const std::vector<std::string> events = Search(templateText, fast, false);
      EXPECT_FALSE(Reaches(events, "secret")) << ::testing::PrintToString(events);
      EXPECT_FALSE(Reaches(events, "deep")) << ::testing::PrintToString(events);
      EXPECT_FALSE(Reaches(events, "sub")) << ::testing::PrintToString(events);
      // The file that became a link to a matching file is no hit: it is
      // reported. The fast walk, which lists each directory once, reports
      // the directory too; the plain walk lists the top again after the
      // handlers ran and leaves d2 as the link it has become.
      std::vector<std::string> expected;
      if (!templateText.empty()) expected.push_back("error ~/tree/f.txt: file moved or replaced during the search");
      if (fast) expected.push_back("error ~/tree/d2/: directory moved or replaced during the search");
      EXPECT_EQ(Errors(events), expected);
    }
  }
}

// Following links, the fast walk (which lists each directory once) still
// opens a directory its listing named as a directory, and a file listed as
// a file, only as what they were: the swapped ones are reported.
TEST_F(FileGrepSwapTest, AnEntryListedAsNoLinkIsNotFollowedWhenItBecomesOne) {
  const std::vector<std::string> events = Search("needle", true, true);
  EXPECT_FALSE(Reaches(events, "secret")) << ::testing::PrintToString(events);
  EXPECT_FALSE(Reaches(events, "deep")) << ::testing::PrintToString(events);
  EXPECT_EQ(Errors(events), (std::vector<std::string>{"error ~/tree/f.txt: file moved or replaced during the search",
                                                      "error ~/tree/d2/: directory moved or replaced during the search"}));
}

}  // namespace
}  // namespace vyn::testing
