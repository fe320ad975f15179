// The file search's content check: answers equal the refine component's
// stream search, on the walk and on the checks ahead of it, and the faults
// of real trees (special files, links, unreadable entries, huge files,
// files changed by handlers) end in sound answers.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "components/GrepContent.h"
#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "engine/ContentMatch.h"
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
  // pause: the first directory's handler waits a moment, so that the work
  // ahead of the walk is done by the time the walk needs it.
  Lines Hits(TVYNSearchFileGrep& grep, bool pause = false) {
    Recorder recorder(grep, root_);
    recorder.then = [pause](const std::string& event) {
      if (pause && event == "dir ~/") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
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
  for (int threads : {1, 4}) {
    for (const Case& c : cases) {
      auto grep = Grep("*", "", threads);
      grep->SearchOptions()->SetMatchCase(c.matchCase);
      grep->SetTemplate(c.templateText);
      EXPECT_EQ(Hits(*grep), c.found) << c.templateText << " threads " << threads;
    }
  }
  // A template handed to GrepFiles that does not compile matches nothing.
  auto grep = Grep("*", "report", 1);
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
    ReadBefore("f" + std::to_string(i));  // so that they may be read ahead
  }
  const char* const kTerms[] = {"a", "b", "ab", "ba", "a*", "?b", "b?a", "\"a b\"", "A", "aab"};
  const char* const kOperators[] = {" AND ", " OR ", " NEAR ", " AND NOT ", " OR NOT "};
  std::uniform_int_distribution<size_t> term(0, std::size(kTerms) - 1);
  std::uniform_int_distribution<size_t> op(0, std::size(kOperators) - 1);
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> near(1, 12);
  const uint64_t aheadBefore = grep::AnswersTakenAhead();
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
    for (int threads : {1, 6}) {
      auto grep = Grep("*", "", threads);
      grep->SearchOptions()->SetMatchCase(refine.MatchCase());
      grep->SearchOptions()->SetWholeWordsOnly(refine.WholeWordsOnly());
      grep->SearchOptions()->SetNearestLength(refine.NearestLength());
      grep->SetTemplate(templateText);
      ASSERT_EQ(Hits(*grep, round % 10 == 0), expected) << templateText << " threads " << threads << " case "
                                       << refine.MatchCase() << " words " << refine.WholeWordsOnly();
    }
  }
  // The checks ahead did answer some of them.
  EXPECT_GT(grep::AnswersTakenAhead(), aheadBefore);
}

// The checks ahead and the listings ahead change nothing the handlers see:
// on a tree with links, a loop, hidden and special files, every event of
// every search comes as the plain walk gives it.
TEST_F(FileGrepContentTest, WorkAheadGivesThePlainWalksEvents) {
  std::mt19937 random(11);
  const char* const kWords[] = {"needle", "hay", "stack", "NEEDLE", "need", "le"};
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> count(0, 6);
  auto fill = [&](const std::string& dir, int depth, auto&& self) -> void {
    for (int f = count(random); f >= 0; --f) {
      std::string text;
      for (int w = count(random) * 3; w > 0; --w) text += std::string(kWords[word(random)]) + " ";
      static const char* const kNames[] = {"a.txt", "b.log", ".hidden", "c.txt", "d", "e.TXT", "f.txt.log"};
      const std::string name = dir + kNames[static_cast<size_t>(f) % std::size(kNames)];
      File(name, text);
      ReadBefore(name);
    }
    if (depth == 0) return;
    for (int d = count(random) % 3; d >= 0; --d) {
      std::string sub = dir + "sub" + std::to_string(d) + "/";
      Dir(sub.substr(0, sub.size() - 1));
      self(sub, depth - 1, self);
    }
  };
  fill("", 3, fill);
  Dir("links");
  Link("..", "links/up");         // a loop
  Link("../sub0", "links/sub0");  // a second way into sub0
  Link("../nowhere", "links/dangling");
  Fifo("links/pipe");
  struct Case {
    const char* templateText;
    const char* masks;
    int32_t minSize;
    TVYNQFileAttributes attributes;
  } cases[] = {
      {"needle", "*", 0, {fmAnyfile}},
      {"needle AND NOT hay", "*.txt;*", 0, {fmAnyfile}},
      {"need* NEAR stack", "*.log;*.txt", 0, {fmAnyfile}},
      {"hay OR needle", "*", 20, {fmAnyfile}},
      {"NOT hay", "*", 0, {fmHidden}},
  };
  for (const Case& c : cases) {
    // pause: the first directory's handler waits a moment, so that the
    // work ahead is done by the time the walk needs it.
    auto record = [&](int threads, bool listAhead, int cancelAt = 0, bool pause = false) {
      auto grep = Grep("*", c.templateText, threads);
      grep->SetFileMasks(c.masks);
      grep->SetMinSize(c.minSize);
      grep->SetAttributes(c.attributes);
      grep->SetListAhead(listAhead);
      grep->SetResultValues(TVYNQResults::FromBits(0x7F));
      Recorder recorder(*grep, root_);
      int found = 0;
      recorder.then = [&](const std::string& event) {
        if (event.rfind("found", 0) == 0 && ++found == cancelAt) grep->Cancel();
        if (pause && event == "dir ~/") std::this_thread::sleep_for(std::chrono::milliseconds(200));
      };
      grep->Execute();
      Lines events = recorder.events;
      for (const TVYNQFileRecord& r : recorder.records) {
        events.push_back(r.Dir + r.Filename + " " + r.AttrLetters + " " + std::to_string(r.Size) + " " +
                         std::to_string(r.LastAccessDate) + " " + std::to_string(r.LastModifiedDate));
      }
      return events;
    };
    const Lines plain = record(1, false);
    EXPECT_GT(plain.size(), 20u);
    EXPECT_EQ(record(4, false), plain) << c.templateText << " " << c.masks;
    const uint64_t aheadBefore = grep::AnswersTakenAhead();
    EXPECT_EQ(record(4, true, 0, true), plain) << c.templateText << " " << c.masks << " (listed ahead)";
    EXPECT_GT(grep::AnswersTakenAhead(), aheadBefore) << c.templateText;
    EXPECT_EQ(record(4, true), plain) << c.templateText << " " << c.masks << " (listed ahead, racing)";
    // Cancelled at the second hit: the same events up to the end.
    EXPECT_EQ(record(4, true, 2), record(1, false, 2)) << c.templateText << " (cancelled)";
  }
  // Destroyed from its own handler while work is under way ahead.
  for (bool listAhead : {false, true}) {
    auto grep = Grep("*", "needle OR hay", 4);
    grep->SetListAhead(listAhead);
    TVYNSearchFileGrep* raw = grep.release();
    Recorder recorder(*raw, root_);
    bool destroyed = false;
    recorder.then = [&](const std::string& event) {
      if (!destroyed && event.rfind("found", 0) == 0) {
        destroyed = true;
        delete raw;
      }
    };
    raw->Execute();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(recorder.events.back().rfind("found", 0), 0u);
  }
}

// Only regular files are opened: a FIFO without a writer, a socket and a
// dangling link neither block the walk nor count as unreadable.
TEST_F(FileGrepContentTest, SpecialFilesNeverBlock) {
  Fifo("pipe");
  Socket("sock");
  Link("nowhere", "dangling");
  File("yes.txt", "needle");
  for (int threads : {1, 3}) {
    auto grep = Grep("*", "needle", threads);
    EXPECT_EQ(Run(*grep), (Lines{"dir ~/", "found ~/yes.txt", "finished", "end"})) << threads;
  }
  // Without a template they are entries like any other.
  auto grep = Grep("*", "", 1);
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
  auto grep = Grep("*", "needle", 1);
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
  for (int threads : {1, 3}) {
    std::string result = testing::AsUnprivileged([&] {
      auto grep = Grep("*", "needle", threads);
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
        << threads;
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
  auto grep = Grep("*", "needle", 2);
  grep->SetResultValues({srsDir, srsFilename, srsSize});
  Recorder recorder(*grep, root_);
  grep->Execute();
  EXPECT_EQ(recorder.Only("found"), (Lines{"found ~/huge"}));
  // The hit record holds the true size.
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0].Size, int64_t{5} << 30);
}

// A handler may change files the walk has not reached yet; the answers are
// those of the files as the walk finds them, also when they were checked
// ahead of it.
TEST_F(FileGrepContentTest, HandlersChangingFilesAhead) {
  Dir("first");
  File("first/start.txt", "needle");
  Dir("second");
  File("second/rewritten.txt", "needle");
  File("second/now-matching.txt", "nodles");
  File("second/deleted.txt", "needle");
  File("second/kept.txt", "needle");
  for (const char* name : {"first/start.txt", "second/rewritten.txt", "second/now-matching.txt",
                           "second/deleted.txt", "second/kept.txt"}) {
    ReadBefore(name);
  }
  auto grep = Grep("*", "needle", 4);
  grep->SetDirs(Path("first") + ";" + Path("second"));
  Recorder recorder(*grep, root_);
  const uint64_t aheadBefore = grep::AnswersTakenAhead();
  recorder.then = [this](const std::string& event) {
    if (event != "found ~/first/start.txt") return;
    // Let the checks ahead finish, then change the files behind their back,
    // keeping their size and times as a copy that preserves times would.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    File("second/rewritten.txt", "nodles");
    File("second/now-matching.txt", "needle");
    ReadBefore("second/rewritten.txt");
    ReadBefore("second/now-matching.txt");
    ASSERT_EQ(unlink(Path("second/deleted.txt").c_str()), 0);
  };
  grep->Execute();
  Lines found = recorder.Only("found");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Lines{"found ~/first/start.txt", "found ~/second/kept.txt", "found ~/second/now-matching.txt"}));
  EXPECT_TRUE(recorder.Only("error").empty());
  // kept.txt was answered ahead.
  EXPECT_GT(grep::AnswersTakenAhead(), aheadBefore);
}

}  // namespace
}  // namespace vyn
