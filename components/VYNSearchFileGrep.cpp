// TVYNSearchFileGrep: the walk, its events and the found list; and the
// worker TVYNSSearchThread that defers a search to the main thread.
//
// Every event may run code that destroys the component, starts another
// search or changes settings. So handlers are called through copies, the
// walk checks after each call whether the component still exists (and,
// when it does not, unwinds without touching it), and the values a search
// was started with live in the walk, not in the component.
#include "components/VYNSearchFileGrep.h"

#include "components/GrepContent.h"
#include "components/GrepWalk.h"
#include "components/VYNRefineUnit.h"
#include "engine/VYNStrSupp.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "resources/VYNSearchConsts.h"

namespace vyn {

namespace grep {
// What outlives the component for the searches and the worker that refer
// to it: cleared by the destructor. Main thread only.
struct SearchLink {
  TVYNSearchFileGrep* grep = nullptr;
};
}  // namespace grep

// The values one search was started with.
struct TVYNSearchFileGrep::Walk {
  std::shared_ptr<grep::SearchLink> link;
  std::vector<std::string> dirs;
  std::vector<std::string> masks;
  bool recurse = true;
  grep::Filters filters;
  grep::WalkPath path;
  std::unique_ptr<grep::ContentCheck> content;
  // Handlers called and message pumps run so far: code that may have
  // changed files.
  uint64_t handlerRuns = 0;
  bool Alive() const { return link->grep != nullptr; }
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
  p.String("FileMasks", &Self::fileMasks_, &Self::fileMasks_);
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
  walk.masks = grep::SplitList(masks);
  walk.recurse = recurse;
  walk.filters.minSize = minSize;
  walk.filters.maxSize = maxSize;
  // ORDER TVYNQCheckDate
  walk.filters.limits = {createdAfter,  createdBefore,  accessedAfter,
                         accessedBefore, modifiedAfter, modifiedBefore};
  walk.filters.attr = attr;
  walk.filters.withTemplate = !searchTemplate.empty();
  // Without a refine component to run it, a template matches nothing.
  if (walk.filters.withTemplate && refine != nullptr) {
    // Started before the first directory, so that the checks ahead (and
    // the listings ahead) are under way when the walk needs them.
    grep::WalkPlan plan;
    plan.dirs = walk.dirs;
    plan.masks = walk.masks;
    plan.recurse = walk.recurse;
    plan.filters = walk.filters;
    plan.checkDates = checkDates_;
    walk.content = std::make_unique<grep::ContentCheck>(*refine, searchTemplate, std::move(plan),
                                                        contentThreads_, listAhead_);
  }

  // A handler that raises leaves the search here; the component still
  // returns to its idle state, without closing events.
  struct Unwind {
    Walk& walk;
    bool ended = false;
    ~Unwind() {
      walk.content.reset();
      TVYNSearchFileGrep* grep = walk.link->grep;
      if (ended || grep == nullptr) return;
      if (grep->worker_ != nullptr) grep->worker_->MarkTerminated();
      grep->worker_ = nullptr;
      grep->cancelRequest_ = false;
    }
  } unwind{walk};

  for (const std::string& dir : walk.dirs) {
    if (StopRequested() && worker_ != nullptr) continue;
    std::string path = VYNQSlashAdd(dir);
    dev_t device = 0;
    ino_t inode = 0;
    bool known = grep::WalkPath::Identify(path, device, inode);
    if (known) walk.path.Push(device, inode, path);
    GrepDir(walk, path);
    if (!walk.Alive()) return;
    if (known) walk.path.Pop();
  }
  // The checks ahead end before the closing events, whose handlers may
  // start the next search.
  walk.content.reset();
  if (worker_ != nullptr) {
    worker_->MarkTerminated();
    worker_ = nullptr;
  }
  unwind.ended = true;
  if (!Fire(walk, cancelRequest_ ? onCancel_ : onFinished_, this)) return;
  cancelRequest_ = false;
  Fire(walk, onEnd_, this);
}

void TVYNSearchFileGrep::GrepDir(Walk& walk, const std::string& rawPath) {
  const std::string dir = VYNQSlashAdd(rawPath);
  ++walk.handlerRuns;
  Application().ProcessMessages();
  if (!walk.Alive()) return;
  if (!Fire(walk, onDirChange_, this, dir)) return;
  // One report per directory, however many of its scans fail.
  bool reported = false;
  auto failed = [&](int answer) {
    if (answer == kNoMoreFiles || reported) return true;
    reported = true;
    ReportError(walk, dir, FindErrorMessage(answer));
    return walk.Alive();
  };

  // A scan with a mask that takes every name lists the subdirectories as
  // well; when nothing ran between it and the subdirectory scan that could
  // have changed the directory, that list is what the scan would give.
  std::vector<grep::SubdirScan::Subdir> listed;
  bool haveListed = false;
  uint64_t runsAtListing = 0;
  // The directory as read ahead of the walk, when it was.
  std::shared_ptr<const grep::Listing> listing = walk.content ? walk.content->TakeListing(dir) : nullptr;
  for (size_t m = 0; m < walk.masks.size(); ++m) {
    const std::string& mask = walk.masks[m];
    const bool collect = !listing && walk.recurse && !haveListed && grep::MatchesEveryName(mask);
    const uint64_t runsBefore = walk.handlerRuns;
    TSearchRec rec;
    size_t index = 0;
    int answer = kNoMoreFiles;
    // The entries of this mask, from the listing or from the enumeration.
    auto next = [&]() -> const TFileEntry* {
      if (listing) {
        const std::vector<TFileEntry>& entries = listing->entries[m];
        if (index < entries.size()) return &entries[index++];
        answer = listing->answers[m];
        return nullptr;
      }
      answer = index++ == 0 ? FindFirst(dir + mask, grep::kEntryScanAttr, rec) : FindNext(rec);
      return answer == 0 ? &rec : nullptr;
    };
    for (const TFileEntry* found; (found = next()) != nullptr;) {
      const TFileEntry& entry = *found;
      if (StopRequested()) return;
      if (collect && (entry.Attr & kAttrDirectory) != 0 && entry.Name != "." && entry.Name != "..") {
        const bool known = entry.StatError == 0 && entry.Inode != 0;
        listed.push_back({entry.Name, known, known ? entry.Device : 0, known ? entry.Inode : 0});
      }
      TVYNQFileRecord record;
      if (!Fire(walk, onFileChange_, this, entry.Name)) return;
      grep::LocalTimes times(entry);
      if (grep::PassesFilters(entry, walk.filters, checkDates_, times) &&
          (!walk.filters.withTemplate || FileMatches(walk, dir + entry.Name, entry))) {
        if (!walk.Alive()) return;
        const TVYNQResults results = resultValues_;
        if (results.Contains(srsDir)) record.Dir = dir;
        if (results.Contains(srsFilename)) record.Filename = entry.Name;
        if (results.Contains(srsSize)) record.Size = entry.Size;
        if (results.Contains(srsCreateDate)) record.CreateDate = grep::FileTimeToRecordDate(times.Get(0));
        if (results.Contains(srsLastAccessDate)) {
          record.LastAccessDate = grep::FileTimeToRecordDate(times.Get(1));
        }
        if (results.Contains(srsLastModifiedDate)) {
          record.LastModifiedDate = grep::FileTimeToRecordDate(times.Get(2));
        }
        if (results.Contains(srsAttr)) {
          record.Attr = grep::RecordAttributes(entry.Attr);
          record.AttrLetters = grep::AttrLetters(entry.Attr);
        }
        if (!Fire(walk, onFound_, this, &record)) return;
        if (internalFoundList_) AddFound(dir + entry.Name);
      }
      if (!walk.Alive()) return;
    }
    if (collect && answer == kNoMoreFiles) {
      haveListed = true;
      runsAtListing = runsBefore;
    }
    if (!failed(answer)) return;
  }

  if (StopRequested() || !walk.recurse) return;
  // False once the walk must end.
  auto visit = [&](const grep::SubdirScan::Subdir& subdir) {
    const std::string sub = dir + subdir.name;
    if (const std::string* ancestor =
            subdir.known ? walk.path.Find(subdir.device, subdir.inode) : nullptr) {
      // A link back up the walk's path: walked once, not again.
      ReportError(walk, VYNQSlashAdd(sub), grep::LoopMessage(*ancestor));
      if (!walk.Alive()) return false;
    } else {
      if (subdir.known) walk.path.Push(subdir.device, subdir.inode, VYNQSlashAdd(sub));
      GrepDir(walk, sub);
      if (!walk.Alive()) return false;
      if (subdir.known) walk.path.Pop();
    }
    return !StopRequested();
  };
  if (listing) {
    for (const grep::SubdirScan::Subdir& subdir : listing->subdirs) {
      if (!visit(subdir)) return;
    }
    failed(listing->subdirError != 0 ? listing->subdirError : kNoMoreFiles);
    return;
  }
  if (haveListed && walk.handlerRuns == runsAtListing) {
    for (const grep::SubdirScan::Subdir& subdir : listed) {
      if (!visit(subdir)) return;
    }
    return;
  }
  grep::SubdirScan scan(dir);
  grep::SubdirScan::Subdir subdir;
  while (scan.Next(subdir)) {
    if (!visit(subdir)) return;
  }
  failed(scan.Error() != 0 ? scan.Error() : kNoMoreFiles);
}

bool TVYNSearchFileGrep::FileMatches(Walk& walk, const std::string& path, const TFileEntry& entry) {
  if (!walk.content) return false;
  std::string error;
  bool match = walk.content->Matches(path, entry, walk.handlerRuns, error);
  if (!error.empty()) ReportError(walk, path, error);
  return match;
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
