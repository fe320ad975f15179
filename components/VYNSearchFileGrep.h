// The file search: TVYNSearchFileGrep walks directories with name masks and
// keeps the entries that pass a size range, required attributes, up to six
// date limits and a content check against a template; TVYNQDateTime is the
// date value behind each limit; TVYNSSearchThread defers a search to the
// main thread's next synchronisation point.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <tuple>

#include "compiler/SubjectScope.h"
#include "components/VYNSearchBase.h"
#include "platform/DateTime.h"
#include "platform/DirEnum.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"
#include "platform/Thread.h"

class QWidget;

namespace vyn {

class TVYNRefine;
class TVYNSSearchThread;

namespace extract {
struct Part;
}  // namespace extract

namespace walk {
class GlobSelection;
struct Node;
struct RootSpec;
struct SearchLink;
}  // namespace walk

// ---------------------------------------------------------------- TVYNQDateTime

// One date and time, published field by field (Day, Month, Year, Hour,
// Minute, Second) so that a form file stores a date limit as six integers.
// Milliseconds live in the value but have no property.
class TVYNQDateTime : public TPersistent {
  VYN_CLASS(TVYNQDateTime, TPersistent);

 public:
  // 1 January 1990, 00:00:00.000.
  TVYNQDateTime();

  // From another TVYNQDateTime: copies its value. Anything else (or null)
  // raises EAssignError and changes nothing.
  void Assign(const TPersistent* source) override;

  TDateTime DateTime() const { return dateTime_; }
  // Stores value when it differs from the current one.
  void SetDateTime(TDateTime value);
  // Takes the whole-day part of value and keeps the time of day.
  void SetDate(TDateTime value);
  // Takes the time of day of value and keeps the date.
  void SetTime(TDateTime value);

  // The field of the value for index 0 Day, 1 Month, 2 Year, 3 Hour,
  // 4 Minute, 5 Second; 0 for any other index.
  uint16_t GetWord(int index) const;
  // Replaces one field. A date field keeps hour, minute and second and drops
  // the milliseconds; a time field keeps the date and the milliseconds. An
  // impossible date or time raises EConvertError and changes nothing; an
  // equal value or another index changes nothing.
  void SetWord(int index, uint16_t value);

  // While a form file is read the stored fields are collected and applied
  // together once the object has been read, so that 29 February of a leap
  // year, whose day and month come before the year, reads back.
  void BeginLoading() override;
  void Loaded() override;
  void LoadingAborted() override;

  static void Publish(TPublisher<TVYNQDateTime>& p);

 private:
  static constexpr int kFieldCount = 6;
  TDateTime dateTime_;
  std::array<std::optional<uint16_t>, kFieldCount> pending_;
};

// ---------------------------------------------------------------- enumerations and the hit record

// ORDER TVYNQFileAttribute: bit n of TVYNQFileAttributes is the member of ordinal n.
enum TVYNQFileAttribute : uint8_t { fmReadOnly, fmArchive, fmAnyfile, fmSystem, fmHidden };
inline constexpr std::string_view kVYNQFileAttributeNames[] = {"fmReadOnly", "fmArchive", "fmAnyfile",
                                                                "fmSystem", "fmHidden"};
inline constexpr TEnumInfo kVYNQFileAttributeInfo{"TVYNQFileAttribute", kVYNQFileAttributeNames};
using TVYNQFileAttributes = TSet<TVYNQFileAttribute, uint8_t>;

// ORDER TVYNQResult
enum TVYNQResult : uint8_t {
  srsDir,
  srsFilename,
  srsAttr,
  srsSize,
  srsCreateDate,
  srsLastAccessDate,
  srsLastModifiedDate,
};
inline constexpr std::string_view kVYNQResultNames[] = {
    "srsDir",        "srsFilename",       "srsAttr", "srsSize", "srsCreateDate",
    "srsLastAccessDate", "srsLastModifiedDate"};
inline constexpr TEnumInfo kVYNQResultInfo{"TVYNQResult", kVYNQResultNames};
using TVYNQResults = TSet<TVYNQResult, uint8_t>;

// ORDER TVYNQCheckDate: also the order of the six date limits.
enum TVYNQCheckDate : uint8_t {
  scdCreateAfter,
  scdCreateBefore,
  scdAccessedAfter,
  scdAccessedBefore,
  scdModifiedAfter,
  scdModifiedBefore,
};
inline constexpr std::string_view kVYNQCheckDateNames[] = {"scdCreateAfter",    "scdCreateBefore",
                                                            "scdAccessedAfter",  "scdAccessedBefore",
                                                            "scdModifiedAfter",  "scdModifiedBefore"};
inline constexpr TEnumInfo kVYNQCheckDateInfo{"TVYNQCheckDate", kVYNQCheckDateNames};
using TVYNQCheckDates = TSet<TVYNQCheckDate, uint8_t>;

// ORDER TVYNQEntryKind: which entries can be hits.
enum TVYNQEntryKind : uint8_t {
  ekAny,    // every entry
  ekFiles,  // regular files (a link counts by what it leads to)
  ekDirs,   // directories (likewise)
};
inline constexpr std::string_view kVYNQEntryKindNames[] = {"ekAny", "ekFiles", "ekDirs"};
inline constexpr TEnumInfo kVYNQEntryKindInfo{"TVYNQEntryKind", kVYNQEntryKindNames};

// ORDER TVYNQSubjectScope
inline constexpr std::string_view kVYNQSubjectScopeNames[] = {"ssFile", "ssLine", "ssParagraph"};
inline constexpr TEnumInfo kVYNQSubjectScopeInfo{"TVYNQSubjectScope", kVYNQSubjectScopeNames};

// ORDER PRIORITY: the members of TThreadPriority, as ThreadPriority stores them.
inline constexpr std::string_view kVYNQThreadPriorityNames[] = {
    "tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest", "tpTimeCritical"};
inline constexpr TEnumInfo kVYNQThreadPriorityInfo{"TThreadPriority", kVYNQThreadPriorityNames};

// What a hit tells, as far as ResultValues asks for it; every field not
// asked for stays empty or zero. Valid only during the OnFound call.
struct TVYNQFileRecord {
  std::string Dir;       // the directory of the hit, ending in '/'
  std::string Filename;  // the entry's name
  TVYNQFileAttributes Attr;  // read-only, archive, system, hidden; never fmAnyfile
  std::string AttrLetters;   // r a s v d h, in that order, for the attributes held
  int64_t Size = 0;
  // Local times in the 2-second resolution of the packed file-allocation-
  // table format; 0 when a time falls outside its years 1980 to 2107.
  TDateTime CreateDate = 0;
  TDateTime LastAccessDate = 0;
  TDateTime LastModifiedDate = 0;
  // The same times as they are: universal, to 100 ns; filled for the same
  // ResultValues members.
  TFileTime CreateTime;
  TFileTime LastAccessTime;
  TFileTime LastModifiedTime;
};
using PVYNQFileRecord = TVYNQFileRecord*;

// One glob of PathGlobs or TypeGlobs: a gitignore-style pattern with
// braces, '!' in front leaving out what it matches; IgnoreCase makes its
// ASCII letters match either case.
struct TVYNQSelectGlob {
  std::string Pattern;
  bool IgnoreCase = false;
};

// Sender and the hit record.
using TVYNQOnFoundEvent = TEvent<TObject*, PVYNQFileRecord>;
// Sender and a directory path (ending in '/') or an entry's name.
using TVYNQOnFileChangeEvent = TEvent<TObject*, std::string>;
// Sender, the path of a directory or file that could not be read, and why.
using TVYNQOnFileErrorEvent = TEvent<TObject*, std::string, std::string>;
// A directory, the text, and whether it is a warning.
using TVYNQOnIndexNoteEvent = TEvent<TObject*, std::string, std::string, bool>;

// ---------------------------------------------------------------- TVYNSearchFileGrep

class TVYNSearchFileGrep : public TVYNSearchBaseDlgComponent {
  VYN_CLASS(TVYNSearchFileGrep, TVYNSearchBaseDlgComponent);

 public:
  // Threaded, recursive, normal priority, no size limits, Attributes
  // {fmAnyfile}, ResultValues {srsDir, srsFilename}, no date checks,
  // InternalFoundList; six date limits at 1 January 1990.
  explicit TVYNSearchFileGrep(TComponent* owner = nullptr);
  // Cancels; a pending worker then leaves the component alone, and a search
  // running in one of this component's handlers stops when the handler
  // returns, firing nothing more.
  ~TVYNSearchFileGrep() override;

  // Starts a search with the current settings: at once, or with
  // ThreadedSearch deferred to the main thread's next synchronisation point
  // (Execute then returns at once). Does nothing while a threaded search is
  // pending or running.
  void Execute();
  // Asks the running search to stop at its next stop test; without one, the
  // next search stops at its first. Every search clears the request when it
  // ends. May be called from any thread.
  void Cancel();
  // Opens the builder dialog on SearchString, MatchCase and WholeWordsOnly
  // through the internal refine component; true when the user confirmed it,
  // which notifies one change of SearchOptions.
  bool ShowBuilderDialog(QWidget* form = nullptr, int x = -1, int y = -1);

  // Runs one search on the calling thread. A date limit of 0 or less is not
  // used; attr is the word getAttr gives. A template that is not empty
  // turns the content check on: a file matches when template compiles with
  // refine and refine's own Template matches the file's bytes (with no
  // refine, nothing matches).
  void GrepFiles(const std::string& dirs, const std::string& masks, bool recurse, int32_t minSize,
                 int32_t maxSize, TDateTime createdAfter, TDateTime createdBefore,
                 TDateTime accessedAfter, TDateTime accessedBefore, TDateTime modifiedAfter,
                 TDateTime modifiedBefore, uint16_t attr, TVYNRefine* refine,
                 const TVYNSearchTemplate& searchTemplate);

  // The value of the limit's date object when which is in CheckDates, else 0.
  TDateTime GetCheckDate(TVYNQCheckDate which) const;
  // Attributes as the system's bits: read-only 1, hidden 2, system 4,
  // archive 32; 63 whenever fmAnyfile is held.
  uint16_t getAttr() const;

  // Copies value (a TVYNQDateTime) into the own date object of index 0
  // CreatedAfter ... 5 ModifiedBefore; anything else raises EAssignError.
  // Another index does nothing.
  void SetDateTime(int index, const TPersistent* value);
  // The own date object of index 0..5, or null.
  TVYNQDateTime* DateLimit(int index) const;
  TVYNQDateTime* CreatedAfter() const { return dates_[0].get(); }
  TVYNQDateTime* CreatedBefore() const { return dates_[1].get(); }
  TVYNQDateTime* AccessedAfter() const { return dates_[2].get(); }
  TVYNQDateTime* AccessedBefore() const { return dates_[3].get(); }
  TVYNQDateTime* ModifiedAfter() const { return dates_[4].get(); }
  TVYNQDateTime* ModifiedBefore() const { return dates_[5].get(); }

  // The template is the internal refine component's. Setting one that does
  // not compile shows "Invalid search expression" and keeps the old one.
  void SetTemplate(const TVYNSearchTemplate& value) override;
  TVYNSearchTemplate GetTemplate() const override;
  // Copies NearestLength, WholeWordsOnly, MatchCase and TextEncoding into the
  // refine component.
  void GetChange(TObject* sender) override;

  // The full paths of the last search's hits, in the order found.
  const TStringList& FoundList() const { return foundList_; }

  // Masks name entries: one holding '/' is refused with "Invalid file
  // mask" and the old value stays, as for SearchString.
  const std::string& FileMasks() const { return fileMasks_; }
  void SetFileMasks(const std::string& value);
  // Whether every mask of a ';' list names entries only (holds no '/').
  static bool ValidMasks(const std::string& masks);
  const std::string& Dirs() const { return dirs_; }
  void SetDirs(const std::string& value) { dirs_ = value; }
  int32_t MinSize() const { return minSize_; }
  void SetMinSize(int32_t value) { minSize_ = value; }
  // 0 means no upper limit.
  int32_t MaxSize() const { return maxSize_; }
  void SetMaxSize(int32_t value) { maxSize_ = value; }
  TVYNQFileAttributes Attributes() const { return attributes_; }
  void SetAttributes(TVYNQFileAttributes value) { attributes_ = value; }
  bool InternalFoundList() const { return internalFoundList_; }
  void SetInternalFoundList(bool value) { internalFoundList_ = value; }
  bool RecurseSubDirs() const { return recurseSubDirs_; }
  void SetRecurseSubDirs(bool value) { recurseSubDirs_ = value; }
  bool ThreadedSearch() const { return threadedSearch_; }
  void SetThreadedSearch(bool value) { threadedSearch_ = value; }
  TThreadPriority ThreadPriority() const { return threadPriority_; }
  // Also gives a held worker the new priority.
  void SetThreadPriority(TThreadPriority value);
  TVYNQResults ResultValues() const { return resultValues_; }
  void SetResultValues(TVYNQResults value) { resultValues_ = value; }
  TVYNQCheckDates CheckDates() const { return checkDates_; }
  void SetCheckDates(TVYNQCheckDates value) { checkDates_ = value; }

  // The walk's filters beyond the masks; each default keeps the search as
  // it is without it.
  // Entries whose names match one of these masks are no hits;
  // subdirectories whose names match one of those are not entered (nor
  // hits). Matched like FileMasks, refused like them.
  const std::string& ExcludeMasks() const { return excludeMasks_; }
  void SetExcludeMasks(const std::string& value);
  const std::string& ExcludeDirMasks() const { return excludeDirMasks_; }
  void SetExcludeDirMasks(const std::string& value);
  // How deep the walk goes: 1 only the listed directories' own entries, 2
  // their subdirectories' too, ...; 0 (the default) no limit.
  int32_t MaxDepth() const { return maxDepth_; }
  void SetMaxDepth(int32_t value) { maxDepth_ = value < 0 ? 0 : value; }
  // Whether links are followed (the default): a link to a directory is
  // entered (once per walk path), a link to a file read and examined as
  // the file. Without, a link is an entry of its own (its own status), never
  // entered nor read.
  bool FollowLinks() const { return followLinks_; }
  void SetFollowLinks(bool value) { followLinks_ = value; }
  // Subdirectories on another file system than their listed directory are
  // not entered (their entries are still hits).
  bool OneFileSystem() const { return oneFileSystem_; }
  void SetOneFileSystem(bool value) { oneFileSystem_ = value; }
  TVYNQEntryKind EntryKind() const { return entryKind_; }
  void SetEntryKind(TVYNQEntryKind value) { entryKind_ = value; }
  // Entries whose names start with '.' are no hits, nor entered.
  bool SkipHidden() const { return skipHidden_; }
  void SetSkipHidden(bool value) { skipHidden_ = value; }
  // Entries that .ignore, .gitignore or the work tree's .git/info/exclude
  // ignore (git's rules; the files of the listed directory's ancestors up
  // to the top of its git work tree apply too; .gitignore files count
  // outside work trees as well, unless GitignoreNeedsWorkTree) are no hits,
  // nor entered.
  bool UseIgnoreFiles() const { return useIgnoreFiles_; }
  void SetUseIgnoreFiles(bool value) { useIgnoreFiles_ = value; }
  // Regular files whose first 64 KiB hold a NUL byte are no hits (with a
  // template: they do not match).
  bool SkipBinary() const { return skipBinary_; }
  void SetSkipBinary(bool value) { skipBinary_ = value; }

  // Settings beyond the published ones, each off by default.
  // With UseIgnoreFiles, .gitignore files count only inside a git work
  // tree, as ripgrep and fd read them; .ignore files count everywhere.
  bool GitignoreNeedsWorkTree() const { return gitignoreNeedsWorkTree_; }
  void SetGitignoreNeedsWorkTree(bool value) { gitignoreNeedsWorkTree_ = value; }
  // Globs over each entry's path below its listed directory, as ripgrep's
  // --glob takes them, beside FileMasks and before every other filter of
  // names: where the last glob that matches an entry has '!', the entry is
  // neither a hit nor entered; where some glob selects, an entry that none
  // matches is no hit (a directory is still entered); with
  // PathGlobsOverride, an entry the last matching glob selects passes the
  // hidden and ignore-file filters, as ripgrep's do. Matched as lines of
  // an ignore file (a '/' anchors a glob to the listed directory, a
  // trailing '/' names directories only, "**" spans directories), with
  // braces ("*.{md,csv}"), byte for byte unless IgnoreCase. A list with a
  // glob that cannot match (an unclosed '[' or '{') is refused: false with
  // the reason, and the old list stays.
  const std::vector<TVYNQSelectGlob>& PathGlobs() const { return pathGlobs_; }
  bool SetPathGlobs(const std::vector<TVYNQSelectGlob>& value, std::string* reason = nullptr);
  bool PathGlobsOverride() const { return pathGlobsOverride_; }
  void SetPathGlobsOverride(bool value) { pathGlobsOverride_ = value; }
  // File types, as ripgrep's --type and --type-not give them: globs over
  // the names of entries other than directories, taken after the ignore
  // files; what the last matching glob selects passes the hidden filter,
  // what a '!' glob matches is no hit, and where some glob selects, an
  // entry that none matches is no hit. Refused like PathGlobs.
  const std::vector<TVYNQSelectGlob>& TypeGlobs() const { return typeGlobs_; }
  bool SetTypeGlobs(const std::vector<TVYNQSelectGlob>& value, std::string* reason = nullptr);
  // Every directory is read in the byte order of its names, so that the
  // walk (and with it every event) comes in that order.
  bool SortedWalk() const { return sortedWalk_; }
  void SetSortedWalk(bool value) { sortedWalk_ = value; }
  // The compiled globs, for the walk's plan; null for none.
  const std::shared_ptr<const walk::GlobSelection>& PathSelection() const { return pathSelection_; }
  const std::shared_ptr<const walk::GlobSelection>& TypeSelection() const { return typeSelection_; }
  // With a template, the formats whose text is searched instead of their
  // bytes: empty (the default) for none, "all", or a list such as
  // "pdf,docx" (pdf, docx, xlsx, pptx, odt, ods, odp, epub, utf16; unknown
  // names are left out). A file is known by its first bytes, not its name;
  // positions are offsets in the extracted text.
  const std::string& Documents() const { return documents_; }
  void SetDocuments(const std::string& value) { documents_ = value; }
  // With a template, compressed files and archives (zip, tar and its
  // compressed forms, 7z; gzip, bzip2, xz, zstd, lz4) are searched by
  // their members, each member that matches a hit of its own, named after
  // the archive in braces: "letters.zip{2024/refund.docx}" (nested ones
  // "{inner.zip}{a.txt}"), ArchiveDepth levels deep (2 by default, at most
  // 8). Off by default.
  bool SearchArchives() const { return searchArchives_; }
  void SetSearchArchives(bool value) { searchArchives_ = value; }
  int32_t ArchiveDepth() const { return archiveDepth_; }
  void SetArchiveDepth(int32_t value);
  // The extractor helper program documents are read by (empty: the one
  // installed with the library), and the time on the clock a document may
  // take (0: a minute). Not published: a form file never names a program
  // to run.
  const std::string& ExtractorHelper() const { return extractorHelper_; }
  void SetExtractorHelper(const std::string& path) { extractorHelper_ = path; }
  int64_t DocumentMilliseconds() const { return documentMilliseconds_; }
  void SetDocumentMilliseconds(int64_t value) { documentMilliseconds_ = value; }
  // While OnFound and OnFoundEntry run for a member of an archive, the
  // member's part of the hit's name ("{2024/refund.docx}"); empty for a
  // file. OnFoundEntry gets the archive's own entry.
  const std::string& FoundMember() const { return foundMember_; }
  // With KeepDocumentText (off by default), while OnFound and OnFoundEntry
  // run for a document or member read as text: that text as the check
  // read it, so that a caller who shows its lines need not extract it
  // again; null for a file read as bytes, or a text beyond what is kept.
  bool KeepDocumentText() const { return keepDocumentText_; }
  void SetKeepDocumentText(bool value) { keepDocumentText_ = value; }
  const std::shared_ptr<const extract::Part>& FoundText() const { return foundText_; }
  // Dates relative to the start of a search, in seconds before it (0: not
  // used), beside the absolute limits and in force whatever CheckDates
  // says: a time within that many seconds (at or after the moment), or
  // older (at or before it). ORDER TVYNQCheckDate: index 0 CreatedWithin,
  // 1 CreatedOlder, 2 AccessedWithin, 3 AccessedOlder, 4 ModifiedWithin,
  // 5 ModifiedOlder.
  int64_t RelativeDate(int index) const;
  void SetRelativeDate(int index, int64_t seconds);
  // Size limits of any size: when not 0 they take the place of MinSize
  // and MaxSize, which stay as they were stored.
  int64_t MinSize64() const { return minSize64_; }
  void SetMinSize64(int64_t value) { minSize64_ = value; }
  int64_t MaxSize64() const { return maxSize64_; }
  void SetMaxSize64(int64_t value) { maxSize64_ = value; }

  // What the content check answers for: the whole file (the default), or
  // whether one of its lines or paragraphs matches the template. Stored
  // in form files only when it is not the default.
  TVYNQSubjectScope ContentScope() const;
  void SetContentScope(TVYNQSubjectScope value);

  // The fast walk, for callers that declare that nothing changes the
  // walked tree while a search runs (neither the handlers nor whatever the
  // message pump runs): other threads list directories and check files
  // ahead of the walk, and every event still fires on the main thread, in
  // walk order, with the values the plain walk gives. Off by default: the
  // plain walk reads each directory when it gets there, and again where a
  // handler or the pump ran since, so that it sees what they changed.
  bool ListAhead() const { return listAhead_; }
  void SetListAhead(bool value) { listAhead_ = value; }
  // The threads of the fast walk, the main thread included: 0 (the
  // default) picks one per processor, 1 reads nothing ahead. Without
  // ListAhead no thread reads ahead, whatever this says.
  int ContentThreads() const { return contentThreads_; }
  void SetContentThreads(int value) { contentThreads_ = value < 0 ? 0 : value; }
  // With a template, answers from the index of each listed directory (see
  // TVYNSearchIndex), exactly what the same search without it answers over
  // the tree as it is now: the tree's directories are listed and compared
  // with what the index holds, every file that is new, changed or not
  // indexed is checked, and of the others only those the index says may
  // match (a live watcher with nothing pending spares the comparison).
  // Every file taken is checked as it is now, with every filter, and hits
  // come in walk order. A directory without an index, or whose first
  // update never finished, is reported through OnFileError and yields
  // nothing. Off by default; without a template it changes nothing.
  bool UseIndex() const { return useIndex_; }
  void SetUseIndex(bool value) { useIndex_ = value; }
  // With UseIndex: answers as of the index's last update instead, without
  // comparing the tree: only the files the index says may match (and
  // those it could not read), each checked as it is now, in the order of
  // the update's walk; files added since it are not found. Off by default.
  bool IndexAsOfUpdate() const { return indexAsOfUpdate_; }
  void SetIndexAsOfUpdate(bool value) { indexAsOfUpdate_ = value; }
  // What an indexed search says besides errors, once for each listed
  // directory as it begins: a warning (an index whose last update did not
  // finish), and, not a warning, which index answers and how.
  const TVYNQOnIndexNoteEvent& OnIndexNote() const { return onIndexNote_; }
  void SetOnIndexNote(TVYNQOnIndexNoteEvent handler) { onIndexNote_ = std::move(handler); }
  // The index database of an indexed search; empty (the default): each
  // listed directory's own, under the cache directory.
  const std::string& IndexDatabase() const { return indexDatabase_; }
  void SetIndexDatabase(const std::string& value) { indexDatabase_ = value; }
  // With an index on a server: the crawlers' roots mapped onto this
  // machine's mounts, each "FROM=TO" or "HOST:FROM=TO" (index::
  // ParseRootMapping); a mapping that is none is reported through
  // OnFileError for each listed directory. Empty by default; not stored
  // with the form.
  const std::vector<std::string>& IndexRootMap() const { return indexRootMap_; }
  void SetIndexRootMap(const std::vector<std::string>& value) { indexRootMap_ = value; }
  // Lets Cancel (and the end of the application) stop a content check
  // under way: the file is then no hit. Off by default, when a running
  // check runs to its end and may still make its file a hit.
  bool InterruptChecks() const { return interruptChecks_; }
  void SetInterruptChecks(bool value) { interruptChecks_ = value; }

  const TNotifyEvent& OnEnd() const { return onEnd_; }
  void SetOnEnd(TNotifyEvent handler) { onEnd_ = std::move(handler); }
  const TNotifyEvent& OnCancel() const { return onCancel_; }
  void SetOnCancel(TNotifyEvent handler) { onCancel_ = std::move(handler); }
  const TNotifyEvent& OnFinished() const { return onFinished_; }
  void SetOnFinished(TNotifyEvent handler) { onFinished_ = std::move(handler); }
  const TVYNQOnFoundEvent& OnFound() const { return onFound_; }
  void SetOnFound(TVYNQOnFoundEvent handler) { onFound_ = std::move(handler); }
  // Each hit's directory and entry, before OnFound, valid during the call;
  // not a published event. What it is for says what it gets:
  enum class FoundEntryUse : uint8_t {
    // Comparing each hit's status with what the caller noted before: every
    // entry the masks match is examined (by the fast walk ahead of the
    // walk), and the entry holds the status of what it leads to (of a link
    // itself without FollowLinks), or StatError set where it could not be
    // had. dirfd is -1.
    kStamps,
    // Opening the hit again by its name in dirfd, its directory open for
    // the walk (-1 where it cannot be opened): the entry is as the walk had
    // it, with the identity, size and times of what its content check
    // read, where one did.
    kReopen,
  };
  using FoundEntryEvent = std::function<void(const std::string& dir, int dirfd, const TFileEntry& entry)>;
  void SetOnFoundEntry(FoundEntryEvent handler, FoundEntryUse use = FoundEntryUse::kStamps) {
    onFoundEntry_ = std::move(handler);
    foundEntryUse_ = use;
  }
  const TVYNQOnFileChangeEvent& OnDirChange() const { return onDirChange_; }
  void SetOnDirChange(TVYNQOnFileChangeEvent handler) { onDirChange_ = std::move(handler); }
  const TVYNQOnFileChangeEvent& OnFileChange() const { return onFileChange_; }
  void SetOnFileChange(TVYNQOnFileChangeEvent handler) { onFileChange_ = std::move(handler); }
  // A directory that could not be enumerated, a file that could not be read
  // for the content check (it counts as not matching), a directory link
  // that leads back to a directory on the walk's path. The walk goes on.
  const TVYNQOnFileErrorEvent& OnFileError() const { return onFileError_; }
  void SetOnFileError(TVYNQOnFileErrorEvent handler) { onFileError_ = std::move(handler); }

  // After Name, Tag and About: InternalFoundList, ResultValues,
  // AccessedAfter, AccessedBefore, Attributes, CheckDates, CreatedAfter,
  // CreatedBefore, Dirs, FileMasks, MinSize, MaxSize, ModifiedAfter,
  // ModifiedBefore, ThreadedSearch, ThreadPriority, RecurseSubDirs,
  // OnFinished, OnCancel, OnFound, OnDirChange, OnEnd, OnFileChange,
  // SearchOptions, SearchString, DlgBuilderOptions, OnDlgHelpClick,
  // OnDlgCustomize, OnFileError, then the walk's filters: ExcludeMasks,
  // ExcludeDirMasks, MaxDepth, FollowLinks, OneFileSystem, EntryKind,
  // SkipHidden, UseIgnoreFiles, SkipBinary, CreatedWithin, CreatedOlder,
  // AccessedWithin, AccessedOlder, ModifiedWithin, ModifiedOlder,
  // MinSize64, MaxSize64.
  static void Publish(TPublisher<TVYNSearchFileGrep>& p);

 private:
  friend class TVYNSSearchThread;
  struct Walk;

  // Each of these returns false once the component is gone.
  template <typename Event, typename... Args>
  static bool Fire(Walk& walk, const Event& event, Args&&... args);
  bool StopRequested() const;
  bool SetMaskList(std::string& field, const std::string& value);
  void ReportError(Walk& walk, const std::string& path, const std::string& message);
  void AddFound(const std::string& path);
  // What setting a walk up to answer from the index had to say: errors of
  // the directories without one, and notes.
  struct IndexNotes {
    std::vector<std::pair<std::string, std::string>> errors;
    std::vector<std::tuple<std::string, std::string, bool>> notes;
  };
  void UseIndexFor(Walk& walk, const std::vector<walk::RootSpec>& roots, const TVYNRefine& refine,
                   const TVYNSearchTemplate& searchTemplate, IndexNotes& said);

  std::string fileMasks_;
  std::string dirs_;
  int32_t minSize_ = 0;
  int32_t maxSize_ = 0;
  TVYNQFileAttributes attributes_{fmAnyfile};
  std::array<std::unique_ptr<TVYNQDateTime>, 6> dates_;
  TStringList foundList_;
  bool internalFoundList_ = true;
  // Set by Cancel, which may come from any thread.
  std::atomic<bool> cancelRequest_{false};
  bool recurseSubDirs_ = true;
  bool threadedSearch_ = true;
  TThreadPriority threadPriority_ = tpNormal;
  TNotifyEvent onEnd_;
  TNotifyEvent onCancel_;
  TNotifyEvent onFinished_;
  TVYNQOnFoundEvent onFound_;
  FoundEntryEvent onFoundEntry_;
  FoundEntryUse foundEntryUse_ = FoundEntryUse::kStamps;
  TVYNQResults resultValues_{srsDir, srsFilename};
  TVYNQCheckDates checkDates_;
  TVYNSSearchThread* worker_ = nullptr;
  TVYNQOnFileChangeEvent onDirChange_;
  TVYNQOnFileChangeEvent onFileChange_;
  TVYNQOnFileErrorEvent onFileError_;
  TVYNQOnIndexNoteEvent onIndexNote_;
  int contentThreads_ = 0;
  bool listAhead_ = false;
  bool interruptChecks_ = false;
  std::string excludeMasks_;
  std::string excludeDirMasks_;
  int32_t maxDepth_ = 0;
  bool followLinks_ = true;
  bool oneFileSystem_ = false;
  TVYNQEntryKind entryKind_ = ekAny;
  bool skipHidden_ = false;
  bool useIgnoreFiles_ = false;
  bool skipBinary_ = false;
  bool gitignoreNeedsWorkTree_ = false;
  bool sortedWalk_ = false;
  bool pathGlobsOverride_ = false;
  std::vector<TVYNQSelectGlob> pathGlobs_;
  std::vector<TVYNQSelectGlob> typeGlobs_;
  std::shared_ptr<const walk::GlobSelection> pathSelection_;
  std::shared_ptr<const walk::GlobSelection> typeSelection_;
  std::string documents_;
  bool searchArchives_ = false;
  int32_t archiveDepth_ = 2;
  std::string extractorHelper_;
  int64_t documentMilliseconds_ = 0;
  std::string foundMember_;
  bool keepDocumentText_ = false;
  std::shared_ptr<const extract::Part> foundText_;
  std::array<int64_t, 6> relativeDates_{};  // ORDER TVYNQCheckDate
  int64_t minSize64_ = 0;
  int64_t maxSize64_ = 0;
  bool useIndex_ = false;
  bool indexAsOfUpdate_ = false;
  std::vector<std::string> indexRootMap_;
  std::string indexDatabase_;
  std::unique_ptr<TVYNRefine> refine_;
  // Shared with running searches and with a worker: cleared when the
  // component goes, so that neither touches it afterwards.
  std::shared_ptr<walk::SearchLink> link_;
};

// ---------------------------------------------------------------- TVYNSSearchThread

// The worker of a threaded search. Its only work is to have the main
// thread run the search (StartGrep, through Synchronize) and to hand each
// hit's path over the same way; it frees itself when that has run. It
// reads the component only on the main thread, and not at all once the
// component is gone.
class TVYNSSearchThread : public TThread {
 public:
  TVYNSSearchThread(TVYNSearchFileGrep* grep, bool CreateSuspended);
  ~TVYNSSearchThread() override;

  // Appends path to the component's found list on the main thread (at once
  // when called there).
  void SyncAddFound(const std::string& path);

  // Set by Cancel and at the end of the search; the walk stops at its next
  // stop test once it is set. Main thread only.
  void MarkTerminated() { markedTerminated_ = true; }
  bool MarkedTerminated() const { return markedTerminated_ || Terminated(); }

  std::string ClassName() const override { return "TVYNSSearchThread"; }

 protected:
  void Execute() override;

 private:
  void StartGrep();
  void SAddF();

  std::shared_ptr<walk::SearchLink> link_;
  std::string foundPath_;
  bool markedTerminated_ = false;
};

}  // namespace vyn
