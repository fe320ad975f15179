// The content check and the checks ahead of the walk.
//
// Reading ahead must not change what the search sees. The search's walk
// stays the only authority on which entries exist and what they look like;
// an answer computed ahead is used only when the file is still the one that
// was read (device, inode, size, write and creation time agree with the
// walk's entry) and, when handlers or the message pump ran since, no change
// of it was notified (inotify, so that a handler that rewrites a file
// before the walk reaches it is seen even when it keeps the file's size and
// times). A file is read ahead only where the read cannot change its access
// time, which the walk reports and filters on: on a noatime mount, or where
// relatime will not update it. Everything else is read when the walk
// reaches it.
#include "components/GrepContent.h"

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
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "components/VYNRefineUnit.h"
#include "engine/VYNStrSupp.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::grep {
namespace {

constexpr int kMaxThreads = 32;
// The walk ahead stays at most this many files in front of the search,
// plus kWindowPerChecker for each checking thread.
constexpr uint64_t kWindowBase = 256;
constexpr uint64_t kWindowPerChecker = 64;
// The walk ahead hands its files over in groups of at most this many, and
// a checking thread takes this many at a time.
constexpr size_t kEmitBatch = 32;
constexpr size_t kTakeBatch = 4;
// How long the search waits for an answer before it lets the application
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

struct Bytes {
  const uint8_t* data = nullptr;
  int64_t size = 0;
};

// The bytes of a file, read once: small files into buffer, large ones
// mapped. A file that shrank since it was opened gives what is left.
Bytes ReadFile(TFileStream& stream, std::vector<uint8_t>& buffer) {
  const int64_t size = stream.Size();
  if (size > kReadIntoBuffer) {
    Bytes view;
    if (stream.View(view.data, view.size)) return view;
  }
  buffer.resize(static_cast<size_t>(size));
  int64_t got = 0;
  while (got < size) {
    int64_t n = stream.Read(buffer.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  return {buffer.data(), got};
}

// The same over a descriptor of the checking threads.
class FileReader {
 public:
  ~FileReader() { Unmap(); }
  // False when the file cannot be read.
  bool Read(int fd, int64_t size, std::vector<uint8_t>& buffer, Bytes& bytes) {
    Unmap();
    if (size > kReadIntoBuffer) {
      void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        ::madvise(map, static_cast<size_t>(size), MADV_SEQUENTIAL);
        map_ = map;
        mapSize_ = static_cast<size_t>(size);
        bytes = {static_cast<const uint8_t*>(map), size};
        return true;
      }
    }
    buffer.resize(static_cast<size_t>(size));
    int64_t got = 0;
    while (got < size) {
      ssize_t n = ::pread(fd, buffer.data() + got, static_cast<size_t>(size - got), got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += n;
    }
    bytes = {buffer.data(), got};
    return true;
  }
  void Unmap() {
    if (map_ != nullptr) ::munmap(map_, mapSize_);
    map_ = nullptr;
  }

 private:
  void* map_ = nullptr;
  size_t mapSize_ = 0;
};

int ResolveThreads(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(threads, 1, kMaxThreads);
}

// The reason of a stream's open failure, without the file name that the
// caller reports anyway.
std::string OpenFailureReason(const std::string& path, const std::string& message) {
  const std::string prefix = "Cannot open file \"" + path + "\". ";
  return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// True when an entry's size, attributes or dates can fail a filter, so
// that candidates must be queried before they are read ahead.
bool FiltersNeedStatus(const WalkPlan& plan) {
  const Filters& filters = plan.filters;
  if (filters.minSize > 0 || filters.maxSize != 0) return true;
  if ((filters.attr & kAttrAnyFile) != kAttrAnyFile) return true;
  for (int which = scdCreateAfter; which <= scdModifiedBefore; ++which) {
    if (plan.checkDates.Contains(static_cast<TVYNQCheckDate>(which)) && filters.limits[which] > 0) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- Prefetcher

class Prefetcher {
 public:
  enum class Outcome { kUnknown, kMatch, kNoMatch };

  Prefetcher(WalkPlan plan, int checkers) : plan_(std::move(plan)), needStatus_(FiltersNeedStatus(plan_)) {
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) return;  // without notifications nothing read ahead could be trusted
    window_ = kWindowBase + kWindowPerChecker * static_cast<uint64_t>(checkers);
    for (int i = 0; i < checkers; ++i) checkers_.emplace_back([this] { CheckLoop(); });
    scout_ = std::thread([this] { Scout(); });
  }

  ~Prefetcher() {
    {
      std::lock_guard lock(queueMutex_);
      stop_ = true;
    }
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    if (scout_.joinable()) scout_.join();
    for (std::thread& checker : checkers_) checker.join();
    if (notify_ >= 0) ::close(notify_);
  }

  // What the checks from now on run.
  void SetProgram(std::shared_ptr<const scan::ContentProgram> program, const CheckKey& key) {
    std::lock_guard lock(queueMutex_);
    program_ = std::move(program);
    key_ = key;
    work_.notify_all();
  }

  // The answer computed ahead for the file the walk has reached at path,
  // when it is the answer the walk would get now; kUnknown otherwise (the
  // walk then checks the file itself). Jobs before it are given up.
  // handlersRan tells whether anything that may change files (a handler,
  // the message pump) ran since the last call.
  Outcome Take(const std::string& path, const TFileEntry& entry, const CheckKey& key, bool handlersRan) {
    std::unique_lock lock(mutex_);
    if (notify_ < 0) return Outcome::kUnknown;
    auto found = FirstFor(path);
    if (!found) return Outcome::kUnknown;
    std::shared_ptr<Job> job = found;
    while (jobs_.front() != job) Forget(jobs_.front());
    Forget(job);
    cursor_ = job->seq + 1;
    if (scoutWaiting_) room_.notify_one();
    // Forgetting a job that no thread started gives it up: the walk, being
    // faster, checks the file itself.
    const int state = job->state.load();
    if (state == Job::kGivenUp) {
      return Outcome::kUnknown;
    }
    if (state == Job::kRunning) {
      walkWaiting_.store(job.get());
      while (job->state.load() != Job::kDone) {
        if (!done_.wait_for(lock, kWaitSlice, [&job] { return job->state.load() == Job::kDone; })) {
          // A long check: keep the application responsive meanwhile.
          lock.unlock();
          Application().ProcessMessages();
          handlersRan = true;
          lock.lock();
        }
      }
      walkWaiting_.store(nullptr);
    }
    if (handlersRan) Drain();
    if (!job->usable || job->key != key || entry.StatError != 0 || job->seen != IdOf(entry) ||
        Stale(*job)) {
      return Outcome::kUnknown;
    }
    gAnswersTakenAhead.fetch_add(1, std::memory_order_relaxed);
    return job->match ? Outcome::kMatch : Outcome::kNoMatch;
  }

 private:
  struct Job {
    enum State : int { kQueued, kRunning, kDone, kGivenUp };
    uint64_t seq = 0;
    std::string path;
    int watch = -1;  // the directory's watch
    std::string name;
    int64_t mountFlags = kFlagsUnknown;
    std::atomic<int> state{kQueued};
    // Written by the checking thread while running, read after kDone.
    bool usable = false;
    bool match = false;
    FileId seen;
    CheckKey key;
  };

  // The first job for path that the walk has not passed; the caller holds the lock.
  std::shared_ptr<Job> FirstFor(const std::string& path) const {
    auto range = byPath_.equal_range(path);
    std::shared_ptr<Job> first;
    for (auto it = range.first; it != range.second; ++it) {
      if (!first || it->second->seq < first->seq) first = it->second;
    }
    return first;
  }

  // Removes job, the first of jobs_, from the lists; a job not yet started
  // is given up.
  void Forget(const std::shared_ptr<Job>& job) {
    jobs_.pop_front();
    auto range = byPath_.equal_range(job->path);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == job) {
        byPath_.erase(it);
        break;
      }
    }
    int state = Job::kQueued;
    job->state.compare_exchange_strong(state, Job::kGivenUp);
  }

  // Reads the notifications that arrived; the caller holds the lock.
  void Drain() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t n = ::read(notify_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          allStale_ = true;
        } else if (event->len > 0) {
          staleNames_.insert(NameKey(event->wd, event->name));
        } else {
          staleWatches_.insert(event->wd);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  bool Stale(const Job& job) const {
    return allStale_ || staleWatches_.count(job.watch) != 0 ||
           staleNames_.count(NameKey(job.watch, job.name.c_str())) != 0;
  }

  static std::string NameKey(int watch, const char* name) {
    return std::to_string(watch) + '/' + name;
  }

  // ---- the walk ahead: the search's order, without events

  void Scout() {
    try {
      for (const std::string& dir : plan_.dirs) {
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
    if (stop_.load(std::memory_order_relaxed)) return false;
    // Watched before anything in it is read, so that every later change shows.
    const int watch = inotify_add_watch(notify_, dir.c_str(), kWatchEvents);
    // One listing serves every mask and the subdirectories: names with the
    // kinds the listing gives, links and unknown kinds resolved.
    struct Listed {
      std::string name;
      mode_t kind = 0;  // S_IFREG, S_IFDIR or 0 for anything else
      dev_t device = 0;
      ino_t inode = 0;
      bool link = false;
    };
    std::vector<Listed> entries;
    if (DIR* handle = opendir(dir.c_str())) {
      for (const dirent* entry; (entry = readdir(handle)) != nullptr;) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        Listed listed{name, 0, 0, 0, false};
        const unsigned char type = entry->d_type;
        if (type == DT_REG) {
          listed.kind = S_IFREG;
        } else if (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) {
          struct stat info {};
          if (fstatat(dirfd(handle), name, &info, 0) == 0) {
            listed.kind = S_ISREG(info.st_mode) ? S_IFREG : S_ISDIR(info.st_mode) ? S_IFDIR : 0;
            listed.device = info.st_dev;
            listed.inode = info.st_ino;
          }
          listed.link = type != DT_DIR;
        }
        if (listed.kind != 0) entries.push_back(std::move(listed));
      }
      closedir(handle);
    }
    if (watch >= 0) {
      struct statvfs mount {};
      const int64_t mountFlags =
          ::statvfs(dir.c_str(), &mount) == 0 ? static_cast<int64_t>(mount.f_flag) : kFlagsUnknown;
      std::vector<std::shared_ptr<Job>> batch;
      for (const std::string& mask : plan_.masks) {
        if (needStatus_) {
          if (!ScanWithStatus(dir, mask, watch, batch)) return false;
          continue;
        }
        if (mask.empty()) continue;
        for (const Listed& entry : entries) {
          if (entry.kind != S_IFREG || !MatchesMask(entry.name, mask)) continue;
          // A link may lead to another mount.
          if (!Add(dir, entry.name, watch, entry.link ? kFlagsUnknown : mountFlags, batch)) return false;
        }
      }
      if (!Emit(batch)) return false;
    }
    if (!plan_.recurse) return true;
    for (const Listed& entry : entries) {
      if (entry.kind != S_IFDIR) continue;
      std::string sub = VYNQSlashAdd(dir + entry.name);
      if (walkPath.Find(entry.device, entry.inode) != nullptr) continue;
      walkPath.Push(entry.device, entry.inode, sub);
      if (!ScoutDir(sub, walkPath)) return false;
      walkPath.Pop();
    }
    return true;
  }

  // The same through the directory enumeration, whose entries the filters need.
  bool ScanWithStatus(const std::string& dir, const std::string& mask, int watch,
                      std::vector<std::shared_ptr<Job>>& batch) {
    TSearchRec rec;
    for (int answer = FindFirst(dir + mask, kEntryScanAttr, rec); answer == 0; answer = FindNext(rec)) {
      if (!S_ISREG(rec.Mode) || rec.StatError != 0) continue;
      LocalTimes times(rec);
      if (!PassesFilters(rec, plan_.filters, plan_.checkDates, times)) continue;
      if (!Add(dir, rec.Name, watch, kFlagsUnknown, batch)) return false;
    }
    return true;
  }

  bool Add(const std::string& dir, const std::string& name, int watch, int64_t mountFlags,
           std::vector<std::shared_ptr<Job>>& batch) {
    auto job = std::make_shared<Job>();
    job->path = dir + name;
    job->watch = watch;
    job->name = name;
    job->mountFlags = mountFlags;
    batch.push_back(std::move(job));
    return batch.size() < kEmitBatch || Emit(batch);
  }

  // Hands the batch over once the window has room; false once the search ended.
  bool Emit(std::vector<std::shared_ptr<Job>>& batch) {
    if (batch.empty()) return !stop_;
    std::unique_lock lock(mutex_);
    scoutWaiting_ = true;
    room_.wait(lock, [this] { return stop_.load() || nextSeq_ - cursor_ < window_; });
    scoutWaiting_ = false;
    if (stop_) return false;
    for (std::shared_ptr<Job>& job : batch) {
      job->seq = nextSeq_++;
      jobs_.push_back(job);
      byPath_.emplace(job->path, job);
    }
    lock.unlock();
    std::lock_guard queueLock(queueMutex_);
    // Wake as many idle checking threads as the batch keeps busy, no more.
    size_t wake = std::min<size_t>(static_cast<size_t>(idleCheckers_), (batch.size() + kTakeBatch - 1) / kTakeBatch);
    for (std::shared_ptr<Job>& job : batch) queue_.push_back(std::move(job));
    batch.clear();
    for (size_t i = 0; i < wake; ++i) work_.notify_one();
    return true;
  }

  // ---- the checking threads

  void CheckLoop() {
    std::vector<uint8_t> buffer;
    FileReader reader;
    std::vector<std::shared_ptr<Job>> taken;
    std::unique_lock lock(queueMutex_);
    for (;;) {
      ++idleCheckers_;
      work_.wait(lock, [this] { return stop_.load() || (program_ && !queue_.empty()); });
      --idleCheckers_;
      if (stop_) return;
      while (!queue_.empty() && taken.size() < kTakeBatch) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      std::shared_ptr<const scan::ContentProgram> program = program_;
      const CheckKey key = key_;
      lock.unlock();
      for (std::shared_ptr<Job>& job : taken) {
        int state = Job::kQueued;
        if (!job->state.compare_exchange_strong(state, Job::kRunning)) continue;  // given up
        job->key = key;
        Check(*job, *program, buffer, reader);
        job->state.store(Job::kDone);
        if (walkWaiting_.load() == job.get()) {
          // The walk waits for this one; the lock orders the wake-up after its test.
          std::lock_guard wake(mutex_);
        }
        done_.notify_all();
      }
      taken.clear();
      lock.lock();
    }
  }

  void Check(Job& job, const scan::ContentProgram& program, std::vector<uint8_t>& buffer,
             FileReader& reader) {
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
    Bytes bytes;
    if (!reader.Read(fd, static_cast<int64_t>(sx.stx_size), buffer, bytes)) return;
    try {
      scan::Pump pump([this] {
        if (stop_.load(std::memory_order_relaxed)) throw Abandoned{};
      });
      const scan::ContentOptions options{job.key.matchCase, job.key.wholeWordsOnly, job.key.nearestLength};
      job.match = program.Matches(bytes.data, bytes.size, options, pump);
      job.usable = true;
    } catch (...) {
      job.usable = false;  // the walk reads it again
    }
    reader.Unmap();
    if (buffer.capacity() > static_cast<size_t>(kReadIntoBuffer)) std::vector<uint8_t>().swap(buffer);
  }

  const WalkPlan plan_;
  const bool needStatus_;
  // The walk's lock: the jobs by sequence and path, the window, the
  // notifications. The checking threads take it only to wake a waiting walk.
  std::mutex mutex_;
  std::condition_variable done_;  // the walk waits for an answer
  std::condition_variable room_;  // the walk ahead waits for room in its window
  // The checking threads' lock: the jobs not yet started and what to run.
  std::mutex queueMutex_;
  std::condition_variable work_;  // checking threads wait for jobs
  std::atomic<bool> stop_{false};
  std::atomic<Job*> walkWaiting_{nullptr};
  bool scoutWaiting_ = false;
  // Every job the walk has not passed yet, by sequence number and by path.
  std::deque<std::shared_ptr<Job>> jobs_;
  std::unordered_multimap<std::string, std::shared_ptr<Job>> byPath_;
  // Under queueMutex_: jobs not yet started, in order.
  std::deque<std::shared_ptr<Job>> queue_;
  int idleCheckers_ = 0;
  uint64_t nextSeq_ = 0;
  uint64_t cursor_ = 0;  // the first sequence number the walk has not passed
  uint64_t window_ = 0;
  // Under queueMutex_.
  std::shared_ptr<const scan::ContentProgram> program_;
  CheckKey key_;
  int notify_ = -1;
  bool allStale_ = false;
  std::unordered_set<int> staleWatches_;
  std::unordered_set<std::string> staleNames_;
  std::thread scout_;
  std::vector<std::thread> checkers_;
};

// ---------------------------------------------------------------- ContentCheck

uint64_t AnswersTakenAhead() { return gAnswersTakenAhead.load(std::memory_order_relaxed); }

ContentCheck::ContentCheck(TVYNRefine& refine, std::string searchTemplate, WalkPlan plan, int threads)
    : refine_(refine), searchTemplate_(std::move(searchTemplate)) {
  int resolved = ResolveThreads(threads);
  if (resolved > 1) prefetch_ = std::make_unique<Prefetcher>(std::move(plan), resolved - 1);
}

ContentCheck::~ContentCheck() = default;

CheckKey ContentCheck::CurrentKey() const {
  return {refine_.Template(), refine_.MatchCase(), refine_.WholeWordsOnly(), refine_.NearestLength()};
}

void ContentCheck::Compile(const CheckKey& key) {
  // As each check compiles: the search's template must compile, and then
  // the refine component's own Template is what runs.
  templateCompiles_ = refine_.ParseTemplate(searchTemplate_);
  if (templateCompiles_) {
    refine_.ParseTemplate(refine_.Template());
    program_ = std::make_shared<const scan::ContentProgram>(refine_.TemplateCode());
  } else {
    program_ = std::make_shared<const scan::ContentProgram>();
  }
  compiled_ = true;
  compiledFor_ = key;
}

bool ContentCheck::Matches(const std::string& path, const TFileEntry& entry, uint64_t handlerRuns,
                           std::string& error) {
  const CheckKey key = CurrentKey();
  if (!compiled_ || key.templateText != compiledFor_.templateText ||
      key.matchCase != compiledFor_.matchCase) {
    Compile(key);
  }
  compiledFor_ = key;
  if (!templateCompiles_ || program_->NeverMatches()) return false;
  // FIFOs, sockets and devices are never opened; directories never get here.
  if (entry.Mode != 0 && !S_ISREG(entry.Mode)) return false;
  if (prefetch_) {
    if (prefetchProgram_ != program_ || prefetchKey_ != key) {
      prefetch_->SetProgram(program_, key);
      prefetchProgram_ = program_;
      prefetchKey_ = key;
    }
    // The walk's own checks let the application process messages too.
    const bool handlersRan = handlerRuns != lastHandlerRuns_ || checkedHere_;
    lastHandlerRuns_ = handlerRuns;
    checkedHere_ = false;
    switch (prefetch_->Take(path, entry, key, handlersRan)) {
      case Prefetcher::Outcome::kMatch:
        return true;
      case Prefetcher::Outcome::kNoMatch:
        return false;
      case Prefetcher::Outcome::kUnknown:
        break;
    }
  }
  checkedHere_ = true;
  try {
    TFileStream stream(path, TFileStream::OpenMode::kReadRegular);
    Bytes bytes = ReadFile(stream, buffer_);
    scan::Pump pump;
    const scan::ContentOptions options{key.matchCase, key.wholeWordsOnly, key.nearestLength};
    bool match = program_->Matches(bytes.data, bytes.size, options, pump);
    if (buffer_.capacity() > static_cast<size_t>(kReadIntoBuffer)) std::vector<uint8_t>().swap(buffer_);
    return match;
  } catch (const EFOpenError& failure) {
    error = OpenFailureReason(path, failure.what());
  } catch (const EStreamError& failure) {
    error = failure.what();
  }
  return false;
}

}  // namespace vyn::grep
