// The file search: walk, filters, events, found list, cancelling, the
// worker, and the faults of real trees.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "platform/Exceptions.h"
#include "platform/FormFile.h"
#include "platform/MessageBox.h"
#include "platform/Streams.h"
#include "tests/components/FileGrepTestSupport.h"

namespace vyn {
namespace {

using testing::MessageBoxes;
using testing::PumpUntil;
using testing::Recorder;
using Lines = std::vector<std::string>;

class FileGrepTest : public testing::TreeTest {
 protected:
  // The sorted hits of a search.
  Lines Found(TVYNSearchFileGrep& grep) {
    Recorder recorder(grep, root_);
    grep.Execute();
    Lines found = recorder.Only("found");
    std::sort(found.begin(), found.end());
    return found;
  }
};

// ---------------------------------------------------------------- settings and form files

TEST_F(FileGrepTest, NewComponentHasTheDefaultsAndStoresNothing) {
  TVYNSearchFileGrep grep;
  EXPECT_TRUE(grep.ThreadedSearch());
  EXPECT_TRUE(grep.RecurseSubDirs());
  EXPECT_TRUE(grep.InternalFoundList());
  EXPECT_EQ(grep.ThreadPriority(), tpNormal);
  EXPECT_EQ(grep.Attributes().ToBits(), 4);
  EXPECT_EQ(grep.ResultValues().ToBits(), 3);
  EXPECT_EQ(grep.CheckDates().ToBits(), 0);
  EXPECT_EQ(grep.getAttr(), 63);
  EXPECT_EQ(grep.GetCheckDate(scdCreateAfter), 0);
  EXPECT_EQ(grep.FoundList().Count(), 0);
  EXPECT_EQ(grep.ContentScope(), ssFile);
  std::string names;
  for (const TPropInfo& prop : TVYNSearchFileGrep::StaticClass().Properties()) names += prop.Name() + " ";
  EXPECT_EQ(names,
            "Name Tag About InternalFoundList ResultValues AccessedAfter AccessedBefore Attributes "
            "CheckDates CreatedAfter CreatedBefore Dirs FileMasks MinSize MaxSize ModifiedAfter "
            "ModifiedBefore ThreadedSearch ThreadPriority RecurseSubDirs OnFinished OnCancel OnFound "
            "OnDirChange OnEnd OnFileChange SearchOptions SearchString DlgBuilderOptions OnDlgHelpClick "
            "OnDlgCustomize OnFileError ExcludeMasks ExcludeDirMasks MaxDepth FollowLinks OneFileSystem EntryKind "
            "SkipHidden UseIgnoreFiles SkipBinary Documents SearchArchives ArchiveDepth CreatedWithin CreatedOlder AccessedWithin AccessedOlder "
            "ModifiedWithin ModifiedOlder MinSize64 MaxSize64 UseIndex IndexDatabase ContentScope IndexAsOfUpdate ");
  grep.SetName("Finder1");
  EXPECT_EQ(ComponentToText(grep), "object Finder1: TVYNSearchFileGrep\nend\n");
  // A scope other than the whole file is stored, and read back.
  grep.SetContentScope(ssLine);
  const std::string text = ComponentToText(grep);
  EXPECT_EQ(text, "object Finder1: TVYNSearchFileGrep\n  ContentScope = ssLine\nend\n");
  TMemoryStream stream;
  WriteComponent(stream, grep, ffText);
  stream.SetPosition(0);
  TVYNSearchFileGrep loaded;
  ReadComponent(stream, loaded);
  EXPECT_EQ(loaded.ContentScope(), ssLine);
}

TEST_F(FileGrepTest, AttributeWordAndCheckDates) {
  struct Case {
    TVYNQFileAttributes attributes;
    uint16_t word;
  } cases[] = {
      {{}, 0},
      {{fmReadOnly}, 1},
      {{fmHidden}, 2},
      {{fmSystem}, 4},
      {{fmArchive}, 32},
      {{fmReadOnly, fmHidden, fmArchive}, 35},
      {{fmAnyfile, fmReadOnly}, 63},
  };
  TVYNSearchFileGrep grep;
  for (const Case& c : cases) {
    grep.SetAttributes(c.attributes);
    EXPECT_EQ(grep.getAttr(), c.word) << int(c.attributes.ToBits());
  }
  // Each date property changes its own limit and no other.
  for (int index = 0; index < 6; ++index) {
    TVYNQDateTime value;
    value.SetDateTime(EncodeDate(2000 + index, 1, 1));
    grep.SetDateTime(index, &value);
    grep.SetCheckDates(TVYNQCheckDates::FromBits(0x3F));
    for (int other = 0; other < 6; ++other) {
      double expected = other <= index ? EncodeDate(2000 + other, 1, 1) : EncodeDate(1990, 1, 1);
      EXPECT_EQ(grep.GetCheckDate(static_cast<TVYNQCheckDate>(other)), expected) << index << other;
    }
    grep.SetCheckDates(TVYNQCheckDates::FromBits(static_cast<uint8_t>(0x3F & ~(1 << index))));
    EXPECT_EQ(grep.GetCheckDate(static_cast<TVYNQCheckDate>(index)), 0);
  }
  TVYNSearchOptions options;
  EXPECT_THROW(grep.SetDateTime(0, &options), EAssignError);
  EXPECT_THROW(grep.SetDateTime(0, nullptr), EAssignError);
  EXPECT_EQ(grep.CreatedAfter()->DateTime(), EncodeDate(2000, 1, 1));
  grep.SetDateTime(6, &options);  // another index does nothing
}

TEST_F(FileGrepTest, FormFileRoundTripKeepsALeapDay) {
  TVYNSearchFileGrep grep;
  grep.SetName("Finder1");
  grep.SetDirs("/home/me/docs;/srv");
  grep.SetFileMasks("*.txt");
  grep.SetMinSize(10);
  grep.SetThreadPriority(tpLower);
  grep.SetResultValues({srsDir, srsFilename, srsSize});
  grep.SetCheckDates({scdModifiedAfter});
  grep.ModifiedAfter()->SetDateTime(EncodeDateTime(2024, 2, 29, 12, 34, 56, 0));
  grep.SearchOptions()->SetMatchCase(true);
  grep.SetTemplate("report* AND (memo OR letter)");
  const std::string text = ComponentToText(grep);
  EXPECT_EQ(text,
            "object Finder1: TVYNSearchFileGrep\n"
            "  ResultValues = [srsDir, srsFilename, srsSize]\n"
            "  CheckDates = [scdModifiedAfter]\n"
            "  Dirs = '/home/me/docs;/srv'\n"
            "  FileMasks = '*.txt'\n"
            "  MinSize = 10\n"
            "  ModifiedAfter.Day = 29\n"
            "  ModifiedAfter.Month = 2\n"
            "  ModifiedAfter.Year = 2024\n"
            "  ModifiedAfter.Hour = 12\n"
            "  ModifiedAfter.Minute = 34\n"
            "  ModifiedAfter.Second = 56\n"
            "  ThreadPriority = tpLower\n"
            "  SearchOptions.MatchCase = True\n"
            "  SearchString = 'report* AND (memo OR letter)'\n"
            "end\n");
  for (TFormFormat format : {ffBinary, ffText}) {
    TMemoryStream stream;
    WriteComponent(stream, grep, format);
    stream.SetPosition(0);
    TVYNSearchFileGrep loaded;
    ReadComponent(stream, loaded);
    EXPECT_EQ(loaded.ModifiedAfter()->DateTime(), EncodeDateTime(2024, 2, 29, 12, 34, 56, 0));
    EXPECT_EQ(loaded.CreatedAfter()->DateTime(), EncodeDate(1990, 1, 1));
    EXPECT_EQ(loaded.Dirs(), grep.Dirs());
    EXPECT_EQ(loaded.ThreadPriority(), tpLower);
    EXPECT_EQ(loaded.GetTemplate(), grep.GetTemplate());
    EXPECT_TRUE(loaded.SearchOptions()->MatchCase());
    EXPECT_EQ(ComponentToText(loaded), text);
  }
  // A stored 30 February is refused when the object has been read.
  TVYNSearchFileGrep bad;
  std::string impossible = text;
  impossible.replace(impossible.find("Day = 29"), 8, "Day = 30");
  EXPECT_THROW(ComponentFromText(impossible, bad), EFilerError);
}

TEST_F(FileGrepTest, SearchStringRefusesATemplateThatDoesNotCompile) {
  MessageBoxes boxes;
  TVYNSearchFileGrep grep;
  grep.SetTemplate("report AND memo");
  EXPECT_EQ(grep.GetTemplate(), "report AND memo");
  grep.SetTemplate("report AND");
  EXPECT_EQ(grep.GetTemplate(), "report AND memo");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Invalid search expression");
  EXPECT_EQ(boxes.shown[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(boxes.shown[0].buttons, unsigned{mbYes});
  grep.SetTemplate("report AND memo");  // its own text: nothing happens
  grep.SetTemplate("");                 // the empty template compiles
  EXPECT_EQ(grep.GetTemplate(), "");
  EXPECT_EQ(boxes.shown.size(), 1u);
  // Reading a form file refuses it the same way.
  TVYNSearchFileGrep loaded;
  ComponentFromText("object F: TVYNSearchFileGrep\n  SearchString = 'a b'\nend\n", loaded);
  EXPECT_EQ(loaded.GetTemplate(), "");
  EXPECT_EQ(boxes.shown.size(), 2u);
}

// The builder hook stands for the dialog: it sees the options the component
// copied and edits them as a user would.
bool ConfirmingHook(TVYNRefine& refine, QWidget*, int, int) {
  EXPECT_TRUE(refine.MatchCase());
  EXPECT_EQ(refine.NearestLength(), 7);
  EXPECT_EQ(refine.DlgBuilderOptions().ToBits(), 1);
  EXPECT_TRUE(refine.OnDlgHelpClick());
  refine.SetTemplate("edited");
  refine.SetMatchCase(false);
  refine.SetWholeWordsOnly(true);
  return true;
}
bool CancellingHook(TVYNRefine& refine, QWidget*, int, int) {
  refine.SetTemplate("not taken");
  return false;
}

TEST_F(FileGrepTest, BuilderDialogGoesThroughTheRefineComponent) {
  TVYNSearchFileGrep grep;
  grep.SetTemplate("start");
  grep.SearchOptions()->SetMatchCase(true);
  grep.SearchOptions()->SetNearestLength(7);
  grep.SetDlgBuilderOptions(TVYNQDialogOptions::FromBits(1));
  grep.SetOnDlgHelpClick(TNotifyEvent([](TObject*) {}));
  int changes = 0;
  grep.SearchOptions()->SetOnChange(TNotifyEvent([&](TObject* sender) {
    ++changes;
    grep.GetChange(sender);
  }));
  TVYNShowDialogHook old = VYNQSetShowDialogHook(ConfirmingHook);
  EXPECT_TRUE(grep.ShowBuilderDialog(nullptr, 5, 5));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(grep.GetTemplate(), "edited");
  EXPECT_FALSE(grep.SearchOptions()->MatchCase());
  EXPECT_TRUE(grep.SearchOptions()->WholeWordsOnly());
  EXPECT_EQ(grep.SearchOptions()->NearestLength(), 7);
  VYNQSetShowDialogHook(CancellingHook);
  changes = 0;
  EXPECT_FALSE(grep.ShowBuilderDialog());
  EXPECT_EQ(changes, 0);
  VYNQSetShowDialogHook(old);
}

// ---------------------------------------------------------------- the walk and its events

TEST_F(FileGrepTest, EventsComeInWalkOrder) {
  File("a.txt", "x");
  File("b.log", "y");
  Dir("sub");
  File("sub/c.txt", "z");
  Dir("other");
  File("other/d.txt");
  auto grep = Grep("*.txt;*.log");
  grep->SetDirs(Path("") + ";" + Path("sub"));
  Recorder recorder(*grep, root_);
  grep->Execute();
  // The directory's own entries, every mask in turn, then its
  // subdirectories (in the system's order), then the next listed directory.
  Lines head = {"dir ~/", "file a.txt", "found ~/a.txt", "file b.log", "found ~/b.log"};
  Lines sub = {"dir ~/sub/", "file c.txt", "found ~/sub/c.txt"};
  Lines other = {"dir ~/other/", "file d.txt", "found ~/other/d.txt"};
  auto join = [](std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  Lines tail = {"finished", "end"};
  EXPECT_TRUE(recorder.events == join({head, sub, other, sub, tail}) ||
              recorder.events == join({head, other, sub, sub, tail}))
      << ::testing::PrintToString(recorder.events);
  ASSERT_EQ(grep->FoundList().Count(), 5);
  EXPECT_EQ(grep->FoundList()[0], Path("a.txt"));
  EXPECT_EQ(grep->FoundList()[4], Path("sub/c.txt"));
}

TEST_F(FileGrepTest, MasksAndLists) {
  File("a.txt");
  File("b.log");
  File(" c.log");
  Dir("sub");
  File("sub/e.txt");
  struct Case {
    const char* masks;
    bool recurse;
    Lines found;
  } cases[] = {
      {"*.txt", true, {"found ~/a.txt", "found ~/sub/e.txt"}},
      {"*.txt", false, {"found ~/a.txt"}},
      // A file matched by two masks is a hit twice.
      {"*.txt;a*", false, {"found ~/a.txt", "found ~/a.txt"}},
      // Nothing is trimmed: the blank is part of the mask.
      {"*.txt; *.log", false, {"found ~/ c.log", "found ~/a.txt"}},
      {"", false, {}},
      {";", false, {}},
      // With no template, directories whose names match are hits.
      {"s*", true, {"found ~/sub"}},
  };
  for (const Case& c : cases) {
    auto grep = Grep(c.masks);
    grep->SetRecurseSubDirs(c.recurse);
    EXPECT_EQ(Found(*grep), c.found) << c.masks;
  }
  // A directory named twice reports its hits twice; a listed directory that
  // does not exist is entered and reported.
  auto grep = Grep("*.log");
  grep->SetDirs(Path("") + ";" + Path("missing") + ";" + Path(""));
  Recorder recorder(*grep, root_);
  grep->Execute();
  EXPECT_EQ(recorder.Only("found").size(), 4u);
  Lines dirs = recorder.Only("dir");
  EXPECT_EQ(dirs, (Lines{"dir ~/", "dir ~/sub/", "dir ~/missing/", "dir ~/", "dir ~/sub/"}));
  EXPECT_EQ(recorder.Only("error"), Lines{"error ~/missing/: No such file or directory"});
}

// The subdirectories are those of the directory after its entries were
// handled: one a handler created is walked, one it removed is not.
TEST_F(FileGrepTest, SubdirectoriesAsTheHandlersLeftThem) {
  File("a.txt");
  Dir("gone");
  auto grep = Grep("*");
  Recorder recorder(*grep, root_);
  recorder.then = [this](const std::string& event) {
    if (event != "file a.txt") return;
    Dir("late");
    ASSERT_EQ(rmdir(Path("gone").c_str()), 0);
  };
  grep->Execute();
  EXPECT_EQ(recorder.Only("dir"), (Lines{"dir ~/", "dir ~/late/"}));
}

TEST_F(FileGrepTest, EveryEntryFiresOnFileChangeBeforeAnyFilter) {
  File("a.txt", "12345");
  auto grep = Grep("*");
  grep->SetRecurseSubDirs(false);
  grep->SetMinSize(100);
  Recorder recorder(*grep, root_);
  grep->Execute();
  Lines files = recorder.Only("file");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Lines{"file .", "file ..", "file a.txt"}));
  EXPECT_TRUE(recorder.Only("found").empty());
}

TEST_F(FileGrepTest, SizesAttributesAndRecords) {
  File("ten.txt", "0123456789");
  File("nine.txt", "012345678");
  File("empty.txt");
  File("ro.txt", "r", 0444);
  File(".hidden", "h");
  File(".hidden-ro", "h", 0444);
  Fifo("pipe");
  Dir("dir");
  struct Case {
    const char* what;
    int32_t minSize, maxSize;
    TVYNQFileAttributes attributes;
    Lines found;
  } cases[] = {
      {"exactly 10 bytes", 10, 10, {fmAnyfile}, {"found ~/ten.txt"}},
      {"MaxSize 0 is no limit", 9, 0, {fmAnyfile}, {"found ~/nine.txt", "found ~/ten.txt"}},
      {"MinSize drops directories", 1, 0, {fmAnyfile},
       {"found ~/.hidden", "found ~/.hidden-ro", "found ~/nine.txt", "found ~/ro.txt", "found ~/ten.txt"}},
      {"read-only and hidden", 0, 0, {fmReadOnly, fmHidden}, {"found ~/.hidden-ro"}},
      {"read-only", 0, 0, {fmReadOnly}, {"found ~/.hidden-ro", "found ~/ro.txt"}},
      {"system", 0, 0, {fmSystem}, {"found ~/pipe"}},
      {"hidden and anyfile", 0, 0, {fmAnyfile, fmHidden},
       {"found ~/.hidden", "found ~/.hidden-ro", "found ~/dir", "found ~/empty.txt", "found ~/nine.txt",
        "found ~/pipe", "found ~/ro.txt", "found ~/ten.txt"}},
      {"no attribute required", 0, 0, {},
       {"found ~/.hidden", "found ~/.hidden-ro", "found ~/dir", "found ~/empty.txt", "found ~/nine.txt",
        "found ~/pipe", "found ~/ro.txt", "found ~/ten.txt"}},
  };
  for (const Case& c : cases) {
    auto grep = Grep();
    grep->SetRecurseSubDirs(false);
    grep->SetMinSize(c.minSize);
    grep->SetMaxSize(c.maxSize);
    grep->SetAttributes(c.attributes);
    EXPECT_EQ(Found(*grep), c.found) << c.what;
  }

  // The record holds what ResultValues asks for, and nothing else.
  auto grep = Grep();
  grep->SetRecurseSubDirs(false);
  grep->SetResultValues({srsAttr, srsSize});
  Recorder recorder(*grep, root_);
  grep->Execute();
  std::map<int64_t, std::string> letters;
  for (const TVYNQFileRecord& record : recorder.records) {
    EXPECT_EQ(record.Dir, "");
    EXPECT_EQ(record.Filename, "");
    EXPECT_EQ(record.CreateDate, 0);
    letters[record.Size] += record.AttrLetters + "/" + std::to_string(record.Attr.ToBits()) + " ";
  }
  // ten bytes: archive; 0 bytes: the directory (d, no Attr member), the
  // pipe (system) and the empty file.
  EXPECT_EQ(letters[10], "a/2 ");
  EXPECT_NE(letters[0].find("d/0 "), std::string::npos);
  EXPECT_NE(letters[0].find("s/8 "), std::string::npos);
  EXPECT_NE(letters[1].find("rah/19 "), std::string::npos);
  // Empty ResultValues: an all-empty record, the full path in FoundList.
  grep->SetResultValues({});
  grep->SetMinSize(10);
  grep->SetMaxSize(10);
  recorder.records.clear();
  grep->Execute();
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0].Size, 0);
  EXPECT_EQ(recorder.records[0].AttrLetters, "");
  EXPECT_EQ(grep->FoundList().Lines(), Lines{Path("ten.txt")});
  grep->SetInternalFoundList(false);
  grep->Execute();
  EXPECT_EQ(grep->FoundList().Count(), 0);
}

// Sizes are 64-bit: a sparse file of 3 GiB has its real size.
TEST_F(FileGrepTest, LargeFilesHaveTheirRealSize) {
  const int64_t size = int64_t{3} << 30;
  Sparse("big", size);
  File("small", "x");
  auto grep = Grep();
  grep->SetRecurseSubDirs(false);
  grep->SetResultValues({srsFilename, srsSize});
  grep->SetMinSize(0x7FFFFFFF);
  Recorder recorder(*grep, root_);
  grep->Execute();
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0].Filename, "big");
  EXPECT_EQ(recorder.records[0].Size, size);
  grep->SetMinSize(0);
  grep->SetMaxSize(0x7FFFFFFF);
  EXPECT_EQ(Found(*grep), (Lines{"found small"}));
}

// The file's local time of the given kind as a TDateTime at full
// millisecond precision.
TDateTime LocalDateTime(const TFileTime& universal) {
  TFileTime local;
  EXPECT_TRUE(FileTimeToLocalFileTime(universal, local));
  TSystemTime fields;
  EXPECT_TRUE(FileTimeToSystemTime(local, fields));
  return SystemTimeToDateTime(fields);
}

TEST_F(FileGrepTest, EachDateLimitAtItsBoundary) {
  // A zone east of Greenwich, so that local and universal times differ.
  const char* oldZone = std::getenv("TZ");
  std::string saved = oldZone != nullptr ? oldZone : "";
  setenv("TZ", "XST-3", 1);
  tzset();
  File("f.txt", "x");
  // Access and write times on whole milliseconds (as limits have them).
  Times("f.txt", timespec{1700000000, 250000000}, timespec{1600000000, 125000000});
  TSearchRec rec;
  ASSERT_EQ(FindFirst(Path("f.txt"), kAttrAnyFile, rec), 0);
  const TDateTime access = LocalDateTime(rec.LastAccessTime);
  const TDateTime write = LocalDateTime(rec.LastWriteTime);
  // The creation time is the system's: bracket it by whole milliseconds.
  const TDateTime created = LocalDateTime(rec.CreationTime);
  const TDateTime ms = 1.0 / kMSecsPerDay;
  struct Case {
    TVYNQCheckDate which;
    TDateTime limit;
    bool found;
  } cases[] = {
      {scdAccessedAfter, access, true},
      {scdAccessedAfter, access + ms, false},
      {scdAccessedBefore, access, true},
      {scdAccessedBefore, access - ms, false},
      {scdModifiedAfter, write, true},
      {scdModifiedAfter, write + ms, false},
      {scdModifiedBefore, write, true},
      {scdModifiedBefore, write - ms, false},
      {scdCreateAfter, created - ms, true},
      {scdCreateAfter, created + ms, false},
      {scdCreateBefore, created + ms, true},
      {scdCreateBefore, created - ms, false},
      // A limit on or before 30 December 1899 is not used.
      {scdModifiedAfter, 0, true},
      {scdModifiedAfter, -5, true},
  };
  for (const Case& c : cases) {
    auto grep = Grep("f.txt");
    TVYNQDateTime limit;
    limit.SetDateTime(c.limit);
    grep->SetDateTime(c.which, &limit);
    grep->SetCheckDates({c.which});
    EXPECT_EQ(Found(*grep).size(), c.found ? 1u : 0u) << int(c.which) << " " << c.limit;
    // Without its member in CheckDates the limit is ignored.
    grep->SetCheckDates({});
    EXPECT_EQ(Found(*grep).size(), 1u);
  }
  // The record holds local times in the packed format's 2-second steps.
  auto grep = Grep("f.txt");
  grep->SetResultValues({srsLastModifiedDate, srsLastAccessDate});
  Recorder recorder(*grep, root_);
  grep->Execute();
  ASSERT_EQ(recorder.records.size(), 1u);
  // 1600000000 is 2020-09-13 12:26:40 UTC, 15:26:40 three hours east.
  EXPECT_EQ(recorder.records[0].LastModifiedDate, EncodeDateTime(2020, 9, 13, 15, 26, 40, 0));
  // 1700000000 is 2023-11-14 22:13:20 UTC; 01:13:20 the next day, even already.
  EXPECT_EQ(recorder.records[0].LastAccessDate, EncodeDateTime(2023, 11, 15, 1, 13, 20, 0));
  if (oldZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// ---------------------------------------------------------------- cancelling

TEST_F(FileGrepTest, CancelFromAHandler) {
  File("a1.txt");
  File("a2.txt");
  File("a3.txt");
  Dir("sub");
  File("sub/b.txt");
  Dir("second");
  File("second/c.txt");
  auto grep = Grep("*.txt");
  grep->SetDirs(Path("") + ";" + Path("second"));
  Recorder recorder(*grep, root_);
  recorder.then = [&grep](const std::string& event) {
    if (event.rfind("found", 0) == 0) grep->Cancel();
  };
  grep->Execute();
  // The enumeration stops at its next entry, no subdirectory is entered,
  // the remaining listed directory is still announced.
  ASSERT_EQ(recorder.events.size(), 6u);
  EXPECT_EQ(recorder.events[0], "dir ~/");
  EXPECT_EQ(recorder.Only("found").size(), 1u);
  EXPECT_EQ(Lines(recorder.events.begin() + 3, recorder.events.end()),
            (Lines{"dir ~/second/", "cancel", "end"}));
  // The next search runs normally (second/ is walked twice, as part of the
  // tree and as a listed directory).
  recorder.then = nullptr;
  recorder.events.clear();
  grep->Execute();
  EXPECT_EQ(recorder.Only("found").size(), 6u);
  EXPECT_EQ(recorder.events.back(), "end");
  EXPECT_EQ(recorder.events[recorder.events.size() - 2], "finished");
}

TEST_F(FileGrepTest, CancelBeforeASearch) {
  File("a.txt");
  for (bool threaded : {false, true}) {
    auto grep = Grep();
    grep->SetThreadedSearch(threaded);
    Recorder recorder(*grep, root_);
    grep->Cancel();
    grep->Execute();
    ASSERT_TRUE(PumpUntil([&] { return recorder.ended; }));
    // Without a worker every listed directory is still announced; with one
    // none is entered.
    Lines expected = threaded ? Lines{"cancel", "end"} : Lines{"dir ~/", "cancel", "end"};
    EXPECT_EQ(recorder.events, expected) << threaded;
  }
}

// An empty directory list walks the root. Cancelled at its first event, the
// walk goes no further than the root's first entry.
TEST_F(FileGrepTest, EmptyDirsWalkTheRoot) {
  TVYNSearchFileGrep grep;
  grep.SetThreadedSearch(false);
  Recorder recorder(grep, root_);
  recorder.then = [&grep](const std::string& event) {
    if (event.rfind("dir", 0) == 0) grep.Cancel();
  };
  grep.Execute();
  EXPECT_EQ(recorder.events, (Lines{"dir /", "cancel", "end"}));
}

// ---------------------------------------------------------------- the worker

TEST_F(FileGrepTest, ThreadedSearchRunsOnTheMainThreadLater) {
  File("a.txt", "x");
  Dir("sub");
  File("sub/b.txt", "y");
  auto grep = Grep("*.txt");
  grep->SetThreadedSearch(true);
  grep->SetThreadPriority(tpLower);
  Recorder recorder(*grep, root_);
  grep->Execute();
  EXPECT_TRUE(recorder.events.empty());  // Execute returned before the search began
  grep->Execute();                       // pending: does nothing
  grep->SetThreadPriority(tpLowest);     // reaches the waiting worker
  ASSERT_TRUE(PumpUntil([&] { return recorder.ended; }));
  EXPECT_EQ(recorder.Only("found").size(), 2u);
  EXPECT_EQ(grep->FoundList().Count(), 2);
  EXPECT_EQ(recorder.events.back(), "end");
  // A search started from OnEnd runs, because the worker is gone by then.
  int searches = 0;
  recorder.then = [&](const std::string& event) {
    if (event == "end" && ++searches == 1) {
      recorder.ended = false;
      grep->Execute();
    }
  };
  recorder.ended = false;
  recorder.events.clear();
  grep->Execute();
  ASSERT_TRUE(PumpUntil([&] { return recorder.ended && searches == 2; }));
  EXPECT_EQ(recorder.Only("found").size(), 4u);
}

// ---------------------------------------------------------------- destruction

TEST_F(FileGrepTest, DestroyingTheComponentIsSafe) {
  File("a.txt");
  File("b.txt");
  Dir("sub");
  File("sub/c.txt");
  // Destroyed while its threaded search waits for the main thread.
  {
    auto grep = Grep();
    grep->SetThreadedSearch(true);
    grep->Execute();
    grep.reset();
    Application().ProcessMessages();
  }
  // Destroyed from its own handlers, with and without the worker.
  for (const char* when : {"found", "file", "dir", "finished", "end"}) {
    for (bool threaded : {false, true}) {
      auto grep = Grep();
      grep->SetThreadedSearch(threaded);
      auto* raw = grep.release();
      bool destroyed = false;
      auto* recorder = new Recorder(*raw, root_);
      recorder->then = [&, when](const std::string& event) {
        if (!destroyed && event.rfind(when, 0) == 0) {
          destroyed = true;
          delete raw;
        }
      };
      raw->Execute();
      ASSERT_TRUE(PumpUntil([&] { return destroyed; })) << when;
      // Nothing fires after the component went.
      const size_t events = recorder->events.size();
      for (int i = 0; i < 5; ++i) Application().ProcessMessages();
      EXPECT_EQ(recorder->events.size(), events) << when << " " << threaded;
      EXPECT_EQ(recorder->events.back().rfind(when, 0), 0u) << when;
      delete recorder;
    }
  }
}

TEST_F(FileGrepTest, AHandlerThatRaisesLeavesTheComponentIdle) {
  File("a.txt");
  auto grep = Grep();
  Recorder recorder(*grep, root_);
  recorder.then = [](const std::string& event) {
    if (event.rfind("found", 0) == 0) throw std::runtime_error("handler failed");
  };
  grep->Cancel();
  grep->SetCheckDates({});
  EXPECT_NO_THROW(grep->Execute());  // cancelled before any hit
  grep->SetFileMasks("a.txt");
  grep->SetRecurseSubDirs(false);
  EXPECT_THROW(grep->Execute(), std::runtime_error);
  recorder.then = nullptr;
  recorder.events.clear();
  grep->Execute();
  EXPECT_EQ(recorder.events.back(), "end");
  EXPECT_EQ(recorder.Only("found").size(), 1u);
}

}  // namespace
}  // namespace vyn
