// The work ahead of the walk.
//
// Reading ahead must not change what the search sees. The search's walk
// stays the authority on which entries exist and what they look like; an
// answer computed ahead is used only when the file is still the one that
// was read (device, inode, size, write and creation time agree with the
// walk's entry). Without listings ahead, a walk of its own (the scout)
// finds the files in the search's order and watches each directory before
// reading anything in it, so that a change of a file is noticed even when
// it keeps the file's size and times (a handler rewriting a file before the
// walk reaches it, say); such an answer is not used. A file is read ahead
// only where the read cannot change its access time, which the walk reports
// and filters on: on a noatime mount, or where relatime will not update
// it. Everything else is read when the walk reaches it.
//
// With listings ahead, which the caller allows only when nothing during the
// search touches the tree, directories are read by the same threads, many
// at once, each as soon as its parent's listing is known; the content
// checks of a listed directory go to the threads at once. Directories and
// checks are taken in the walk's order (a depth-first key), so that what
// the walk needs next is done first.
#include "components/GrepAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/VYNStrSupp.h"
#include "platform/Application.h"
#include "platform/Streams.h"

namespace vyn::grep {
namespace {

// The scout stays at most this many files in front of the walk, plus
// kWindowPerChecker for each checking thread.
constexpr uint64_t kWindowBase = 256;
constexpr uint64_t kWindowPerChecker = 64;
// The scout hands its files over in groups of at most this many, and a
// checking thread takes this many at a time.
constexpr size_t kEmitBatch = 32;
constexpr size_t kTakeBatch = 4;
// Directories listed ahead and not yet reached by the walk, at most, and
// entries in them; a directory with more entries is not listed ahead.
constexpr size_t kMaxListingsAhead = 1024;
constexpr size_t kMaxEntriesAhead = size_t{1} << 18;
constexpr size_t kMaxListedEntries = size_t{1} << 16;
// Files up to this size are read into a buffer, larger ones mapped.
constexpr int64_t kReadIntoBuffer = 256 << 10;
// How long the walk waits for a result before it lets the application
// process its messages again.
constexpr std::chrono::milliseconds kWaitSlice{50};
// relatime updates an access time older than a day; a file whose access
// time is within this margin of that age is not read ahead.
constexpr int64_t kRelatimeAge = 24 * 60 * 60;
constexpr int64_t kRelatimeMargin = 60;
// What makes an answer computed ahead stale.
constexpr uint32_t kWatchEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;
// Mount flags not known for a job: the checking thread asks for them.
constexpr int64_t kFlagsUnknown = -1;

std::atomic<uint64_t> gAnswersTakenAhead{0};

// Raised by a checking thread's pump to abandon a check when the search ends.
struct Abandoned {};

// A place in the walk's order: the indexes of the listed directory and of
// each subdirectory down to this one; a shorter key that is a prefix of a
// longer one comes first, as a directory's files come before its
// subdirectories.
using OrderKey = std::vector<uint32_t>;

// Which file an entry or an open file is, as far as a reader can tell.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  TFileTime write;
  TFileTime creation;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const TFileEntry& entry) {
  return {entry.Device, entry.Inode, entry.Size, entry.LastWriteTime, entry.CreationTime};
}

// The identity of an open file, computed as the directory enumeration
// computes an entry's (a birth time of 0 counts as none).
FileId IdOfOpenFile(const struct statx& sx) {
  FileId id;
  id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.inode = static_cast<ino_t>(sx.stx_ino);
  id.size = static_cast<int64_t>(sx.stx_size);
  id.write = FileTimeFromStatx(sx.stx_mtime);
  bool hasBirth = (sx.stx_mask & STATX_BTIME) != 0 &&
                  (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
  id.creation = FileTimeFromStatx(hasBirth ? sx.stx_btime : sx.stx_ctime);
  return id;
}

bool Later(const statx_timestamp& a, const statx_timestamp& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether reading a file with these times on a mount with these flags
// leaves its access time as it is.
bool ReadKeepsAccessTime(const struct statx& sx, unsigned long mountFlags) {
  if ((mountFlags & ST_NOATIME) != 0) return true;
  if ((mountFlags & ST_RELATIME) == 0) return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Later(sx.stx_atime, sx.stx_mtime) && Later(sx.stx_atime, sx.stx_ctime) &&
         now.tv_sec - sx.stx_atime.tv_sec < kRelatimeAge - kRelatimeMargin;
}

// A file's bytes, read once: small files into a buffer, large ones mapped.
class FileReader {
 public:
  ~FileReader() { Release(); }
  // False when the file cannot be read.
  bool Read(int fd, int64_t size, const uint8_t*& data, int64_t& length) {
    Release();
    if (size > kReadIntoBuffer) {
      // Through MapFile, so that a file cut short meanwhile reads as zeros.
      if (const uint8_t* map = MapFile(fd, size)) {
        ::madvise(const_cast<uint8_t*>(map), static_cast<size_t>(size), MADV_SEQUENTIAL);
        map_ = map;
        mapSize_ = size;
        data = map;
        length = size;
        return true;
      }
    }
    buffer_.resize(static_cast<size_t>(size));
    int64_t got = 0;
    while (got < size) {
      ssize_t n = ::pread(fd, buffer_.data() + got, static_cast<size_t>(size - got), got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;  // it shrank: what is left
      got += n;
    }
    data = buffer_.data();
    length = got;
    return true;
  }
  void Release() {
    UnmapFile(map_, mapSize_);
    map_ = nullptr;
    if (buffer_.capacity() > static_cast<size_t>(kReadIntoBuffer)) std::vector<uint8_t>().swap(buffer_);
  }

 private:
  std::vector<uint8_t> buffer_;
  const uint8_t* map_ = nullptr;
  int64_t mapSize_ = 0;
};

// True when an entry's size, attributes or dates can fail a filter, so
// that the scout must query candidates before it hands them over.
bool FiltersNeedStatus(const WalkPlan& plan) {
  const Filters& filters = plan.filters;
  if (filters.minSize > 0 || filters.maxSize != 0) return true;
  if ((filters.attr & kAttrAnyFile) != kAttrAnyFile) return true;
  for (int which = scdCreateAfter; which <= scdModifiedBefore; ++which) {
    if (plan.checkDates.Contains(static_cast<TVYNQCheckDate>(which)) && filters.limits[which] > 0) return true;
  }
  return false;
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

uint64_t AnswersTakenAhead() { return gAnswersTakenAhead.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- state

struct Ahead::State {
  // One file to check.
  struct Job {
    enum Phase : int { kQueued, kRunning, kDone, kGivenUp };
    std::shared_ptr<const OrderKey> order;  // of its directory (listings), or empty
    uint64_t seq = 0;                       // its place after the order key
    std::string path;
    int watch = -1;  // the scout's watch of its directory
    std::string name;
    int64_t mountFlags = kFlagsUnknown;
    std::atomic<int> phase{kQueued};
    // Written by the checking thread while running, read after kDone.
    bool usable = false;
    bool match = false;
    FileId seen;
    CheckKey key;
  };
  using JobPtr = std::shared_ptr<Job>;

  // One directory to list ahead.
  struct Slot {
    enum Phase : int { kQueued, kRunning, kDone };
    std::string dir;
    std::shared_ptr<const OrderKey> order;
    std::atomic<int> phase{kQueued};
    Listing listing;
    bool overflow = false;  // too many entries: not listed
    // The candidates' jobs, in the shape of listing.entries (null where none).
    std::vector<std::vector<JobPtr>> jobs;
    // The directories from this one up, so that listings asked for its
    // subdirectories end at links back up.
    std::vector<std::pair<dev_t, ino_t>> ancestors;
  };
  using SlotPtr = std::shared_ptr<Slot>;

  // Earlier in the walk's order first (a min-heap with std::push_heap).
  static bool Before(const OrderKey& a, const OrderKey& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
  struct LaterJob {
    bool operator()(const JobPtr& a, const JobPtr& b) const {
      if (*a->order != *b->order) return Before(*b->order, *a->order);
      return a->seq > b->seq;
    }
  };
  struct LaterSlot {
    bool operator()(const SlotPtr& a, const SlotPtr& b) const { return Before(*b->order, *a->order); }
  };

  State(WalkPlan walkPlan, bool ahead) : plan(std::move(walkPlan)), needStatus(FiltersNeedStatus(plan)), listAhead(ahead) {}

  const WalkPlan plan;
  const bool needStatus;
  const bool listAhead;
  bool enabled = false;
  std::atomic<bool> stop{false};

  // The walk's lock: jobs by sequence and path (scout), listings by path,
  // the windows, the notifications.
  std::mutex mutex;
  std::condition_variable done;    // the walk waits for an answer
  std::condition_variable room;    // the scout waits for room in its window
  std::condition_variable listed;  // the walk and the scout wait for a listing
  std::atomic<Job*> walkWaiting{nullptr};
  bool scoutWaiting = false;
  std::deque<JobPtr> jobs;  // the scout's jobs the walk has not passed, in order
  std::unordered_multimap<std::string, JobPtr> byPath;
  uint64_t nextSeq = 0;
  uint64_t cursor = 0;  // the first sequence number the walk has not passed
  uint64_t window = 0;
  std::unordered_map<std::string, SlotPtr> listings;  // asked for, not yet taken
  size_t entriesAhead = 0;
  SlotPtr current;  // the listing the walk took last
  int notify = -1;
  bool allStale = false;
  std::unordered_set<int> staleWatches;
  std::unordered_set<std::string> staleNames;

  // The checking threads' lock: what waits to be started, what to run.
  std::mutex queueMutex;
  std::condition_variable work;
  std::vector<SlotPtr> listQueue;  // a heap by LaterSlot
  std::vector<JobPtr> jobQueue;    // a heap by LaterJob
  int idle = 0;
  std::shared_ptr<const scan::ContentProgram> program;
  CheckKey key;

  std::thread scout;
  std::vector<std::thread> checkers;

  // ---- results for the walk

  // Waits, with the lock held, until ready(); lets the application process
  // its messages every kWaitSlice. Returns whether the pump ran.
  template <typename Ready>
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, Ready ready) {
    bool pumped = false;
    while (!ready()) {
      if (!signal.wait_for(lock, kWaitSlice, ready)) {
        lock.unlock();
        Application().ProcessMessages();
        pumped = true;
        lock.lock();
      }
    }
    return pumped;
  }

  Outcome TakeJob(const JobPtr& job, const TFileEntry& entry, const CheckKey& checkKey, bool handlersRan,
                  std::unique_lock<std::mutex>& lock) {
    // A job that no thread started is given up: the walk, being faster,
    // checks the file itself.
    int phase = Job::kQueued;
    if (job->phase.compare_exchange_strong(phase, Job::kGivenUp) || phase == Job::kGivenUp) {
      return Outcome::kUnknown;
    }
    if (phase == Job::kRunning) {
      walkWaiting.store(job.get());
      handlersRan = WaitFor(lock, done, [&job] { return job->phase.load() == Job::kDone; }) || handlersRan;
      walkWaiting.store(nullptr);
    }
    if (handlersRan && notify >= 0) Drain();
    if (!job->usable || job->key != checkKey || entry.StatError != 0 || job->seen != IdOf(entry) ||
        Stale(*job)) {
      return Outcome::kUnknown;
    }
    gAnswersTakenAhead.fetch_add(1, std::memory_order_relaxed);
    return job->match ? Outcome::kMatch : Outcome::kNoMatch;
  }

  // The scout's job for path that the walk reaches; the ones before it are
  // given up. Null when the scout has none.
  JobPtr TakeScoutJob(const std::string& path) {
    auto range = byPath.equal_range(path);
    JobPtr job;
    for (auto it = range.first; it != range.second; ++it) {
      if (!job || it->second->seq < job->seq) job = it->second;
    }
    if (!job) return nullptr;
    while (jobs.front() != job) Forget(jobs.front());
    Forget(job);
    cursor = job->seq + 1;
    if (scoutWaiting) room.notify_one();
    return job;
  }

  // Removes job, the first of jobs, from the lists, giving it up when no
  // thread started it. Takes a copy: job may be the element it removes.
  void Forget(JobPtr job) {
    jobs.pop_front();
    auto range = byPath.equal_range(job->path);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == job) {
        byPath.erase(it);
        break;
      }
    }
    int phase = Job::kQueued;
    job->phase.compare_exchange_strong(phase, Job::kGivenUp);
  }

  // The job of the entry of the current listing, when it has one.
  JobPtr ListedJob(const TFileEntry& entry) const {
    if (!current) return nullptr;
    const std::vector<std::vector<TFileEntry>>& entries = current->listing.entries;
    for (size_t m = 0; m < entries.size(); ++m) {
      if (entries[m].empty()) continue;
      const TFileEntry* first = entries[m].data();
      const std::less<const TFileEntry*> before;
      if (!before(&entry, first) && before(&entry, first + entries[m].size())) {
        return current->jobs[m][static_cast<size_t>(&entry - first)];
      }
    }
    return nullptr;
  }

  // ---- notifications (without listings ahead)

  void Drain() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t n = ::read(notify, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          allStale = true;
        } else if (event->len > 0) {
          staleNames.insert(NameKey(event->wd, event->name));
        } else {
          staleWatches.insert(event->wd);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  bool Stale(const Job& job) const {
    if (notify < 0) return false;
    return allStale || staleWatches.count(job.watch) != 0 ||
           staleNames.count(NameKey(job.watch, job.name.c_str())) != 0;
  }

  static std::string NameKey(int watch, const char* name) { return std::to_string(watch) + '/' + name; }

  // ---- handing work to the checking threads

  JobPtr NewJob(const std::string& dir, const std::string& name, int watch, int64_t mountFlags) {
    auto job = std::make_shared<Job>();
    job->path = dir + name;
    job->watch = watch;
    job->name = name;
    job->mountFlags = mountFlags;
    return job;
  }

  // Queues jobs for the checking threads, waking as many as they keep busy.
  void Queue(std::vector<JobPtr>& batch) {
    if (batch.empty()) return;
    std::lock_guard lock(queueMutex);
    const size_t wake = std::min<size_t>(static_cast<size_t>(idle), (batch.size() + kTakeBatch - 1) / kTakeBatch);
    for (JobPtr& job : batch) {
      jobQueue.push_back(std::move(job));
      std::push_heap(jobQueue.begin(), jobQueue.end(), LaterJob());
    }
    batch.clear();
    for (size_t i = 0; i < wake; ++i) work.notify_one();
  }

  // ---- the scout (without listings ahead)

  void Scout() {
    try {
      for (const std::string& dir : plan.dirs) {
        WalkPath walkPath;
        std::string path = VYNQSlashAdd(dir);
        dev_t device = 0;
        ino_t inode = 0;
        bool known = WalkPath::Identify(path, device, inode);
        if (known) walkPath.Push(device, inode, path);
        if (!ScoutDir(path, walkPath)) return;
        if (known) walkPath.Pop();
      }
    } catch (...) {
      // Only a help: the walk checks whatever was not done ahead.
    }
  }

  // False once the search ended.
  bool ScoutDir(const std::string& dir, WalkPath& walkPath) {
    if (stop.load(std::memory_order_relaxed)) return false;
    // Watched before anything in it is read, so that every later change shows.
    const int watch = inotify_add_watch(notify, dir.c_str(), kWatchEvents);
    // One listing serves every mask and the subdirectories.
    struct Entry {
      std::string name;
      mode_t kind = 0;  // S_IFREG, S_IFDIR or 0
      dev_t device = 0;
      ino_t inode = 0;
      bool link = false;
    };
    std::vector<Entry> entries;
    if (DIR* handle = opendir(dir.c_str())) {
      for (const dirent* item; (item = readdir(handle)) != nullptr;) {
        const std::string name = item->d_name;
        if (IsDotName(name)) continue;
        Entry entry{name, 0, 0, 0, false};
        const unsigned char type = item->d_type;
        if (type == DT_REG) {
          entry.kind = S_IFREG;
        } else if (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) {
          struct stat info {};
          if (fstatat(dirfd(handle), item->d_name, &info, 0) == 0) {
            entry.kind = S_ISREG(info.st_mode) ? S_IFREG : S_ISDIR(info.st_mode) ? S_IFDIR : 0;
            entry.device = info.st_dev;
            entry.inode = info.st_ino;
          }
          entry.link = type != DT_DIR;
        }
        if (entry.kind != 0) entries.push_back(std::move(entry));
      }
      closedir(handle);
    }
    if (watch >= 0) {
      struct statvfs mount {};
      const int64_t flags = ::statvfs(dir.c_str(), &mount) == 0 ? static_cast<int64_t>(mount.f_flag) : kFlagsUnknown;
      std::vector<JobPtr> batch;
      for (const std::string& mask : plan.masks) {
        if (needStatus) {
          // The filters need each candidate's status: the enumeration gives it.
          TSearchRec rec;
          for (int answer = FindFirst(dir + mask, kEntryScanAttr, rec); answer == 0; answer = FindNext(rec)) {
            if (!S_ISREG(rec.Mode) || rec.StatError != 0) continue;
            LocalTimes times(rec);
            if (!PassesFilters(rec, plan.filters, plan.checkDates, times)) continue;
            batch.push_back(NewJob(dir, rec.Name, watch, kFlagsUnknown));
            if (batch.size() >= kEmitBatch && !Emit(batch)) return false;
          }
          continue;
        }
        if (mask.empty()) continue;
        for (const Entry& entry : entries) {
          if (entry.kind != S_IFREG || !MatchesMask(entry.name, mask)) continue;
          // A link may lead to another mount.
          batch.push_back(NewJob(dir, entry.name, watch, entry.link ? kFlagsUnknown : flags));
          if (batch.size() >= kEmitBatch && !Emit(batch)) return false;
        }
      }
      if (!Emit(batch)) return false;
    }
    if (!plan.recurse) return true;
    for (const Entry& entry : entries) {
      if (entry.kind != S_IFDIR || walkPath.Find(entry.device, entry.inode) != nullptr) continue;
      std::string sub = VYNQSlashAdd(dir + entry.name);
      walkPath.Push(entry.device, entry.inode, sub);
      if (!ScoutDir(sub, walkPath)) return false;
      walkPath.Pop();
    }
    return true;
  }

  // Hands the scout's batch over once the window has room; false once the
  // search ended.
  bool Emit(std::vector<JobPtr>& batch) {
    if (batch.empty()) return !stop;
    static const auto kNoOrder = std::make_shared<const OrderKey>();
    {
      std::unique_lock lock(mutex);
      scoutWaiting = true;
      room.wait(lock, [this] { return stop.load() || nextSeq - cursor < window; });
      scoutWaiting = false;
      if (stop) return false;
      for (JobPtr& job : batch) {
        job->order = kNoOrder;
        job->seq = nextSeq++;
        jobs.push_back(job);
        byPath.emplace(job->path, job);
      }
    }
    Queue(batch);
    return true;
  }

  // ---- listings ahead

  // Asks for the listing of dir at order in the walk, unless there is no
  // room; the caller holds the lock. Returns the slot, or null.
  SlotPtr Request(const std::string& dir, std::shared_ptr<const OrderKey> order,
                  std::vector<std::pair<dev_t, ino_t>> ancestors) {
    if (auto found = listings.find(dir); found != listings.end()) return found->second;
    if (listings.size() >= kMaxListingsAhead || entriesAhead >= kMaxEntriesAhead) return nullptr;
    auto slot = std::make_shared<Slot>();
    slot->dir = dir;
    slot->order = std::move(order);
    slot->ancestors = std::move(ancestors);
    listings.emplace(dir, slot);
    std::lock_guard queueLock(queueMutex);
    listQueue.push_back(slot);
    std::push_heap(listQueue.begin(), listQueue.end(), LaterSlot());
    if (idle > 0) work.notify_one();
    return slot;
  }

  // Asks for the listings of a listed directory's subdirectories.
  void RequestSubdirs(const Slot& slot) {
    if (!plan.recurse || slot.overflow) return;
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < slot.listing.subdirs.size(); ++i) {
      const SubdirScan::Subdir& subdir = slot.listing.subdirs[i];
      std::vector<std::pair<dev_t, ino_t>> ancestors = slot.ancestors;
      if (subdir.known) {
        auto id = std::make_pair(subdir.device, subdir.inode);
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
        ancestors.push_back(id);
      }
      auto order = std::make_shared<OrderKey>(*slot.order);
      order->push_back(static_cast<uint32_t>(i));
      if (!Request(VYNQSlashAdd(slot.dir + subdir.name), std::move(order), std::move(ancestors))) return;
    }
  }

  // Reads a directory as the walk reads it, and queues the checks of its
  // candidates.
  void List(Slot& slot) {
    Listing& listing = slot.listing;
    size_t total = 0;
    int everyName = -1;  // a mask whose scan also lists the subdirectories
    for (size_t m = 0; m < plan.masks.size(); ++m) {
      listing.entries.emplace_back();
      TSearchRec rec;
      int answer = FindFirst(slot.dir + plan.masks[m], kEntryScanAttr, rec);
      for (; answer == 0; answer = FindNext(rec)) {
        if (++total > kMaxListedEntries) {
          slot.overflow = true;
          listing = Listing();
          return;
        }
        listing.entries.back().push_back(static_cast<const TFileEntry&>(rec));
      }
      listing.answers.push_back(answer);
      if (everyName < 0 && answer == kNoMoreFiles && MatchesEveryName(plan.masks[m])) {
        everyName = static_cast<int>(m);
      }
    }
    if (plan.recurse) {
      if (everyName >= 0) {
        for (const TFileEntry& entry : listing.entries[static_cast<size_t>(everyName)]) {
          if ((entry.Attr & kAttrDirectory) == 0 || IsDotName(entry.Name)) continue;
          const bool known = entry.StatError == 0 && entry.Inode != 0;
          listing.subdirs.push_back({entry.Name, known, known ? entry.Device : 0, known ? entry.Inode : 0});
        }
      } else {
        SubdirScan scan(slot.dir);
        SubdirScan::Subdir subdir;
        while (scan.Next(subdir)) listing.subdirs.push_back(subdir);
        listing.subdirError = scan.Error();
      }
    }
    // The checks, with the filters as the search began.
    struct statvfs mount {};
    const int64_t flags = ::statvfs(slot.dir.c_str(), &mount) == 0 ? static_cast<int64_t>(mount.f_flag) : kFlagsUnknown;
    std::vector<JobPtr> batch;
    uint64_t seq = 0;
    slot.jobs.resize(listing.entries.size());
    for (size_t m = 0; m < listing.entries.size(); ++m) {
      slot.jobs[m].resize(listing.entries[m].size());
      for (size_t i = 0; i < listing.entries[m].size(); ++i) {
        const TFileEntry& entry = listing.entries[m][i];
        if (!S_ISREG(entry.Mode) || entry.StatError != 0) continue;
        LocalTimes times(entry);
        if (!PassesFilters(entry, plan.filters, plan.checkDates, times)) continue;
        JobPtr job = NewJob(slot.dir, entry.Name, -1, entry.IsLink ? kFlagsUnknown : flags);
        job->order = slot.order;
        job->seq = seq++;
        slot.jobs[m][i] = job;
        batch.push_back(std::move(job));
      }
    }
    {
      std::lock_guard lock(mutex);
      entriesAhead += total;
    }
    Queue(batch);
  }

  // Lists slot unless another thread started it; then marks it done.
  void ListAndFinish(const SlotPtr& slot) {
    int phase = Slot::kQueued;
    if (!slot->phase.compare_exchange_strong(phase, Slot::kRunning)) return;
    List(*slot);
    {
      std::lock_guard lock(mutex);
      slot->phase.store(Slot::kDone);
    }
    listed.notify_all();
    RequestSubdirs(*slot);
  }

  // ---- the checking threads

  void CheckLoop() {
    FileReader reader;
    std::vector<JobPtr> taken;
    std::unique_lock lock(queueMutex);
    for (;;) {
      ++idle;
      work.wait(lock, [this] { return stop.load() || !listQueue.empty() || (program && !jobQueue.empty()); });
      --idle;
      if (stop) return;
      if (!listQueue.empty()) {
        // Listings first: every later job comes from them.
        std::pop_heap(listQueue.begin(), listQueue.end(), LaterSlot());
        SlotPtr slot = std::move(listQueue.back());
        listQueue.pop_back();
        lock.unlock();
        ListAndFinish(slot);
        lock.lock();
        continue;
      }
      while (!jobQueue.empty() && taken.size() < kTakeBatch) {
        std::pop_heap(jobQueue.begin(), jobQueue.end(), LaterJob());
        taken.push_back(std::move(jobQueue.back()));
        jobQueue.pop_back();
      }
      std::shared_ptr<const scan::ContentProgram> running = program;
      const CheckKey runningKey = key;
      lock.unlock();
      for (JobPtr& job : taken) {
        int phase = Job::kQueued;
        if (!job->phase.compare_exchange_strong(phase, Job::kRunning)) continue;  // given up
        job->key = runningKey;
        Check(*job, *running, reader);
        job->phase.store(Job::kDone);
        if (walkWaiting.load() == job.get()) {
          // The walk waits for this one; the lock orders the wake-up after its test.
          std::lock_guard wake(mutex);
        }
        done.notify_all();
      }
      taken.clear();
      lock.lock();
    }
  }

  void Check(Job& job, const scan::ContentProgram& program, FileReader& reader) {
    // Opened as the walk's own check opens files: read-only, never
    // blocking on a FIFO, regular files only.
    int fd = ::open(job.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 || !S_ISREG(sx.stx_mode)) return;
    job.seen = IdOfOpenFile(sx);
    int64_t flags = job.mountFlags;
    if (flags == kFlagsUnknown || (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
      struct statvfs mount {};
      if (fstatvfs(fd, &mount) != 0) return;
      flags = static_cast<int64_t>(mount.f_flag);
    }
    if (!ReadKeepsAccessTime(sx, static_cast<unsigned long>(flags))) return;
    const uint8_t* data = nullptr;
    int64_t length = 0;
    if (!reader.Read(fd, static_cast<int64_t>(sx.stx_size), data, length)) return;
    try {
      scan::Pump pump([this] {
        if (stop.load(std::memory_order_relaxed)) throw Abandoned{};
      });
      const scan::ContentOptions options{job.key.matchCase, job.key.wholeWordsOnly, job.key.nearestLength,
                                         job.key.textEncoding};
      job.match = program.Matches(data, length, options, pump);
      job.usable = true;
    } catch (...) {
      job.usable = false;  // the walk reads it again
    }
    reader.Release();
  }
};

// ---------------------------------------------------------------- Ahead

Ahead::Ahead(WalkPlan plan, int checkers, bool listAhead)
    : state_(std::make_unique<State>(std::move(plan), listAhead)) {
  State& s = *state_;
  if (!listAhead) {
    // Without notifications nothing the scout reads could be trusted.
    s.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.notify < 0) return;
  }
  s.enabled = true;
  s.window = kWindowBase + kWindowPerChecker * static_cast<uint64_t>(checkers);
  for (int i = 0; i < checkers; ++i) s.checkers.emplace_back([&s] { s.CheckLoop(); });
  if (listAhead) {
    std::lock_guard lock(s.mutex);
    for (size_t i = 0; i < s.plan.dirs.size(); ++i) {
      std::string dir = VYNQSlashAdd(s.plan.dirs[i]);
      std::vector<std::pair<dev_t, ino_t>> ancestors;
      dev_t device = 0;
      ino_t inode = 0;
      if (WalkPath::Identify(dir, device, inode)) ancestors.emplace_back(device, inode);
      if (!s.Request(dir, std::make_shared<const OrderKey>(OrderKey{static_cast<uint32_t>(i)}), std::move(ancestors))) {
        break;
      }
    }
  } else {
    s.scout = std::thread([&s] { s.Scout(); });
  }
}

Ahead::~Ahead() {
  State& s = *state_;
  {
    std::lock_guard lock(s.queueMutex);
    s.stop = true;
  }
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.work.notify_all();
  s.room.notify_all();
  s.listed.notify_all();
  if (s.scout.joinable()) s.scout.join();
  for (std::thread& checker : s.checkers) checker.join();
  if (s.notify >= 0) ::close(s.notify);
}

void Ahead::SetProgram(std::shared_ptr<const scan::ContentProgram> program, const CheckKey& key) {
  State& s = *state_;
  std::lock_guard lock(s.queueMutex);
  s.program = std::move(program);
  s.key = key;
  s.work.notify_all();
}

Ahead::Outcome Ahead::Take(const std::string& path, const TFileEntry& entry, const CheckKey& key, bool handlersRan) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.enabled) return Outcome::kUnknown;
  State::JobPtr job = s.listAhead ? s.ListedJob(entry) : s.TakeScoutJob(path);
  if (!job) return Outcome::kUnknown;
  return s.TakeJob(job, entry, key, handlersRan, lock);
}

std::shared_ptr<const Listing> Ahead::TakeListing(const std::string& dir) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.enabled || !s.listAhead) return nullptr;
  // The checks of the directory the walk leaves are no longer needed.
  if (s.current) {
    for (std::vector<State::JobPtr>& jobs : s.current->jobs) {
      for (State::JobPtr& job : jobs) {
        int phase = State::Job::kQueued;
        if (job) job->phase.compare_exchange_strong(phase, State::Job::kGivenUp);
      }
    }
    s.current.reset();
  }
  auto found = s.listings.find(dir);
  if (found == s.listings.end()) return nullptr;  // not asked for: the walk reads it
  State::SlotPtr slot = found->second;
  s.listings.erase(found);
  lock.unlock();
  // Listed here when no thread has started it.
  s.ListAndFinish(slot);
  lock.lock();
  s.WaitFor(lock, s.listed, [&slot] { return slot->phase.load() == State::Slot::kDone; });
  size_t total = 0;
  for (const std::vector<TFileEntry>& entries : slot->listing.entries) total += entries.size();
  s.entriesAhead -= std::min(s.entriesAhead, total);
  lock.unlock();
  // Its subdirectories are the most urgent ones now.
  s.RequestSubdirs(*slot);
  lock.lock();
  if (slot->overflow) return nullptr;
  s.current = slot;
  return std::shared_ptr<const Listing>(slot, &slot->listing);
}

}  // namespace vyn::grep
