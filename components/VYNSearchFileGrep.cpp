// TVYNSearchFileGrep: the walk, its events and the found list; and the
// worker TVYNSSearchThread that defers a search to the main thread.
//
// Every event may run code that destroys the component, starts another
// search or changes settings. So handlers are called through copies, the
// walk checks after each call whether the component still exists (and,
// when it does not, unwinds without touching it), and the values a search
// was started with live in the walk, not in the component.
#include "components/VYNSearchFileGrep.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "components/ContentCheck.h"
#include "components/SearchPlan.h"
#include "components/VYNRefineUnit.h"
#include "extract/Document.h"
#include "index/IndexedListing.h"
#include "walk/Ahead.h"
#include "walk/Walker.h"
#include "engine/VYNStrSupp.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "resources/VYNSearchConsts.h"

namespace vyn {

// An indexed search with fewer candidate files than this checks them on
// the walk's thread, even where the walk may read ahead.
constexpr int64_t kFewCandidates = 64;

namespace walk {
// What outlives the component for the searches and the worker that refer
// to it: cleared by the destructor. Main thread only.
struct SearchLink {
  TVYNSearchFileGrep* grep = nullptr;
};
}  // namespace walk

namespace {

// A local file time as the hit record holds it: the packed file-allocation-
// table date and time (even seconds, years 1980 to 2107) as a TDateTime, 0
// when it cannot be packed.
TDateTime FileTimeToRecordDate(const TFileTime& local) {
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  TDateTime result = 0;
  if (!FileTimeToDosDateTime(local, dosDate, dosTime)) return 0;
  if (!TryDosDateTimeToDateTime(dosDate, dosTime, result)) return 0;
  return result;
}

// The attribute letters of an entry: r a s v d h for the bits it has.
std::string AttrLetters(int attr) {
  std::string letters;
  if ((attr & kAttrReadOnly) != 0) letters += 'r';
  if ((attr & kAttrArchive) != 0) letters += 'a';
  if ((attr & kAttrSystem) != 0) letters += 's';
  if ((attr & kAttrVolume) != 0) letters += 'v';
  if ((attr & kAttrDirectory) != 0) letters += 'd';
  if ((attr & kAttrHidden) != 0) letters += 'h';
  return letters;
}

TVYNQFileAttributes RecordAttributes(int attr) {
  TVYNQFileAttributes set;
  if ((attr & kAttrReadOnly) != 0) set.Include(fmReadOnly);
  if ((attr & kAttrArchive) != 0) set.Include(fmArchive);
  if ((attr & kAttrSystem) != 0) set.Include(fmSystem);
  if ((attr & kAttrHidden) != 0) set.Include(fmHidden);
  return set;
}

}  // namespace

// The values one search was started with, where it takes its directories
// from, and what the walk hands it: each step becomes the component's
// events. The source goes first: its threads use the rest.
struct TVYNSearchFileGrep::Walk : walk::Visitor {
  std::shared_ptr<walk::SearchLink> link;
  walk::Plan plan;
  bool interruptChecks = false;
  std::unique_ptr<ContentCheck> content;
  walk::WalkThread thread;
  std::unique_ptr<walk::DirSource> source;
  // The candidates of an indexed search.
  std::shared_ptr<const index::IndexedListing> index;
  // Handlers called and message pumps that ran code so far: code that may
  // have changed files.
  uint64_t handlerRuns = 0;

  // The component, while Alive.
  TVYNSearchFileGrep& Grep() const { return *link->grep; }

  bool Alive() const override { return link->grep != nullptr; }
  uint64_t Runs() const override { return handlerRuns; }
  bool Pump() override {
    thread.pump();
    return Alive();
  }
  bool StopRequested() const override { return Grep().StopRequested(); }
  walk::DateLimits DateLimitsNow() const override {
    return walk::DateLimits::FromBits(Grep().checkDates_.ToBits());  // ORDER TVYNQCheckDate
  }
  bool RecordNeedsStatusNow() const override { return RecordNeedsStatus(Grep().resultValues_); }
  bool EnterDir(const std::string& path) override;
  bool Entry(const std::string& name) override;
  bool Found(walk::Node& node, const TFileEntry& entry, walk::LocalTimes& times, const walk::Opened* checked,
             const walk::MemberHit* member) override;
  bool Error(const std::string& path, const std::string& message) override {
    Grep().ReportError(*this, path, message);
    return Alive();
  }
};

// Calls an event through a copy, so that a handler that destroys the
// component does not destroy the handler it runs in. Returns whether the
// component still exists.
template <typename Event, typename... Args>
bool TVYNSearchFileGrep::Fire(Walk& walk, const Event& event, Args&&... args) {
  if (event) {
    ++walk.handlerRuns;
    Event handler = event;
    handler(std::forward<Args>(args)...);
  }
  return walk.Alive();
}

bool TVYNSearchFileGrep::Walk::EnterDir(const std::string& path) {
  return Fire(*this, Grep().onDirChange_, &Grep(), path);
}

bool TVYNSearchFileGrep::Walk::Entry(const std::string& name) {
  return Fire(*this, Grep().onFileChange_, &Grep(), name);
}

bool TVYNSearchFileGrep::Walk::Found(walk::Node& node, const TFileEntry& entry, walk::LocalTimes& times,
                                     const walk::Opened* checked, const walk::MemberHit* member) {
  TVYNSearchFileGrep& grep = Grep();
  // Named while the events run, cleared after them (if the component lives).
  struct MemberName {
    Walk& walk;
    MemberName(Walk& w, const walk::Opened* checked, const walk::MemberHit* member) : walk(w) {
      walk.Grep().foundMember_ = member != nullptr ? member->member : std::string();
      walk.Grep().foundText_ = member != nullptr ? member->text : checked != nullptr ? checked->text : nullptr;
    }
    ~MemberName() {
      if (!walk.Alive()) return;
      walk.Grep().foundMember_.clear();
      walk.Grep().foundText_.reset();
    }
  } naming(*this, checked, member);
  const std::string memberName = member != nullptr ? member->member : std::string();
  if (grep.onFoundEntry_) {
    // The file as the content check read it, where one did.
    TFileEntry seen = entry;
    if (checked != nullptr) {
      seen.Device = static_cast<dev_t>(checked->device);
      seen.Inode = static_cast<ino_t>(checked->inode);
      seen.Size = checked->size;
      seen.ModifiedNs = checked->modifiedNs;
      seen.ChangedNs = checked->changedNs;
      seen.StatError = 0;
    }
    // The walk's thread opens the directory only for a caller that opens
    // the hit again: most often readers ahead hold it instead.
    const int dirfd = grep.foundEntryUse_ == FoundEntryUse::kReopen ? thread.fds.Get(node) : -1;
    if (!Fire(*this, grep.onFoundEntry_, node.path, dirfd, seen)) return false;
  }
  if (grep.onFound_) {
    TVYNQFileRecord record;
    const TVYNQResults results = grep.resultValues_;
    if (results.Contains(srsDir)) record.Dir = node.path;
    if (results.Contains(srsFilename)) record.Filename = entry.Name + memberName;
    if (results.Contains(srsSize)) record.Size = member != nullptr ? member->size : entry.Size;
    if (results.Contains(srsCreateDate)) {
      record.CreateDate = FileTimeToRecordDate(times.Get(0));
      record.CreateTime = entry.CreationTime;
    }
    if (results.Contains(srsLastAccessDate)) {
      record.LastAccessDate = FileTimeToRecordDate(times.Get(1));
      record.LastAccessTime = entry.LastAccessTime;
    }
    if (results.Contains(srsLastModifiedDate)) {
      record.LastModifiedDate = FileTimeToRecordDate(times.Get(2));
      record.LastModifiedTime = entry.LastWriteTime;
    }
    if (results.Contains(srsAttr)) {
      record.Attr = RecordAttributes(entry.Attr);
      record.AttrLetters = AttrLetters(entry.Attr);
    }
    if (!Fire(*this, grep.onFound_, &grep, &record)) return false;
  }
  if (grep.internalFoundList_) grep.AddFound(node.path + entry.Name + memberName);
  return true;
}

// ---------------------------------------------------------------- publishing

VYN_IMPLEMENT_CLASS(TVYNSearchFileGrep);

void TVYNSearchFileGrep::Publish(TPublisher<TVYNSearchFileGrep>& p) {
  using Self = TVYNSearchFileGrep;
  auto date = [&p](const char* name, int index) {
    p.Object(
        name, [index](const Self& grep) { return grep.dates_[static_cast<size_t>(index)].get(); },
        [index](Self& grep, const TPersistent* value) { grep.SetDateTime(index, value); });
  };
  p.Boolean("InternalFoundList", &Self::internalFoundList_, &Self::internalFoundList_, true);
  p.Set("ResultValues", kVYNQResultInfo, &Self::resultValues_, &Self::resultValues_,
        TVYNQResults{srsDir, srsFilename});
  date("AccessedAfter", scdAccessedAfter);
  date("AccessedBefore", scdAccessedBefore);
  p.Set("Attributes", kVYNQFileAttributeInfo, &Self::attributes_, &Self::attributes_,
        TVYNQFileAttributes{fmAnyfile});
  p.Set("CheckDates", kVYNQCheckDateInfo, &Self::checkDates_, &Self::checkDates_, TVYNQCheckDates{});
  date("CreatedAfter", scdCreateAfter);
  date("CreatedBefore", scdCreateBefore);
  p.String("Dirs", &Self::dirs_, &Self::dirs_);
  p.String("FileMasks", &Self::fileMasks_, &Self::SetFileMasks);
  p.Integer("MinSize", &Self::minSize_, &Self::minSize_, 0);
  p.Integer("MaxSize", &Self::maxSize_, &Self::maxSize_, 0);
  date("ModifiedAfter", scdModifiedAfter);
  date("ModifiedBefore", scdModifiedBefore);
  p.Boolean("ThreadedSearch", &Self::threadedSearch_, &Self::threadedSearch_, true);
  p.Enumeration("ThreadPriority", kVYNQThreadPriorityInfo, &Self::threadPriority_,
                &Self::SetThreadPriority, tpNormal);
  p.Boolean("RecurseSubDirs", &Self::recurseSubDirs_, &Self::recurseSubDirs_, true);
  p.Event("OnFinished", &Self::onFinished_, &Self::onFinished_);
  p.Event("OnCancel", &Self::onCancel_, &Self::onCancel_);
  p.Event("OnFound", &Self::onFound_, &Self::onFound_);
  p.Event("OnDirChange", &Self::onDirChange_, &Self::onDirChange_);
  p.Event("OnEnd", &Self::onEnd_, &Self::onEnd_);
  p.Event("OnFileChange", &Self::onFileChange_, &Self::onFileChange_);
  p.Publish("SearchOptions");
  p.Publish("SearchString");
  p.Publish("DlgBuilderOptions");
  p.Publish("OnDlgHelpClick");
  p.Publish("OnDlgCustomize");
  p.Event("OnFileError", &Self::onFileError_, &Self::onFileError_);
  p.String("ExcludeMasks", &Self::excludeMasks_, &Self::SetExcludeMasks);
  p.String("ExcludeDirMasks", &Self::excludeDirMasks_, &Self::SetExcludeDirMasks);
  p.Integer("MaxDepth", &Self::maxDepth_, &Self::SetMaxDepth, 0);
  p.Boolean("FollowLinks", &Self::followLinks_, &Self::followLinks_, true);
  p.Boolean("OneFileSystem", &Self::oneFileSystem_, &Self::oneFileSystem_, false);
  p.Enumeration("EntryKind", kVYNQEntryKindInfo, &Self::entryKind_, &Self::entryKind_, ekAny);
  p.Boolean("SkipHidden", &Self::skipHidden_, &Self::skipHidden_, false);
  p.Boolean("UseIgnoreFiles", &Self::useIgnoreFiles_, &Self::useIgnoreFiles_, false);
  p.Boolean("SkipBinary", &Self::skipBinary_, &Self::skipBinary_, false);
  p.String("Documents", &Self::documents_, &Self::documents_);
  p.Boolean("SearchArchives", &Self::searchArchives_, &Self::searchArchives_, false);
  p.Integer("ArchiveDepth", &Self::archiveDepth_, &Self::SetArchiveDepth, 2);
  // ORDER TVYNQCheckDate
  static const char* const kRelativeNames[] = {"CreatedWithin",  "CreatedOlder",   "AccessedWithin",
                                               "AccessedOlder",  "ModifiedWithin", "ModifiedOlder"};
  for (int index = 0; index < 6; ++index) {
    p.Int64(
        kRelativeNames[index], [index](const Self& grep) { return grep.RelativeDate(index); },
        [index](Self& grep, int64_t seconds) { grep.SetRelativeDate(index, seconds); }, int64_t{0});
  }
  p.Int64("MinSize64", &Self::minSize64_, &Self::minSize64_, int64_t{0});
  p.Int64("MaxSize64", &Self::maxSize64_, &Self::maxSize64_, int64_t{0});
  p.Boolean("UseIndex", &Self::useIndex_, &Self::useIndex_, false);
  p.String("IndexDatabase", &Self::indexDatabase_, &Self::indexDatabase_);
  p.Enumeration(
      "ContentScope", kVYNQSubjectScopeInfo, [](const Self& grep) { return grep.ContentScope(); },
      [](Self& grep, TVYNQSubjectScope scope) { grep.SetContentScope(scope); }, ssFile);
  p.Boolean("IndexAsOfUpdate", &Self::indexAsOfUpdate_, &Self::indexAsOfUpdate_, false);
}

// ---------------------------------------------------------------- life

TVYNSearchFileGrep::TVYNSearchFileGrep(TComponent* owner)
    : TVYNSearchBaseDlgComponent(owner), link_(std::make_shared<walk::SearchLink>()) {
  link_->grep = this;
  // Unnamed and a sub-component: form files never write it.
  refine_ = std::make_unique<TVYNRefine>(this);
  refine_->SetSubComponent(true);
  for (auto& date : dates_) date = std::make_unique<TVYNQDateTime>();
  GetChange(SearchOptions());
}

TVYNSearchFileGrep::~TVYNSearchFileGrep() {
  Cancel();
  // From here on a pending worker and a search running in one of our
  // handlers leave the component alone.
  link_->grep = nullptr;
  worker_ = nullptr;
  for (auto& date : dates_) date.reset();
  foundList_.Clear();
  // The refine component is owned twice over (by the pointer and as an owned
  // component); the pointer frees it, which takes it out of the list.
  refine_.reset();
}

// ---------------------------------------------------------------- settings

TDateTime TVYNSearchFileGrep::GetCheckDate(TVYNQCheckDate which) const {
  if (!checkDates_.Contains(which)) return 0;
  return dates_[static_cast<size_t>(which)]->DateTime();
}

uint16_t TVYNSearchFileGrep::getAttr() const {
  if (attributes_.Contains(fmAnyfile)) return kAttrAnyFile;
  uint16_t word = 0;
  if (attributes_.Contains(fmReadOnly)) word |= kAttrReadOnly;
  if (attributes_.Contains(fmHidden)) word |= kAttrHidden;
  if (attributes_.Contains(fmSystem)) word |= kAttrSystem;
  if (attributes_.Contains(fmArchive)) word |= kAttrArchive;
  return word;
}

TVYNQDateTime* TVYNSearchFileGrep::DateLimit(int index) const {
  if (index < 0 || index >= static_cast<int>(dates_.size())) return nullptr;
  return dates_[static_cast<size_t>(index)].get();
}

void TVYNSearchFileGrep::SetDateTime(int index, const TPersistent* value) {
  if (TVYNQDateTime* own = DateLimit(index)) own->Assign(value);
}

bool TVYNSearchFileGrep::ValidMasks(const std::string& masks) { return masks.find('/') == std::string::npos; }

bool TVYNSearchFileGrep::SetMaskList(std::string& field, const std::string& value) {
  if (ValidMasks(value)) {
    field = value;
    return true;
  }
  TMessageBoxRequest request;
  request.text = _VYNQ_InvalidMask.Text();
  request.type = TMsgDlgType::mtError;
  request.buttons = mbOK;
  MessageDlg(request);
  return false;
}

namespace {

// The selection of globs, null for none; false with reason when one
// cannot match.
bool CompileSelection(const std::vector<TVYNQSelectGlob>& globs, std::shared_ptr<const walk::GlobSelection>& compiled,
                      std::string* reason) {
  if (globs.empty()) {
    compiled.reset();
    return true;
  }
  std::vector<walk::SelectionGlob> patterns;
  for (const TVYNQSelectGlob& glob : globs) patterns.push_back({glob.Pattern, glob.IgnoreCase});
  std::string why;
  std::optional<walk::GlobSelection> selection = walk::GlobSelection::Make(patterns, why);
  if (!selection) {
    if (reason != nullptr) *reason = why;
    return false;
  }
  compiled = std::make_shared<const walk::GlobSelection>(std::move(*selection));
  return true;
}

}  // namespace

bool TVYNSearchFileGrep::SetPathGlobs(const std::vector<TVYNQSelectGlob>& value, std::string* reason) {
  if (!CompileSelection(value, pathSelection_, reason)) return false;
  pathGlobs_ = value;
  return true;
}

bool TVYNSearchFileGrep::SetTypeGlobs(const std::vector<TVYNQSelectGlob>& value, std::string* reason) {
  if (!CompileSelection(value, typeSelection_, reason)) return false;
  typeGlobs_ = value;
  return true;
}

void TVYNSearchFileGrep::SetFileMasks(const std::string& value) { SetMaskList(fileMasks_, value); }
void TVYNSearchFileGrep::SetExcludeMasks(const std::string& value) { SetMaskList(excludeMasks_, value); }
void TVYNSearchFileGrep::SetExcludeDirMasks(const std::string& value) { SetMaskList(excludeDirMasks_, value); }

int64_t TVYNSearchFileGrep::RelativeDate(int index) const {
  if (index < 0 || index >= static_cast<int>(relativeDates_.size())) return 0;
  return relativeDates_[static_cast<size_t>(index)];
}

void TVYNSearchFileGrep::SetRelativeDate(int index, int64_t seconds) {
  if (index < 0 || index >= static_cast<int>(relativeDates_.size())) return;
  relativeDates_[static_cast<size_t>(index)] = seconds < 0 ? 0 : seconds;
}

void TVYNSearchFileGrep::SetThreadPriority(TThreadPriority value) {
  if (value == threadPriority_) return;
  threadPriority_ = value;
  if (worker_ != nullptr) worker_->SetPriority(value);
}

void TVYNSearchFileGrep::GetChange(TObject* /*sender*/) {
  const TVYNSearchOptions& options = *SearchOptions();
  refine_->SetNearestLength(options.NearestLength());
  refine_->SetWholeWordsOnly(options.WholeWordsOnly());
  refine_->SetMatchCase(options.MatchCase());
  refine_->SetTextEncoding(options.TextEncoding());
}

void TVYNSearchFileGrep::SetTemplate(const TVYNSearchTemplate& value) {
  if (value == refine_->Template()) return;
  if (refine_->ParseTemplate(value)) {
    refine_->SetTemplate(value);
    return;
  }
  TMessageBoxRequest request;
  request.text = _VYNQ_InvalidTemplate.Text();
  request.type = TMsgDlgType::mtError;
  request.buttons = mbYes;
  MessageDlg(request);
}

TVYNSearchTemplate TVYNSearchFileGrep::GetTemplate() const { return refine_->Template(); }

TVYNQSubjectScope TVYNSearchFileGrep::ContentScope() const { return refine_->SubjectScope(); }

void TVYNSearchFileGrep::SetContentScope(TVYNQSubjectScope value) { refine_->SetSubjectScope(value); }

bool TVYNSearchFileGrep::ShowBuilderDialog(QWidget* form, int x, int y) {
  TVYNSearchOptions& options = *SearchOptions();
  refine_->SetNearestLength(options.NearestLength());
  refine_->SetWholeWordsOnly(options.WholeWordsOnly());
  refine_->SetMatchCase(options.MatchCase());
  refine_->SetTextEncoding(options.TextEncoding());
  refine_->SetDlgBuilderOptions(DlgBuilderOptions());
  refine_->SetOnDlgCustomize(OnDlgCustomize());
  refine_->SetOnDlgHelpClick(OnDlgHelpClick());
  if (!refine_->ShowDialog(form, x, y)) return false;
  options.BeginUpdate();
  options.SetNearestLength(refine_->NearestLength());
  options.SetWholeWordsOnly(refine_->WholeWordsOnly());
  options.SetMatchCase(refine_->MatchCase());
  options.SetTextEncoding(refine_->TextEncoding());
  options.EndUpdate(true);
  return true;
}

// ---------------------------------------------------------------- searching

void TVYNSearchFileGrep::SetArchiveDepth(int32_t value) {
  archiveDepth_ = std::clamp<int32_t>(value, 1, extract::kMaxArchiveDepth);
}

void TVYNSearchFileGrep::Execute() {
  if (worker_ != nullptr) return;
  foundList_.Clear();
  if (threadedSearch_) {
    worker_ = TThread::New<TVYNSSearchThread>(this, false);
    worker_->SetPriority(threadPriority_);
    return;
  }
  GrepFiles(dirs_, fileMasks_, recurseSubDirs_, minSize_, maxSize_, GetCheckDate(scdCreateAfter),
            GetCheckDate(scdCreateBefore), GetCheckDate(scdAccessedAfter), GetCheckDate(scdAccessedBefore),
            GetCheckDate(scdModifiedAfter), GetCheckDate(scdModifiedBefore), getAttr(), refine_.get(),
            GetTemplate());
}

void TVYNSearchFileGrep::Cancel() {
  cancelRequest_ = true;
  // The worker belongs to the main thread; from another thread the flag
  // alone stops the search, which tests it before every entry.
  if (Application().IsMainThread() && worker_ != nullptr) worker_->MarkTerminated();
}

bool TVYNSearchFileGrep::StopRequested() const {
  return (worker_ != nullptr && worker_->MarkedTerminated()) || Application().Terminated() ||
         cancelRequest_;
}

void TVYNSearchFileGrep::GrepFiles(const std::string& dirs, const std::string& masks, bool recurse,
                                   int32_t minSize, int32_t maxSize, TDateTime createdAfter,
                                   TDateTime createdBefore, TDateTime accessedAfter,
                                   TDateTime accessedBefore, TDateTime modifiedAfter,
                                   TDateTime modifiedBefore, uint16_t attr, TVYNRefine* refine,
                                   const TVYNSearchTemplate& searchTemplate) {
  Walk walk;
  walk.link = link_;
  // ORDER TVYNQCheckDate
  walk.plan = SearchPlan(*this, {dirs, masks, recurse, minSize, maxSize,
                                 {createdAfter, createdBefore, accessedAfter, accessedBefore, modifiedAfter,
                                  modifiedBefore},
                                 attr, !searchTemplate.empty()});
  walk::Plan& plan = walk.plan;
  plan.stamps = onFoundEntry_ && foundEntryUse_ == FoundEntryUse::kStamps;
  walk.interruptChecks = interruptChecks_;
  // Without a refine component to run it, a template matches nothing.
  if (plan.withTemplate && refine != nullptr) walk.content = std::make_unique<ContentCheck>(*refine, searchTemplate);
  walk.thread.content = walk.content.get();
  walk.thread.skipBinary = plan.skipBinary;
  walk.thread.checker.SetDocuments(&plan.documents);
  walk.thread.checker.SetKeepText(plan.keepDocumentText);
  walk.thread.followLinks = plan.followLinks;
  walk.thread.pump = [&walk] {
    if (Application().ProcessMessages()) ++walk.handlerRuns;
  };
  walk.thread.checkTick = [&walk] {
    walk.thread.pump();
    if (walk.interruptChecks && walk.Alive() && walk.link->grep->StopRequested()) throw walk::Abandoned{};
  };
  std::vector<walk::RootSpec> roots;
  for (const std::string& dir : plan.roots) roots.push_back(walk::RootOf(dir));
  IndexNotes indexNotes;
  if (useIndex_ && walk.content) UseIndexFor(walk, roots, *refine, searchTemplate, indexNotes);
  // A few candidates are checked sooner here than by threads started for
  // them, and so are files named as roots, which have no directory to walk.
  const bool onlyFiles = std::all_of(roots.begin(), roots.end(),
                                     [](const walk::RootSpec& root) { return !root.onlyName.empty(); });
  if (listAhead_ && !onlyFiles && !(walk.index && walk.index->FileCount() < kFewCandidates)) {
    // Started before the first directory, so that the readers are under way.
    walk.source = walk::MakeAheadSource(plan, roots, contentThreads_, walk.thread);
  } else {
    walk.source = walk::MakePlainSource(plan, walk.thread);
  }

  // A handler that raises leaves the search here; the component still
  // returns to its idle state, without closing events.
  struct Unwind {
    Walk& walk;
    bool ended = false;
    ~Unwind() {
      walk.source.reset();
      TVYNSearchFileGrep* grep = walk.link->grep;
      if (ended || grep == nullptr) return;
      if (grep->worker_ != nullptr) grep->worker_->MarkTerminated();
      grep->worker_ = nullptr;
      grep->cancelRequest_ = false;
    }
  } unwind{walk};

  for (const auto& [dir, text, warning] : indexNotes.notes) {
    if (!Fire(walk, onIndexNote_, this, dir, text, warning)) return;
  }
  for (const auto& [dir, reason] : indexNotes.errors) {
    ReportError(walk, dir, reason);
    if (!walk.Alive()) return;
  }
  walk::Walker walker(plan, *walk.source, walk.thread, walk);
  for (size_t i = 0; i < roots.size(); ++i) {
    if (StopRequested() && worker_ != nullptr) continue;
    if (!walker.Walk(roots[i], i)) return;
  }
  // The readers end before the closing events, whose handlers may start
  // the next search.
  walk.source.reset();
  if (worker_ != nullptr) {
    worker_->MarkTerminated();
    worker_ = nullptr;
  }
  unwind.ended = true;
  if (!Fire(walk, cancelRequest_ ? onCancel_ : onFinished_, this)) return;
  cancelRequest_ = false;
  Fire(walk, onEnd_, this);
}

void TVYNSearchFileGrep::UseIndexFor(Walk& walk, const std::vector<walk::RootSpec>& roots, const TVYNRefine& refine,
                                     const TVYNSearchTemplate& searchTemplate, IndexNotes& said) {
  // The candidates of the code the checks run as the search starts: the
  // refine component's own Template, while the search's compiles.
  TVYNRefine compiler;
  compiler.SetMatchCase(refine.MatchCase());
  compiler.SetWholeWordsOnly(refine.WholeWordsOnly());
  compiler.SetNearestLength(refine.NearestLength());
  compiler.SetTextEncoding(refine.TextEncoding());
  TSegment code;
  if (compiler.ParseTemplate(searchTemplate) && compiler.ParseTemplate(refine.Template())) {
    code.AddSegment(compiler.TemplateCode());
  }
  std::vector<std::string> dirs;
  for (const walk::RootSpec& root : roots) {
    if (root.onlyName.empty()) dirs.push_back(root.path);
  }
  index::IndexedSearch how;
  how.exact = !indexAsOfUpdate_;
  how.threads = contentThreads_;
  how.onError = [&said](const std::string& dir, const std::string& reason) { said.errors.push_back({dir, reason}); };
  how.onWarning = [&said](const std::string& dir, const std::string& text) { said.notes.push_back({dir, text, true}); };
  how.onNote = [&said](const std::string& dir, const std::string& text) { said.notes.push_back({dir, text, false}); };
  for (const std::string& text : indexRootMap_) {
    index::RootMapping mapping;
    std::string reason;
    if (index::ParseRootMapping(text, mapping, reason)) {
      how.server.roots.push_back(std::move(mapping));
    } else {
      for (const std::string& dir : dirs) said.errors.push_back({dir, reason});
      dirs.clear();
    }
  }
  walk.index = std::make_shared<const index::IndexedListing>(dirs, indexDatabase_, code, how);
  walk.plan.names = [listing = walk.index](const walk::Node& node, int fd, std::vector<io::DirName>& names) {
    return listing->Names(node.path, fd, names);
  };
}

void TVYNSearchFileGrep::ReportError(Walk& walk, const std::string& path, const std::string& message) {
  // A content check lets the application process messages, which may have
  // destroyed the component.
  if (!walk.Alive()) return;
  Fire(walk, onFileError_, this, path, message);
}

void TVYNSearchFileGrep::AddFound(const std::string& path) {
  if (worker_ != nullptr) {
    worker_->SyncAddFound(path);
  } else {
    foundList_.Add(path);
  }
}

// ---------------------------------------------------------------- TVYNSSearchThread

TVYNSSearchThread::TVYNSSearchThread(TVYNSearchFileGrep* grep, bool CreateSuspended)
    : TThread(CreateSuspended), link_(grep->link_) {
  SetFreeOnTerminate(true);
}

TVYNSSearchThread::~TVYNSSearchThread() { link_.reset(); }

void TVYNSSearchThread::Execute() {
  Synchronize([this] { StartGrep(); });
}

void TVYNSSearchThread::StartGrep() {
  TVYNSearchFileGrep* grep = link_->grep;
  if (grep == nullptr) return;  // the component went while this worker waited
  bool recurse = grep->RecurseSubDirs();
  int32_t minSize = grep->MinSize();
  int32_t maxSize = grep->MaxSize();
  TDateTime limits[6];
  for (int which = scdCreateAfter; which <= scdModifiedBefore; ++which) {
    limits[which] = grep->GetCheckDate(static_cast<TVYNQCheckDate>(which));
  }
  uint16_t attr = grep->getAttr();
  TVYNRefine* refine = grep->refine_.get();
  TVYNSearchTemplate searchTemplate = grep->GetTemplate();
  grep->GrepFiles(grep->Dirs(), grep->FileMasks(), recurse, minSize, maxSize, limits[0], limits[1],
                  limits[2], limits[3], limits[4], limits[5], attr, refine, searchTemplate);
}

void TVYNSSearchThread::SyncAddFound(const std::string& path) {
  foundPath_ = path;
  Synchronize([this] { SAddF(); });
}

void TVYNSSearchThread::SAddF() {
  if (TVYNSearchFileGrep* grep = link_->grep) grep->foundList_.Add(foundPath_);
}

}  // namespace vyn
