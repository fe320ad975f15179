// The content check and the checks ahead of the walk.
//
// Reading ahead must not change what the search sees. The search's walk
// stays the only authority on which entries exist and what they look like;
// an answer computed ahead is used only when the file is still the one that
// was read (device, inode, size, write and creation time agree with the
// walk's entry) and no change of it was notified since the walk ahead
// listed its directory (inotify, so that a handler that rewrites a file
// before the walk reaches it is seen even within one clock tick). A file is
// read ahead only where the read cannot change its access time, which the
// walk reports and filters on: on a noatime mount, or where relatime will
// not update it. Everything else is read when the walk reaches it.
#include "components/GrepContent.h"

#include <fcntl.h>
#include <sys/inotify.h>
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

// The open file's identity, computed as the directory enumeration computes
// an entry's (a birth time of 0 counts as none), and whether reading it
// leaves its access time alone.
bool QueryOpenFile(int fd, FileId& id, bool& keepsAccessTime) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.inode = static_cast<ino_t>(sx.stx_ino);
  id.size = static_cast<int64_t>(sx.stx_size);
  id.write = FileTimeFromStatx(sx.stx_mtime);
  bool hasBirth = (sx.stx_mask & STATX_BTIME) != 0 &&
                  (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
  id.creation = FileTimeFromStatx(hasBirth ? sx.stx_btime : sx.stx_ctime);
  keepsAccessTime = false;
  struct statvfs mount {};
  if (fstatvfs(fd, &mount) != 0) return true;
  if ((mount.f_flag & ST_NOATIME) != 0) {
    keepsAccessTime = true;
  } else if ((mount.f_flag & ST_RELATIME) != 0) {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    keepsAccessTime = Later(sx.stx_atime, sx.stx_mtime) && Later(sx.stx_atime, sx.stx_ctime) &&
                      now.tv_sec - sx.stx_atime.tv_sec < kRelatimeAge - kRelatimeMargin;
  }
  return true;
}

struct Bytes {
  const uint8_t* data = nullptr;
  int64_t size = 0;
};

// The file's bytes, read once: small files into buffer, large ones mapped.
// A file that shrank since it was opened gives what is left.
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

}  // namespace

// ---------------------------------------------------------------- Prefetcher

class Prefetcher {
 public:
  enum class Outcome { kUnknown, kMatch, kNoMatch };

  Prefetcher(WalkPlan plan, int checkers) : plan_(std::move(plan)) {
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) return;  // without notifications nothing read ahead could be trusted
    window_ = kWindowBase + kWindowPerChecker * static_cast<uint64_t>(checkers);
    for (int i = 0; i < checkers; ++i) checkers_.emplace_back([this] { CheckLoop(); });
    scout_ = std::thread([this] { Scout(); });
  }

  ~Prefetcher() {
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
    std::lock_guard lock(mutex_);
    program_ = std::move(program);
    key_ = key;
    work_.notify_all();
  }

  // The answer computed ahead for the file the walk has reached at path,
  // when it is the answer the walk would get now; kUnknown otherwise (the
  // walk then checks the file itself). Jobs before it are given up.
  Outcome Take(const std::string& path, const TFileEntry& entry, const CheckKey& key) {
    std::unique_lock lock(mutex_);
    if (notify_ < 0) return Outcome::kUnknown;
    auto found = byPath_.find(path);
    if (found == byPath_.end()) return Outcome::kUnknown;
    std::shared_ptr<Job> job = found->second.front();
    while (jobs_.front() != job) Forget(jobs_.front());
    Forget(job);
    cursor_ = job->seq + 1;
    room_.notify_one();
    if (job->state == Job::kQueued) return Outcome::kUnknown;  // the walk is faster: check it there
    while (job->state == Job::kRunning) {
      if (!done_.wait_for(lock, kWaitSlice, [&job] { return job->state == Job::kDone; })) {
        // A long check: keep the application responsive meanwhile.
        lock.unlock();
        Application().ProcessMessages();
        lock.lock();
      }
    }
    Drain();
    if (!job->usable || job->key != key || entry.StatError != 0 || job->seen != IdOf(entry) ||
        Stale(*job)) {
      return Outcome::kUnknown;
    }
    gAnswersTakenAhead.fetch_add(1, std::memory_order_relaxed);
    return job->match ? Outcome::kMatch : Outcome::kNoMatch;
  }

 private:
  struct Job {
    enum State { kQueued, kRunning, kDone, kGivenUp };
    uint64_t seq = 0;
    std::string path;
    int watch = -1;  // the directory's watch
    std::string name;
    State state = kQueued;
    // Written by the checking thread while running, read after kDone.
    bool usable = false;
    bool match = false;
    FileId seen;
    CheckKey key;
  };

  // Removes job (the first of jobs_) from the lists; a job not yet started
  // is given up.
  void Forget(const std::shared_ptr<Job>& job) {
    jobs_.pop_front();
    auto list = byPath_.find(job->path);
    list->second.pop_front();
    if (list->second.empty()) byPath_.erase(list);
    if (job->state == Job::kQueued) job->state = Job::kGivenUp;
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
    if (watch >= 0) {
      for (const std::string& mask : plan_.masks) {
        TSearchRec rec;
        for (int answer = FindFirst(dir + mask, kEntryScanAttr, rec); answer == 0; answer = FindNext(rec)) {
          if (!S_ISREG(rec.Mode) || rec.StatError != 0) continue;
          LocalTimes times(rec);
          if (!PassesFilters(rec, plan_.filters, plan_.checkDates, times)) continue;
          if (!Emit(dir + rec.Name, watch, rec.Name)) return false;
        }
      }
    }
    if (!plan_.recurse) return true;
    TSearchRec rec;
    for (int answer = FindFirst(dir + "*.*", kSubdirScanAttr, rec); answer == 0; answer = FindNext(rec)) {
      if ((rec.Attr & kAttrDirectory) == 0 || rec.Name == "." || rec.Name == "..") continue;
      std::string sub = VYNQSlashAdd(dir + rec.Name);
      bool known = rec.StatError == 0 && rec.Inode != 0;
      if (known && walkPath.Find(rec.Device, rec.Inode) != nullptr) continue;
      if (known) walkPath.Push(rec.Device, rec.Inode, sub);
      if (!ScoutDir(sub, walkPath)) return false;
      if (known) walkPath.Pop();
    }
    return true;
  }

  bool Emit(std::string path, int watch, std::string name) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return stop_.load() || nextSeq_ - cursor_ < window_; });
    if (stop_) return false;
    auto job = std::make_shared<Job>();
    job->seq = nextSeq_++;
    job->path = std::move(path);
    job->watch = watch;
    job->name = std::move(name);
    jobs_.push_back(job);
    byPath_[job->path].push_back(job);
    queue_.push_back(job);
    work_.notify_one();
    return true;
  }

  // ---- the checking threads

  void CheckLoop() {
    std::vector<uint8_t> buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_.load() || (program_ && !queue_.empty()); });
      if (stop_) return;
      std::shared_ptr<Job> job = queue_.front();
      queue_.pop_front();
      if (job->state != Job::kQueued) continue;
      job->state = Job::kRunning;
      job->key = key_;
      std::shared_ptr<const scan::ContentProgram> program = program_;
      lock.unlock();
      Check(*job, *program, buffer);
      lock.lock();
      job->state = Job::kDone;
      done_.notify_all();
    }
  }

  void Check(Job& job, const scan::ContentProgram& program, std::vector<uint8_t>& buffer) {
    try {
      TFileStream stream(job.path, TFileStream::OpenMode::kReadRegular);
      bool keepsAccessTime = false;
      if (!QueryOpenFile(stream.Handle(), job.seen, keepsAccessTime) || !keepsAccessTime) return;
      Bytes bytes = ReadFile(stream, buffer);
      scan::Pump pump([this] {
        if (stop_.load(std::memory_order_relaxed)) throw Abandoned{};
      });
      const scan::ContentOptions options{job.key.matchCase, job.key.wholeWordsOnly, job.key.nearestLength};
      job.match = program.Matches(bytes.data, bytes.size, options, pump);
      job.usable = true;
      if (buffer.capacity() > static_cast<size_t>(kReadIntoBuffer)) std::vector<uint8_t>().swap(buffer);
    } catch (...) {
      job.usable = false;  // the walk reads it again and reports what fails
    }
  }

  const WalkPlan plan_;
  std::mutex mutex_;
  std::condition_variable work_;  // checking threads wait for jobs
  std::condition_variable done_;  // the walk waits for an answer
  std::condition_variable room_;  // the walk ahead waits for room in its window
  std::atomic<bool> stop_{false};
  // Every job the walk has not passed yet, by sequence number and by path.
  std::deque<std::shared_ptr<Job>> jobs_;
  std::unordered_map<std::string, std::deque<std::shared_ptr<Job>>> byPath_;
  // Jobs not yet started, in order.
  std::deque<std::shared_ptr<Job>> queue_;
  uint64_t nextSeq_ = 0;
  uint64_t cursor_ = 0;  // the first sequence number the walk has not passed
  uint64_t window_ = 0;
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

bool ContentCheck::Matches(const std::string& path, const TFileEntry& entry, std::string& error) {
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
    if (!prefetchProgram_ || prefetchKey_ != key || prefetchProgram_ != program_) {
      prefetch_->SetProgram(program_, key);
      prefetchProgram_ = program_;
      prefetchKey_ = key;
    }
    switch (prefetch_->Take(path, entry, key)) {
      case Prefetcher::Outcome::kMatch:
        return true;
      case Prefetcher::Outcome::kNoMatch:
        return false;
      case Prefetcher::Outcome::kUnknown:
        break;
    }
  }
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
