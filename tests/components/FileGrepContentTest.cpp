// The file search's content check: answers equal the refine component's
// stream search, in the plain walk and in the fast one, and the faults of
// real trees (special files, links, unreadable entries, huge files, files
// changed by handlers) end in sound answers.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "engine/ContentMatch.h"
#include "platform/Application.h"
#include "platform/Streams.h"
#include "tests/components/FileGrepTestSupport.h"
#include "tests/support/Unprivileged.h"

namespace vyn {
namespace {

using testing::Recorder;
using Lines = std::vector<std::string>;

class FileGrepContentTest : public testing::TreeTest {
 protected:
  // The events of a search but the OnFileChange ones, with the hits sorted
  // inside each directory.
  Lines Run(TVYNSearchFileGrep& grep) {
    Recorder recorder(grep, root_);
    grep.Execute();
    Lines kept;
    for (const std::string& event : recorder.events) {
      if (event.rfind("file ", 0) != 0) kept.push_back(event);
    }
    return kept;
  }
  // The sorted hits of a search.
  Lines Hits(TVYNSearchFileGrep& grep) {
    Recorder recorder(grep, root_);
    grep.Execute();
    Lines found = recorder.Only("found");
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(FileGrepContentTest, ContentDecidesAndDirectoriesNeverMatch) {
  File("memo.txt", "A report about the memo.");
  File("letter.txt", "An old report, in a letter.");
  File("other.txt", "Nothing here.");
  Dir("report");
  File("report/deep.txt", "report\nmemo");
  struct Case {
    const char* templateText;
    bool matchCase;
    Lines found;
  } cases[] = {
      {"report* AND (memo OR letter) AND NOT old", false, {"found ~/memo.txt", "found ~/report/deep.txt"}},
      {"report", true, {"found ~/letter.txt", "found ~/memo.txt", "found ~/report/deep.txt"}},
      {"Report", true, {}},
      {"NOT nothing", false, {"found ~/letter.txt", "found ~/memo.txt", "found ~/report/deep.txt"}},
      {"report NEAR memo", false, {"found ~/memo.txt", "found ~/report/deep.txt"}},
  };
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      auto grep = Grep("*", "", fast);
      grep->SearchOptions()->SetMatchCase(c.matchCase);
      grep->SetTemplate(c.templateText);
      EXPECT_EQ(Hits(*grep), c.found) << c.templateText << " fast " << fast;
    }
  }
  // A template handed to GrepFiles that does not compile matches nothing.
  auto grep = Grep("*", "report");
  Recorder recorder(*grep, root_);
  grep->GrepFiles(root_, "*", true, 0, 0, 0, 0, 0, 0, 0, 0, 63, nullptr, "report");
  EXPECT_TRUE(recorder.Only("found").empty());
  TVYNRefine refine;
  refine.SetTemplate("report");
  grep->GrepFiles(root_, "*", true, 0, 0, 0, 0, 0, 0, 0, 0, 63, &refine, "a AND");
  EXPECT_TRUE(recorder.Only("found").empty());
  grep->GrepFiles(root_, "*", true, 0, 0, 0, 0, 0, 0, 0, 0, 63, &refine, "anything");
  EXPECT_EQ(recorder.Only("found").size(), 3u);
}

// The search options' text encoding reaches the content check, on the walk
// and ahead of it, and a change of it between searches compiles again.
TEST_F(FileGrepContentTest, ContentFollowsTheTextEncoding) {
  File("cafe.txt", "Un CAF\xC3\x89 noir");
  File("other.txt", "caf\xC3\xA8");
  for (int threads : {1, 4}) {
    auto grep = Grep("*", "", threads);
    grep->SetTemplate("'caf\xC3\xA9'");
    EXPECT_EQ(Hits(*grep), Lines{}) << threads;  // 8-bit: É and é differ in their second byte
    grep->SearchOptions()->SetTextEncoding(teUTF8);
    EXPECT_EQ(Hits(*grep), Lines{"found ~/cafe.txt"}) << threads;
  }
}

// Random templates over random files: the hits are exactly the files whose
// stream the refine component finds the template in, whether checked on the
// walk or ahead of it.
TEST_F(FileGrepContentTest, AgreesWithTheStreamSearchOnRandomTemplates) {
  std::mt19937 random(7);
  const std::string alphabet = "abAB .,\n";
  std::uniform_int_distribution<int> length(0, 80);
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  const int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    std::string text(static_cast<size_t>(length(random)), ' ');
    for (char& c : text) c = alphabet[letter(random)];
    File("f" + std::to_string(i), text);
  }
  const char* const kTerms[] = {"a", "b", "ab", "ba", "a*", "?b", "b?a", "\"a b\"", "A", "aab"};
  const char* const kOperators[] = {" AND ", " OR ", " NEAR ", " AND NOT ", " OR NOT "};
  std::uniform_int_distribution<size_t> term(0, std::size(kTerms) - 1);
  std::uniform_int_distribution<size_t> op(0, std::size(kOperators) - 1);
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> near(1, 12);
  for (int round = 0; round < 60; ++round) {
    std::string templateText = kTerms[term(random)];
    for (int k = coin(random) + coin(random); k >= 0; --k) {
      templateText += kOperators[op(random)];
      templateText += coin(random) != 0 ? std::string(kTerms[term(random)])
                                        : "(" + std::string(kTerms[term(random)]) + kOperators[op(random)] +
                                              kTerms[term(random)] + ")";
    }
    TVYNRefine refine;
    refine.SetMatchCase(coin(random) != 0);
    refine.SetWholeWordsOnly(coin(random) != 0);
    refine.SetNearestLength(near(random));
    refine.SetTemplate(templateText);
    if (!refine.ParseTemplate(templateText)) continue;
    Lines expected;
    for (int i = 0; i < kFiles; ++i) {
      TFileStream stream(Path("f" + std::to_string(i)));
      TVYNRefineDetail details;
      if (refine.SearchTemplateInStream(stream, details)) expected.push_back("found ~/f" + std::to_string(i));
    }
    std::sort(expected.begin(), expected.end());
    for (bool fast : {false, true}) {
      auto grep = Grep("*", "", fast);
      grep->SearchOptions()->SetMatchCase(refine.MatchCase());
      grep->SearchOptions()->SetWholeWordsOnly(refine.WholeWordsOnly());
      grep->SearchOptions()->SetNearestLength(refine.NearestLength());
      grep->SetTemplate(templateText);
      ASSERT_EQ(Hits(*grep), expected) << templateText << " fast " << fast << " case " << refine.MatchCase()
                                       << " words " << refine.WholeWordsOnly();
    }
  }
}

// Only regular files are opened: a FIFO without a writer, a socket and a
// dangling link neither block the walk nor count as unreadable.
TEST_F(FileGrepContentTest, SpecialFilesNeverBlock) {
  Fifo("pipe");
  Socket("sock");
  Link("nowhere", "dangling");
  File("yes.txt", "needle");
  for (bool fast : {false, true}) {
    auto grep = Grep("*", "needle", fast);
    EXPECT_EQ(Run(*grep), (Lines{"dir ~/", "found ~/yes.txt", "finished", "end"})) << fast;
  }
  // Without a template they are entries like any other.
  auto grep = Grep("*", "");
  EXPECT_EQ(Hits(*grep), (Lines{"found ~/dangling", "found ~/pipe", "found ~/sock", "found ~/yes.txt"}));
}

// A directory link back up the walk's path is reported and not entered
// again, so the walk ends; other directory links are followed.
TEST_F(FileGrepContentTest, LinkLoopsEnd) {
  Dir("a");
  Dir("a/b");
  File("a/b/x.txt", "needle");
  Link("..", "a/b/up");   // back to a
  Link("../..", "a/b/top");  // back to the tree's root
  Dir("c");
  Link("../a/b", "c/b-again");  // not on c's path: walked
  for (bool fast : {false, true}) {
  auto grep = Grep("*", "needle", fast);
  Lines events = Run(*grep);
  Lines dirs, errors, found;
  for (const std::string& event : events) {
    if (event.rfind("dir ", 0) == 0) dirs.push_back(event);
    if (event.rfind("error ", 0) == 0) errors.push_back(event);
    if (event.rfind("found ", 0) == 0) found.push_back(event);
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(errors.begin(), errors.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(dirs, (Lines{"dir ~/", "dir ~/a/", "dir ~/a/b/", "dir ~/c/", "dir ~/c/b-again/",
                         "dir ~/c/b-again/up/"}));
  EXPECT_EQ(found, (Lines{"found ~/a/b/x.txt", "found ~/c/b-again/x.txt"}));
  // Each link leads back to a directory on its own walk path.
  EXPECT_EQ(errors, (Lines{"error ~/a/b/top/: directory link loop: leads back to ~/",
                           "error ~/a/b/up/: directory link loop: leads back to ~/a/",
                           "error ~/c/b-again/top/: directory link loop: leads back to ~/",
                           "error ~/c/b-again/up/b/: directory link loop: leads back to ~/c/b-again/"}));
  EXPECT_EQ(events.back(), "end");
  }
}

// An unreadable file counts as not matching and an unreadable directory
// yields nothing; each is reported and the walk goes on to its closing
// events.
TEST_F(FileGrepContentTest, UnreadableEntriesAreReported) {
  File("a.txt", "needle");
  File("secret.txt", "needle", 0);
  Dir("locked");
  File("locked/inside.txt", "needle");
  ASSERT_EQ(chmod(Path("locked").c_str(), 0), 0);
  Dir("z");
  File("z/b.txt", "needle");
  for (bool fast : {false, true}) {
    std::string result = testing::AsUnprivileged([&] {
      auto grep = Grep("*", "needle", fast);
      Lines events = Run(*grep);
      std::sort(events.begin(), events.end());
      std::string text;
      for (const std::string& event : events) text += event + "\n";
      return text;
    });
    EXPECT_EQ(result,
              "dir ~/\n"
              "dir ~/locked/\n"
              "dir ~/z/\n"
              "end\n"
              "error ~/locked/: Permission denied\n"
              "error ~/secret.txt: Permission denied\n"
              "finished\n"
              "found ~/a.txt\n"
              "found ~/z/b.txt\n")
        << fast;
  }
}

// Sizes and positions are 64-bit: a term past 4 GiB of a 5 GiB file is found.
TEST_F(FileGrepContentTest, TermPastFourGigabytes) {
#if defined(__SANITIZE_THREAD__)
  // Scanning 5 GiB instrumented takes a minute and runs no thread that the
  // other content tests do not.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const int64_t offset = (int64_t{4} << 30) + 12345;
  Sparse("huge", int64_t{5} << 30, offset, "needle");
  for (bool fast : {false, true}) {
    auto grep = Grep("*", "needle", fast);
    grep->SetResultValues({srsDir, srsFilename, srsSize});
    Recorder recorder(*grep, root_);
    grep->Execute();
    EXPECT_EQ(recorder.Only("found"), (Lines{"found ~/huge"})) << fast;
    // The hit record holds the true size.
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].Size, int64_t{5} << 30);
  }
}

// With InterruptChecks, Cancel stops a content check under way, and the
// file is no hit; without it the check runs to its end and may still make
// the file one. The walk checks the file itself here (one thread), so that
// the cancel comes while the check runs.
TEST_F(FileGrepContentTest, CancelInterruptsARunningCheckOnlyWhenAsked) {
  Sparse("huge", int64_t{1} << 30, (int64_t{1} << 30) - 100, "needle");
  for (bool fast : {false, true}) {
    for (bool interrupt : {false, true}) {
      auto grep = Grep("huge", "needle", fast);
      grep->SetContentThreads(1);
      grep->SetInterruptChecks(interrupt);
      Recorder recorder(*grep, root_);
      bool checking = false;
      recorder.then = [&checking](const std::string& event) { checking = event == "file huge"; };
      TApplication::Pump old = Application().SetPump([&] {
        if (checking) grep->Cancel();
      });
      grep->Execute();
      Application().SetPump(old);
      const Lines expected = interrupt ? Lines{"dir ~/", "file huge", "cancel", "end"}
                                       : Lines{"dir ~/", "file huge", "found ~/huge", "cancel", "end"};
      EXPECT_EQ(recorder.events, expected) << "fast " << fast << " interrupt " << interrupt;
    }
  }
}

// A failure while one file is checked (here the application's pump runs
// out of memory) is that file's error; the walk goes on with the others.
TEST_F(FileGrepContentTest, AFailureOnOneFileIsThatFilesError) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) File(name, "needle");
  for (bool fast : {false, true}) {
    auto grep = Grep("*.txt", "needle", fast);
    grep->SetContentThreads(1);
    Recorder recorder(*grep, root_);
    bool failing = false;
    recorder.then = [&failing](const std::string& event) { failing = event == "file b.txt"; };
    TApplication::Pump old = Application().SetPump([&failing] {
      if (!failing) return;
      failing = false;
      throw std::bad_alloc();
    });
    grep->Execute();
    Application().SetPump(old);
    Lines found = recorder.Only("found");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Lines{"found ~/a.txt", "found ~/c.txt"})) << fast;
    EXPECT_EQ(recorder.Only("error"), Lines{"error ~/b.txt: Cannot allocate memory"}) << fast;
    EXPECT_EQ(recorder.events.back(), "end");
  }
}

}  // namespace
}  // namespace vyn
