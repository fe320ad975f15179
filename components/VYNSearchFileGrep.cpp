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

#include <cerrno>

#include "components/GrepAhead.h"
#include "components/GrepContent.h"
#include "components/GrepTree.h"
#include "components/GrepWalk.h"
#include "components/IndexSearch.h"
#include "components/VYNRefineUnit.h"
#include "engine/VYNStrSupp.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "resources/VYNSearchConsts.h"

namespace vyn {

// An indexed search with fewer candidate files than this checks them on
// the walk's thread, even where the walk may read ahead.
constexpr int64_t kFewCandidates = 64;

namespace grep {
// What outlives the component for the searches and the worker that refer
// to it: cleared by the destructor. Main thread only.
struct SearchLink {
  TVYNSearchFileGrep* grep = nullptr;
};
}  // namespace grep

// The values one search was started with, and where it takes its
// directories from. The source goes first: its threads use the rest.
struct TVYNSearchFileGrep::Walk {
  std::shared_ptr<grep::SearchLink> link;
  std::vector<std::string> dirs;
  grep::WalkPlan plan;
  bool interruptChecks = false;
  std::unique_ptr<grep::ContentCheck> content;
  grep::WalkThread thread;
  std::unique_ptr<grep::DirSource> source;
  // The candidates of an indexed search.
  std::shared_ptr<const index::IndexedListing> index;
  // Handlers called and message pumps that ran code so far: code that may
  // have changed files.
  uint64_t handlerRuns = 0;
  bool Alive() const { return link->grep != nullptr; }
};

// A directory on the walk's path.
struct TVYNSearchFileGrep::Frame {
  grep::NodePtr node;
  bool ended = false;       // no further entries or subdirectories
  bool afterChild = false;  // a subdirectory was visited since the last stop test
  bool reported = false;    // its listing error was reported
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
}

// ---------------------------------------------------------------- life

TVYNSearchFileGrep::TVYNSearchFileGrep(TComponent* owner)
    : TVYNSearchBaseDlgComponent(owner), link_(std::make_shared<grep::SearchLink>()) {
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
  walk.dirs = grep::SplitList(dirs);
  grep::WalkPlan& plan = walk.plan;
  plan.masks = grep::SplitList(masks);
  plan.recurse = recurse;
  plan.filters.minSize = minSize;
  plan.filters.maxSize = maxSize;
  // ORDER TVYNQCheckDate
  plan.filters.limits = {createdAfter,  createdBefore,  accessedAfter,
                         accessedBefore, modifiedAfter, modifiedBefore};
  plan.filters.attr = attr;
  plan.filters.withTemplate = !searchTemplate.empty();
  if (minSize64_ != 0) plan.filters.minSize = minSize64_;
  if (maxSize64_ != 0) plan.filters.maxSize = maxSize64_;
  plan.filters.excludeMasks = grep::MaskParts(excludeMasks_);
  plan.filters.excludeDirMasks = grep::MaskParts(excludeDirMasks_);
  plan.filters.maxDepth = maxDepth_;
  plan.filters.followLinks = followLinks_;
  plan.filters.oneFileSystem = oneFileSystem_;
  plan.filters.entryKind = entryKind_;
  plan.filters.skipHidden = skipHidden_;
  plan.filters.useIgnoreFiles = useIgnoreFiles_;
  plan.filters.skipBinary = skipBinary_;
  plan.filters.relative = grep::RelativeLimits(relativeDates_);
  plan.checkDates = checkDates_;
  plan.results = resultValues_;
  plan.stamps = static_cast<bool>(onFoundEntry_);
  walk.interruptChecks = interruptChecks_;
  // Without a refine component to run it, a template matches nothing.
  if (plan.filters.withTemplate && refine != nullptr) {
    walk.content = std::make_unique<grep::ContentCheck>(*refine, searchTemplate);
  }
  walk.thread.content = walk.content.get();
  walk.thread.skipBinary = plan.filters.skipBinary;
  walk.thread.pump = [&walk] {
    if (Application().ProcessMessages()) ++walk.handlerRuns;
  };
  walk.thread.checkTick = [&walk] {
    walk.thread.pump();
    if (walk.interruptChecks && walk.Alive() && walk.link->grep->StopRequested()) throw grep::Abandoned{};
  };
  std::vector<grep::RootSpec> roots;
  for (const std::string& dir : walk.dirs) roots.push_back(grep::RootOf(dir));
  std::vector<std::pair<std::string, std::string>> indexErrors;
  if (useIndex_ && walk.content) UseIndexFor(walk, roots, *refine, searchTemplate, indexErrors);
  // A few candidates are checked sooner here than by threads started for them.
  if (listAhead_ && !(walk.index && walk.index->FileCount() < kFewCandidates)) {
    // Started before the first directory, so that the readers are under way.
    walk.source = grep::MakeAheadSource(plan, roots, contentThreads_, walk.thread);
  } else {
    walk.source = grep::MakePlainSource(plan, walk.thread);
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

  for (const auto& [dir, reason] : indexErrors) {
    ReportError(walk, dir, reason);
    if (!walk.Alive()) return;
  }
  for (size_t i = 0; i < walk.dirs.size(); ++i) {
    if (StopRequested() && worker_ != nullptr) continue;
    if (!WalkTree(walk, walk.source->Root(roots[i], i, walk.handlerRuns))) return;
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

namespace {

// A subdirectory that went between its parent's listing and its own is no
// error, as a file that went is none; a listed directory that is missing is one.
bool Vanished(const grep::Node& node, int error) { return error == ENOENT && node.parent != nullptr; }

}  // namespace

bool TVYNSearchFileGrep::WalkTree(Walk& walk, const grep::NodePtr& root) {
  // Depth first without recursion, so that depth costs memory, not stack.
  std::vector<Frame> frames;
  frames.push_back({root});
  if (!GrepEntries(walk, frames.back())) return false;
  while (!frames.empty()) {
    Frame& frame = frames.back();
    grep::Node& node = *frame.node;
    if (frame.afterChild && !frame.ended && StopRequested()) frame.ended = true;
    int error = 0;
    grep::NodePtr sub;
    try {
      if (!frame.ended) sub = walk.source->NextSubdir(node, walk.handlerRuns, error);
    } catch (const std::exception&) {
      error = ENOMEM;  // the rest of its subdirectories are not walked
      frame.ended = true;
    }
    if (sub == nullptr) {
      if (error != 0 && !frame.reported && !Vanished(node, error)) {
        frame.reported = true;
        ReportError(walk, node.path, grep::DirErrorMessage(error));
        if (!walk.Alive()) return false;
      }
      walk.source->Leave(node);
      frames.pop_back();
      continue;
    }
    frame.afterChild = true;
    if (sub->loopsTo != nullptr) {
      // A link back up the walk's path: walked once, not again.
      ReportError(walk, sub->path, grep::LoopMessage(sub->loopsTo->path));
      if (!walk.Alive()) return false;
      continue;
    }
    frames.push_back({std::move(sub)});
    if (!GrepEntries(walk, frames.back())) return false;
  }
  return true;
}

bool TVYNSearchFileGrep::GrepEntries(Walk& walk, Frame& frame) {
  grep::Node& node = *frame.node;
  walk.thread.pump();
  if (!walk.Alive()) return false;
  if (!Fire(walk, onDirChange_, this, node.path)) return false;
  const grep::Listing* listing = &walk.source->Enter(node, walk.handlerRuns);
  for (const grep::IgnoreFileError& failure : std::vector<grep::IgnoreFileError>(listing->ignoreErrors)) {
    ReportError(walk, failure.path, failure.reason);
    if (!walk.Alive()) return false;
  }
  for (const std::string& mask : walk.plan.masks) {
    // An empty mask enumerates nothing, and reads nothing.
    if (mask.empty()) continue;
    listing = &walk.source->Rescan(node, walk.handlerRuns);
    for (size_t i = 0; i < listing->entries.size(); ++i) {
      if (!MatchesMask(listing->entries[i].entry.Name, mask)) continue;
      if (StopRequested()) {
        frame.ended = true;
        return true;
      }
      if (!VisitEntry(walk, node, i)) return false;
    }
    if (listing->error != 0 && !frame.reported && !Vanished(node, listing->error)) {
      frame.reported = true;
      ReportError(walk, node.path, grep::DirErrorMessage(listing->error));
      if (!walk.Alive()) return false;
    }
  }
  if (StopRequested() || !walk.plan.recurse) frame.ended = true;
  return true;
}

bool TVYNSearchFileGrep::VisitEntry(Walk& walk, grep::Node& node, size_t index) {
  const grep::Filters& filters = walk.plan.filters;
  // What the filters and the record ask now: handlers may change CheckDates
  // and ResultValues during the search.
  const TVYNQCheckDates checkDates = checkDates_;
  grep::VisitNeeds needs;
  needs.status = grep::FiltersNeedStatus(filters, checkDates) || grep::ResultsNeedStatus(resultValues_);
  needs.kind = grep::FiltersNeedKind(filters);
  needs.stamp = walk.plan.stamps;
  TFileEntry entry;
  try {
    if (!walk.source->Visit(node, index, needs, walk.handlerRuns, entry)) return true;  // gone
  } catch (const std::exception& failure) {
    // A failure on one entry is that entry's error.
    ReportError(walk, node.path + node.listing->entries[index].entry.Name, grep::FailureReason(failure));
    return walk.Alive();
  }
  if (!Fire(walk, onFileChange_, this, entry.Name)) return false;
  const uint8_t listedType = node.listing->entries[index].type;
  if (entry.StatError != 0 && (needs.status || (needs.kind && (listedType == DT_LNK || listedType == DT_UNKNOWN)))) {
    // Listed but not examined: what the filters ask of it is unknown.
    ReportError(walk, node.path + entry.Name, FindErrorMessage(entry.StatError));
    return walk.Alive();
  }
  grep::LocalTimes times(entry);
  bool hit = grep::PassesFilters(entry, filters, checkDates_, times) &&
             !grep::Ignored(node, entry.Name, (entry.Attr & kAttrDirectory) != 0 && !entry.IsLink);
  if (hit && (filters.withTemplate || (filters.skipBinary && S_ISREG(entry.Mode)))) {
    hit = FileMatches(walk, node, index, entry);
  }
  if (!walk.Alive()) return false;
  if (!hit) return true;
  if (!Fire(walk, onFoundEntry_, node.path, entry)) return false;
  if (onFound_) {
    TVYNQFileRecord record;
    const TVYNQResults results = resultValues_;
    if (results.Contains(srsDir)) record.Dir = node.path;
    if (results.Contains(srsFilename)) record.Filename = entry.Name;
    if (results.Contains(srsSize)) record.Size = entry.Size;
    if (results.Contains(srsCreateDate)) {
      record.CreateDate = grep::FileTimeToRecordDate(times.Get(0));
      record.CreateTime = entry.CreationTime;
    }
    if (results.Contains(srsLastAccessDate)) {
      record.LastAccessDate = grep::FileTimeToRecordDate(times.Get(1));
      record.LastAccessTime = entry.LastAccessTime;
    }
    if (results.Contains(srsLastModifiedDate)) {
      record.LastModifiedDate = grep::FileTimeToRecordDate(times.Get(2));
      record.LastModifiedTime = entry.LastWriteTime;
    }
    if (results.Contains(srsAttr)) {
      record.Attr = grep::RecordAttributes(entry.Attr);
      record.AttrLetters = grep::AttrLetters(entry.Attr);
    }
    if (!Fire(walk, onFound_, this, &record)) return false;
  }
  if (internalFoundList_) AddFound(node.path + entry.Name);
  return true;
}

bool TVYNSearchFileGrep::FileMatches(Walk& walk, grep::Node& node, size_t index, const TFileEntry& entry) {
  // Without a refine component to run it, a template matches nothing.
  if (walk.plan.filters.withTemplate && !walk.content) return false;
  // FIFOs, sockets and devices are never opened; directories never get here.
  if (entry.Mode != 0 && !S_ISREG(entry.Mode)) return false;
  std::string error;
  grep::Answer answer;
  try {
    answer = walk.source->Check(node, index, entry, walk.handlerRuns, error);
  } catch (const std::exception& failure) {
    answer = grep::Answer::kFailed;
    error = grep::FailureReason(failure);
  }
  // A check lets the application process messages, which may have
  // destroyed the component.
  if (answer == grep::Answer::kFailed) ReportError(walk, node.path + entry.Name, error);
  return answer == grep::Answer::kMatch;
}

void TVYNSearchFileGrep::UseIndexFor(Walk& walk, const std::vector<grep::RootSpec>& roots, const TVYNRefine& refine,
                                     const TVYNSearchTemplate& searchTemplate,
                                     std::vector<std::pair<std::string, std::string>>& errors) {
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
  for (const grep::RootSpec& root : roots) {
    if (root.onlyName.empty()) dirs.push_back(root.path);
  }
  walk.index = std::make_shared<const index::IndexedListing>(
      dirs, indexDatabase_, code,
      [&errors](const std::string& dir, const std::string& reason) { errors.push_back({dir, reason}); });
  walk.plan.names = [listing = walk.index](const grep::Node& node, int fd, std::vector<TDirName>& names) {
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
