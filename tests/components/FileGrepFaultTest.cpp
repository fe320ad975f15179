// The file search at the edges of real trees and under concurrency: deep
// and wide trees, long mask lists, files deleted under the walk, the component destroyed while its checks ahead run, and Cancel
// from another thread. Built with ThreadSanitizer too (label thread).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "io/FileReader.h"
#include "platform/Application.h"
#include "tests/components/FileGrepTestSupport.h"
#include "walk/FileCheck.h"

namespace vyn {
namespace {

using testing::PumpUntil;
using testing::Recorder;
using Lines = std::vector<std::string>;

class FileGrepFaultTest : public testing::TreeTest {
 protected:
  // A tree of dirs directories holding files files each, every seventh
  // holding the word needle.
  void WideTree(int dirs, int files) {
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = "d" + std::to_string(d);
      Dir(dir);
      for (int f = 0; f < files; ++f) {
        File(dir + "/f" + std::to_string(f) + ".txt", (d * files + f) % 7 == 0 ? "a needle here" : "hay");
      }
    }
  }
};

// ---------------------------------------------------------------- limits of trees

// Nested directories deeper than a path can name (paths of some 6,000
// bytes): a chain of 3,000 with a branch near the bottom, beside a
// directory after it, walked with the open-file limit at 64. The walk
// reaches every file, reports full paths, and keeps no descriptor per level.
TEST_F(FileGrepFaultTest, DeeperThanAPathCanNameWithFewDescriptors) {
  constexpr int kDepth = 3000;
  constexpr int kBranchAt = 2500;
  constexpr int kBranchDepth = 40;
  Dir("a");
  Dir("b");
  File("b/x.txt", "needle");
  std::string chain = "a/";
  std::string branch;
  {
    // Made level by level through descriptors: the paths are too long to name.
    int fd = open(Path("a").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kDepth; ++level) {
      ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << level;
      int below = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(below, 0);
      close(fd);
      fd = below;
      chain += "d/";
      if (level + 1 == kBranchAt) {
        branch = chain;
        int side = dup(fd);
        for (int k = 0; k < kBranchDepth; ++k) {
          ASSERT_EQ(mkdirat(side, "e", 0755), 0);
          int next = openat(side, "e", O_RDONLY | O_DIRECTORY);
          close(side);
          side = next;
          branch += "e/";
        }
        int file = openat(side, "e.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(file, "needle", 6), 6);
        close(file);
        close(side);
      }
    }
    int file = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "needle", 6), 6);
    close(file);
    close(fd);
  }
  const std::string result = testing::InChild(
      [] {
        rlimit limit{64, 64};
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
      },
      [&] {
        std::string text;
        for (bool fast : {false, true}) {
          for (const char* templateText : {"", "needle"}) {
            auto grep = Grep("*.txt", templateText, fast);
            Recorder recorder(*grep, root_);
            grep->Execute();
            Lines found = recorder.Only("found");
            std::sort(found.begin(), found.end());
            for (const std::string& line : found) text += line + "\n";
            for (const std::string& line : recorder.Only("error")) text += line.substr(0, 200) + "\n";
            text += std::to_string(recorder.Only("dir").size()) + " dirs, " + recorder.events.back() + "\n";
          }
        }
        return text;
      });
  std::string once = "found ~/" + chain + "bottom.txt\n" + "found ~/" + branch + "e.txt\n" + "found ~/b/x.txt\n" +
                     std::to_string(3 + kDepth + kBranchDepth) + " dirs, end\n";
  EXPECT_EQ(result, once + once + once + once);
  testing::RemoveTree(Path("a"));
}

// 100,000 entries in one directory, with and without a content check.
TEST_F(FileGrepFaultTest, HundredThousandEntriesInOneDirectory) {
  Dir("many");
  const std::string dir = Path("many") + "/";
  for (int i = 0; i < 100000; ++i) {
    const std::string name = dir + "e" + std::to_string(i);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    if (i % 1000 == 0) {
      ASSERT_EQ(write(fd, "needle", 6), 6);
    }
    close(fd);
  }
  auto grep = Grep("*", "");
  grep->SetDirs(Path("many"));
  int found = 0;
  grep->SetOnFound(TVYNQOnFoundEvent([&found](TObject*, PVYNQFileRecord) { ++found; }));
  grep->Execute();
  EXPECT_EQ(found, 100000);
  EXPECT_EQ(grep->FoundList().Count(), 100000);

  found = 0;
  grep->SetListAhead(true);
  grep->SetContentThreads(0);
  grep->SetTemplate("needle");
  grep->Execute();
  EXPECT_EQ(found, 100);
  EXPECT_EQ(grep->FoundList().Count(), 100);
}

// A mask list longer than 100 entries: every mask is used.
TEST_F(FileGrepFaultTest, MoreThanAHundredMasks) {
  std::string masks;
  Lines expected;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "m" + std::to_string(i) + ".txt";
    File(name);
    masks += (i == 0 ? "" : ";") + name;
    expected.push_back("found ~/" + name);
  }
  File("other.txt");
  auto grep = Grep(masks, "");
  Recorder recorder(*grep, root_);
  grep->Execute();
  Lines found = recorder.Only("found");
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// A handler deletes files the walk has listed but not reached: they are
// neither found nor reported, and the walk ends normally.
TEST_F(FileGrepFaultTest, FilesDeletedByAHandlerAhead) {
  for (int i = 0; i < 50; ++i) File("f" + std::to_string(i) + ".txt", "needle");
  for (const char* templateText : {"", "needle"}) {
    auto grep = Grep("*.txt", templateText);
    Recorder recorder(*grep, root_);
    std::string first;
    recorder.then = [&](const std::string& event) {
      if (event.rfind("file ", 0) != 0 || !first.empty()) return;
      first = event.substr(5);
      for (int i = 0; i < 50; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        if (name != first) unlink(Path(name).c_str());
      }
    };
    grep->Execute();
    EXPECT_EQ(recorder.Only("found"), (Lines{"found ~/" + first})) << templateText;
    EXPECT_TRUE(recorder.Only("error").empty()) << templateText;
    EXPECT_EQ(Lines(recorder.events.end() - 2, recorder.events.end()), (Lines{"finished", "end"}));
    for (int i = 0; i < 50; ++i) File("f" + std::to_string(i) + ".txt", "needle");
  }
}

// A file cut short while its content is checked (here by the message pump
// that the scan runs every 64 KiB) reads as zeros where it lost its pages:
// the check answers for what it saw and the process goes on.
TEST_F(FileGrepFaultTest, FileCutShortWhileChecked) {
  File("big.bin", std::string(8 << 20, 'a') + " needle");
  File("small.bin", "needle");
  auto grep = Grep("*.bin", "needle");
  Recorder recorder(*grep, root_);
  bool checking = false;
  recorder.then = [&](const std::string& event) { checking = event == "file big.bin"; };
  const std::string big = Path("big.bin");
  Application().SetPump([&] {
    if (!checking) return;
    checking = false;
    ASSERT_EQ(truncate(big.c_str(), 4096), 0);
  });
  grep->Execute();
  Application().SetPump(nullptr);
  EXPECT_EQ(recorder.Only("found"), (Lines{"found ~/small.bin"}));
  EXPECT_EQ(recorder.events.back(), "end");
}

// ---------------------------------------------------------------- concurrency

// Destroyed from its own handlers while the checks ahead of the walk are
// busy on other threads: nothing fires afterwards, nothing is left running.
TEST_F(FileGrepFaultTest, DestroyedWhileItsChecksAheadRun) {
  WideTree(8, 60);
  for (const char* when : {"dir ~/d2/", "file f10.txt", "found"}) {
    for (bool threaded : {false, true}) {
      auto* grep = Grep("*.txt", "needle", true).release();
      grep->SetThreadedSearch(threaded);
      Recorder recorder(*grep, root_);
      bool destroyed = false;
      recorder.then = [&](const std::string& event) {
        if (!destroyed && event.rfind(when, 0) == 0) {
          destroyed = true;
          delete grep;
        }
      };
      grep->Execute();
      ASSERT_TRUE(PumpUntil([&] { return destroyed; })) << when;
      const size_t events = recorder.events.size();
      for (int i = 0; i < 5; ++i) Application().ProcessMessages();
      EXPECT_EQ(recorder.events.size(), events) << when << " " << threaded;
      EXPECT_FALSE(recorder.ended) << when;
    }
  }
}

// Destroyed while its threaded search waits for the main thread, with a
// content check set up: the worker leaves it alone.
TEST_F(FileGrepFaultTest, DestroyedWhilePending) {
  WideTree(2, 10);
  for (int round = 0; round < 20; ++round) {
    auto grep = Grep("*.txt", "needle", true);
    grep->SetThreadedSearch(true);
    Recorder recorder(*grep, root_);
    grep->Execute();
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    grep.reset();
    for (int i = 0; i < 3; ++i) Application().ProcessMessages();
    EXPECT_TRUE(recorder.events.empty());
  }
}

// Cancel called from another thread while the walk runs on the main thread,
// with nothing else to order the two: the walk stops at its next entry and
// fires its cancel and end events.
TEST_F(FileGrepFaultTest, CancelFromAnotherThread) {
  WideTree(10, 100);
  for (bool threaded : {false, true}) {
    for (const char* templateText : {"", "needle"}) {
      auto grep = Grep("*.txt", templateText, true);
      grep->SetThreadedSearch(threaded);
      Recorder recorder(*grep, root_);
      std::atomic<bool> started{false};
      recorder.then = [&](const std::string& event) {
        if (event.rfind("file ", 0) != 0) return;
        started = true;
        // Slow enough that the other thread's call comes in the middle.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
      std::thread canceller([&] {
        while (!started.load()) std::this_thread::yield();
        grep->Cancel();
      });
      grep->Execute();
      const bool ended = PumpUntil([&] { return recorder.ended; });
      canceller.join();
      ASSERT_TRUE(ended) << threaded << templateText;
      EXPECT_EQ(Lines(recorder.events.end() - 2, recorder.events.end()), (Lines{"cancel", "end"}));
      EXPECT_LT(recorder.Only("file").size(), 1000u) << threaded << templateText;
    }
  }
}

// ---------------------------------------------------------------- memory and churn

// Files far larger than the address space the process may use: content
// checks read them in windows, so both walks find the term past the limit
// and every other hit, and the process lives on.
TEST_F(FileGrepFaultTest, HugeFilesUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  constexpr int64_t kLimit = int64_t{1} << 30;
  Dir("big");
  Sparse("big/s.bin", kLimit + (kLimit >> 1), kLimit + 12345, " needle ");
  Sparse("big/none.bin", kLimit + (kLimit >> 1));
  Dir("big/zz");
  for (int i = 1; i <= 3; ++i) File("big/zz/s" + std::to_string(i) + ".txt", "needle\n");
  const std::string result = testing::InChild(
      [] {
        rlimit limit{static_cast<rlim_t>(kLimit), static_cast<rlim_t>(kLimit)};
        return setrlimit(RLIMIT_AS, &limit) == 0;
      },
      [&] {
        std::string text;
        for (bool fast : {false, true}) {
          auto grep = Grep("*", "needle", fast);
          grep->SetDirs(Path("big"));
          Recorder recorder(*grep, root_);
          grep->Execute();
          Lines found = recorder.Only("found");
          std::sort(found.begin(), found.end());
          for (const std::string& line : found) text += line + "\n";
          for (const std::string& line : recorder.Only("error")) text += line + "\n";
          text += recorder.events.back() + "\n";
        }
        return text;
      });
  const std::string once =
      "found ~/big/s.bin\nfound ~/big/zz/s1.txt\nfound ~/big/zz/s2.txt\nfound ~/big/zz/s3.txt\nend\n";
  EXPECT_EQ(result, once + once);
}

// Files created and deleted (and a directory made and removed) while both
// walks run, with and without status queries: a file that vanished between
// its listing and its reading is neither found nor reported, and nothing
// else goes wrong.
TEST_F(FileGrepFaultTest, FilesVanishingUnderTheWalk) {
  WideTree(4, 40);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    std::mt19937 random(1);
    while (!stop.load()) {
      const std::string dir = Path("d" + std::to_string(random() % 4));
      const std::string file = dir + "/f" + std::to_string(random() % 40) + ".txt";
      if (random() % 2 == 0) {
        ::unlink(file.c_str());
      } else {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          [[maybe_unused]] ssize_t written = ::write(fd, "a needle here", 13);
          ::close(fd);
        }
      }
      const std::string sub = dir + "/sub";
      if (::mkdir(sub.c_str(), 0755) != 0) ::rmdir(sub.c_str());
    }
  });
  for (int round = 0; round < 10; ++round) {
    for (bool fast : {false, true}) {
      for (int32_t minSize : {0, 1}) {
        auto grep = Grep("*.txt", "needle", fast);
        grep->SetMinSize(minSize);
        Recorder recorder(*grep, root_);
        grep->Execute();
        // A file that went is no error; one cut short or rewritten while
        // its check read it, or made anew after it was listed, is that
        // file's error, never an answer.
        for (const std::string& error : recorder.Only("error")) {
          EXPECT_TRUE(error.ends_with(": changed while it was read") ||
                      error.ends_with(std::string(": ") + walk::kFileReplaced))
              << error;
        }
        EXPECT_EQ(Lines(recorder.events.end() - 2, recorder.events.end()), (Lines{"finished", "end"}));
      }
    }
  }
  stop = true;
  churn.join();
}

// A file that is cut short or grows while its content check reads it: the
// change is made at the reader's open hook. Cut short, the file is that
// file's error and never a hit; grown, it is answered as it was when it
// was opened. Small files are read whole, large ones in windows.
TEST_F(FileGrepFaultTest, FilesThatChangeWhileTheirCheckReadsThem) {
  struct Case {
    const char* name;
    int64_t size;
    bool shrink;
    const char* templateText;
    Lines results;
  } cases[] = {
      {"small cut short", 4000, true, "needle", {"error ~/f.txt: changed while it was read"}},
      {"large cut short", 1 << 20, true, "needle", {"error ~/f.txt: changed while it was read"}},
      {"small grown", 4000, false, "needle", {"found ~/f.txt"}},
      {"large grown", 1 << 20, false, "needle", {"found ~/f.txt"}},
      {"large grown, its new bytes unread", 1 << 20, false, "appended", {}},
  };
  struct Hook {
    std::string path;
    bool shrink = false;
    ino_t inode = 0;
  } hook;
  io::SetOpenedHook(
      [](int fd, void* context) {
        auto& change = *static_cast<Hook*>(context);
        struct stat info {};
        if (fstat(fd, &info) != 0 || info.st_ino != change.inode) return;
        change.inode = 0;
        if (change.shrink) {
          [[maybe_unused]] int cut = truncate(change.path.c_str(), 100);
        } else {
          const int out = open(change.path.c_str(), O_WRONLY | O_APPEND);
          [[maybe_unused]] ssize_t written = write(out, " appended", 9);
          close(out);
        }
      },
      &hook);
  for (const Case& c : cases) {
    for (bool fast : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fast ? ", fast" : ", plain"));
      File("f.txt", "needle " + std::string(static_cast<size_t>(c.size) - 7, 'x'));
      struct stat info {};
      ASSERT_EQ(stat(Path("f.txt").c_str(), &info), 0);
      hook = {Path("f.txt"), c.shrink, info.st_ino};
      auto grep = Grep("*.txt", c.templateText, fast);
      Recorder recorder(*grep, root_);
      grep->Execute();
      Lines results;
      for (const std::string& event : recorder.events) {
        if (event.starts_with("found ") || event.starts_with("error ")) results.push_back(event);
      }
      EXPECT_EQ(results, c.results);
      EXPECT_EQ(hook.inode, 0u) << "the file was not opened";
    }
  }
  io::SetOpenedHook(nullptr, nullptr);
}

// Links that lead round in a circle are reported when the walk follows
// links (it cannot tell what they lead to), and are no error otherwise;
// the entries examined after them are no errors either.
TEST_F(FileGrepFaultTest, CirclesOfLinksAreReportedWhenFollowed) {
  Link("b", "a");
  Link("a", "b");
  File("c.txt", "x");
  for (bool fast : {false, true}) {
    for (bool follow : {true, false}) {
      for (bool examined : {false, true}) {
      SCOPED_TRACE(std::string(fast ? "fast" : "plain") + (follow ? ", following" : "") +
                   (examined ? ", every value" : ""));
      auto grep = Grep("*", "", fast);
      grep->SetFollowLinks(follow);
      grep->SetEntryKind(ekFiles);
      if (examined) grep->SetResultValues(TVYNQResults::FromBits(0x7F));
      Recorder recorder(*grep, root_);
      grep->Execute();
      Lines results;
      for (const std::string& event : recorder.events) {
        if (event.starts_with("found ") || event.starts_with("error ")) results.push_back(event);
      }
      std::sort(results.begin(), results.end());
      Lines expected{"found ~/c.txt"};
      if (follow) {
        expected = {"error ~/a: Too many levels of symbolic links", "error ~/b: Too many levels of symbolic links",
                    "found ~/c.txt"};
      }
      EXPECT_EQ(results, expected);
      }
    }
  }
}

}  // namespace
}  // namespace vyn
