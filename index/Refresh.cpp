// The refresh pipeline. The walk's thread only queues what it finds, with
// the status it looked at; the refresh thread loads what the store held,
// compares each file's stamp with the stored one, hands the files that
// differ (and those whose status the walk did not look at) to reader
// threads and writes their results; readers look at a status where the
// walk did not, compare it, and read the file when it differs.
//
// NOTES ON THE DESIGN OF THE REFRESH
//
// Threads. The walk's thread (W) owns the Refresh: it calls Dir, File,
// Finish and Abandon. The refresh thread (R) runs State::Run from the
// constructor until done; it alone starts and joins the readers (up to
// kMaxThreads, each ReaderLoop, as many as the system gives: with none,
// R examines the jobs itself in ExamineHere) and, while it loads, a loader
// thread that reads the stored files on a connection of its own (or R
// reads them, when no thread is to be had). A reader (or R) that reads a
// large file starts window helpers for it and joins them before it
// returns the file's result; readers and helpers together never exceed
// the limit of reading threads (ReadingLimit), counted in reading.
//
// Objects and their states. Each state says where the object is then, and
// which thread moves it there, by which function.
//
//   A walk event (Refresh::Event):
//     PENDING   in pending_, W's own                       W: Dir, File
//     QUEUED    in events, under mutex                     W: Flush
//     TAKEN     in Work's own list                         R: Work
//     HANDLED   a directory entered; a file compared from  R: HandleDir,
//               the walk's stamp and applied, or a job        HandleFile
//   A job (a file to look at, and to read when it differs):
//     MADE      in Work's handedOut                        R: HandleFile
//     QUEUED    in jobs, under mutex; outstanding counts   R: Work
//               it from here until it is APPLIED
//     TAKEN     in a reader's own list                     reader: ReaderLoop
//     FINISHED  a Result in the reader's own list          reader: Examine
//     RETURNED  in results, under mutex, its trigrams      reader: ReaderLoop
//               counted in pendingGrams
//     APPLIED   written to the batch, or DEFERRED in       R: Work, Apply
//               moves until Complete takes it over or
//               reads it again
//   A batch (one transaction of the store):
//     OPEN      at the first write after a commit          R: EnsureBatch
//     CLOSED    committed when full, or the last           R: Counted, Complete
//     UNDONE    rolled back on abandon or failure          R: Run
//   A reader:
//     RUNNING   waiting for jobs, examining them, or       R: AddReaders
//               waiting for room to return results
//     STOPPING  readersStop set                            R: StopReaders
//     JOINED                                               R: StopReaders
//   The refresh:
//     LOADING   olds read, on the loader's connection      R: Load
//     WORKING   events and results taken as they come      R: Work
//     DRAINING  walkEnded set: what is left is applied     W: Finish
//     COMPLETE  moves, removals, the packed form, commit   R: Complete
//     DONE      done set, completed when committed         R: Run
//   Abandon (W: Abandon, or Finish when told to stop) or an error moves
//   the refresh from any state to DONE, with the batch under way undone.
//
// Invariants:
//   1. pending_ and lastDir_ are W's alone; what State keeps under mutex
//      is touched under mutex alone; everything else of State is R's,
//      except what readers only read once R has made it: olds, options,
//      and byIdentity, sorted once under identitiesSorted.
//   2. Only R writes the store, and only once Load has ended (loaded):
//      the stored files are all in olds before the first write.
//   3. No event is queued once walkEnded is set: Finish flushes first.
//   4. outstanding is the number of jobs QUEUED, TAKEN, FINISHED or
//      RETURNED, never below 0; Work ends (true) only with walkEnded set,
//      no event left and outstanding 0.
//   5. Each job queued comes back as exactly one result, unless readers
//      stop first; readers are told to stop only with outstanding 0
//      (Complete) or when the refresh ends without committing (Run).
//   6. Complete runs with no event, job or result left and no reader
//      running; the moves it takes over are the only results not yet
//      applied.
//   7. The store is written only inside an open batch, and the tree's
//      time of update only in the last batch, which Complete commits.
//   8. done is set once, last, by R; W joins R only after asking it to
//      end (walkEnded or abandon), so the join never waits for the walk.
//
// The asserts below check these where the states move; Debug builds, the
// AddressSanitizer one among them, run them.
#include "index/Refresh.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index/QuickCheck.h"
#include "extract/Client.h"
#include "io/FileReader.h"

namespace vyn::index {
namespace {

// The reason of a file that is not the one the walk looked at.
constexpr const char* kReplaced = "file moved or replaced during the search";

constexpr size_t kReadChunk = 256 << 10;
constexpr int kMaxThreads = 32;
// A file this large is read in windows of kWindowBytes on threads beside
// its reader, as many as the limit of reading threads leaves: one file of
// gigabytes would otherwise hold the update on one thread.
constexpr int64_t kWindowedBytes = int64_t{64} << 20;
constexpr int64_t kWindowBytes = int64_t{16} << 20;
// Readers start as jobs wait for them, up to one per processor.
constexpr size_t kJobsPerReader = 64;
// Trigrams of results waiting to be written; readers wait beyond this.
constexpr int64_t kMaxPendingGrams = 32 << 20;
// How often Finish looks at its stop request while it waits.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// Hand-overs between the threads go in groups, so that they rarely wake
// each other: walk events, jobs a reader takes, results it hands back.
constexpr size_t kEventGroup = 256;
constexpr size_t kJobGroup = 16;

struct Job {
  const std::string* dirPath = nullptr;  // ending in '/'
  int64_t dir = 0;
  std::string name;
  int64_t pos = 0;
  // The stored file at its path, or -1.
  int old = -1;
  Looked looked;
  std::string Path() const { return *dirPath + name; }
};

enum class Outcome {
  kSkip,       // not a regular file (any more)
  kUnchanged,  // as stored
  kRead,       // read: grams hold its trigrams
  kFailed,     // could not be read: reason says why
  kMoved,      // new here, and a stored file of the same identity may be gone
};

// What a reader keeps between files: the trigram set, the read buffer, the
// reader of the file, and the directory of the last file, open, so that
// files are looked up in it rather than by their whole path.
class Scratch {
 public:
  Scratch() : buffer(kReadChunk) {}

  // The descriptor to look the job's file up in, and the name to use with
  // it.
  int Dir(const Job& job, const char*& lookup) {
    if (job.dirPath != dir_) {
      dir_ = job.dirPath;
      dirFd_.Reset(io::OpenAt(AT_FDCWD, job.dirPath->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (dirFd_) {
      lookup = job.name.c_str();
      return dirFd_.Get();
    }
    path_ = job.Path();
    lookup = path_.c_str();
    return AT_FDCWD;
  }

  GramSet set;
  std::vector<uint8_t> buffer;
  io::FileReader file;

 private:
  const std::string* dir_ = nullptr;
  io::Fd dirFd_;
  std::string path_;
};

// Raised on the refresh thread when Finish has been told to stop.
struct Abandoned {};

struct Result {
  Job job;
  Outcome outcome = Outcome::kSkip;
  FileStamp stamp;
  std::vector<GramId> grams;
  std::string reason;
  int movedFrom = -1;
  int64_t bytes = 0;
};

}  // namespace

FileStamp StampOf(const io::Status& status) {
  return {static_cast<uint64_t>(status.device), static_cast<uint64_t>(status.inode), status.size,
          status.write.Nanos(), status.change.Nanos()};
}

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct Refresh::State {
  State(IndexStore& store, int64_t tree, std::string root, RefreshOptions options)
      : store(store), tree(tree), root(std::move(root)), options(options) {}

  // On the refresh thread.
  void Run();
  bool Work();
  void Complete();
  void Load();
  // What the store holds under root, or (with options.own) of the
  // directories the refresh covers; and one directory of it.
  void LoadTree();
  void LoadOwn();
  void Known(DirRecord dir);
  void HandleDir(const std::string& dir);
  void HandleFile(Refresh::Event& event, std::vector<Job>& jobs);
  // The stored file of that name in the directory entered last, or -1.
  int FindOld(const std::string& name);
  void Apply(Result& result);
  // Notes a file found, as stored, when the refresh packs what it stored.
  void Keep(const Job& job, const FileStamp& stamp);
  void EnsureBatch();
  void Counted(int64_t grams);
  bool Abandoning();
  void Publish();
  // For the asserts: whether this is R, and whether nothing is left in the
  // queues.
  bool OnRefreshThread() const { return std::this_thread::get_id() == refresher; }
  bool Drained() const;
  // Starts a reader when jobs are waiting for one, up to the limit and
  // as long as the system gives threads.
  void AddReaders();
  // Without any reader: examines and applies the jobs waiting.
  void ExamineHere();
  void StopReaders();

  // On the readers, and on the refresh thread for the files whose
  // status the walk looked at.
  void ReaderLoop();
  Result Examine(Job job, bool allowMove, Scratch& scratch) const;
  // Tells from the stamp whether the file is to be read; false with the
  // outcome set when not.
  bool Compare(Result& result, bool allowMove) const;
  void Read(Result& result, int dirFd, const char* lookup, Scratch& scratch) const;
  // The grams of the text of a document or archive the options read as
  // text: kNone when file is none (its bytes are read), kFailed with the
  // result's reason set.
  enum class DocumentRead : uint8_t { kNone, kRead, kFailed };
  struct StopReading {};
  DocumentRead ReadDocument(Result& result, io::FileReader& file, GramSet& set) const;
  // Feeds the file's data to set from its start, its holes passed over
  // (they read as zeros, which end every run); a large one in windows, on
  // helpers where the limit leaves threads. False when stopped or failed,
  // with result's outcome or reason set.
  bool Feed(io::FileReader& file, bool fourGrams, Scratch& scratch, Result& result) const;
  int ReadingLimit() const;

  IndexStore& store;
  const int64_t tree;
  const std::string root;
  const RefreshOptions options;

  // Shared, under mutex.
  mutable std::mutex mutex;
  std::condition_variable workReady;  // for the refresh thread
  std::condition_variable jobReady;   // for the readers
  std::condition_variable roomReady;  // for readers with a result to hand over
  std::condition_variable ended;      // for Finish
  std::deque<Refresh::Event> events;
  std::deque<Job> jobs;
  std::deque<Result> results;
  int64_t pendingGrams = 0;
  bool walkEnded = false;
  bool abandon = false;
  bool readersStop = false;
  bool done = false;
  bool completed = false;
  std::exception_ptr error;
  std::atomic<bool> failed{false};
  RefreshCounts shared;
  std::vector<RefreshError> errors;
  // Read by the readers between chunks, so that a long file stops early.
  std::atomic<bool> stopReading{false};
  // Readers and window helpers running: helpers start only while the sum
  // stays within ReadingLimit, and readers count the helpers too.
  mutable std::atomic<int> reading{0};

  // The refresh thread's own.
  std::thread thread;
  std::thread::id refresher;
  bool loaded = false;
  bool full = false;  // the disk filled: the log is given back its room
  std::vector<std::thread> readers;
  bool noMoreReaders = false;
  RefreshCounts counts;
  // What the store held under root when the refresh began, by directory
  // in the walk's order as stored, and by identity (sorted when first
  // needed); loaded before anything is written, then only read.
  std::vector<FileRecord> olds;
  std::unordered_map<int64_t, std::pair<size_t, size_t>> oldsOfDir;  // [first, end) in olds
  mutable std::vector<int> byIdentity;  // of olds: by device, inode, then place in olds
  mutable std::once_flag identitiesSorted;
  std::vector<char> oldSeen;
  // Of stable addresses: jobs point at their directory's path.
  std::deque<DirRecord> dirs;
  std::unordered_map<std::string_view, size_t> dirByPath;  // paths in dirs
  std::vector<char> dirSeen;
  std::unordered_map<std::string, int64_t> nextSubdir;
  // With options.own: the ids of its directories, which keep their places.
  std::unordered_set<int64_t> ownDirs;
  // The directory entered last, the names queued in it (a name that two
  // masks match is reported twice), its stored files and where the next
  // is expected, and those of a large one by name once one was not there.
  std::string currentDir;
  const std::string* currentPath = nullptr;
  int64_t currentDirId = 0;
  int64_t nextFile = 0;
  std::unordered_set<std::string> currentNames;
  std::pair<size_t, size_t> currentOlds;
  size_t expectedOld = 0;
  std::unordered_map<std::string_view, size_t> currentOldsByName;
  // Every file found, as it is now stored, for the packed form.
  std::vector<FileRecord> kept;
  int64_t outstanding = 0;  // jobs handed out whose results are not applied
  int64_t batchGrams = 0;
  int64_t batchFiles = 0;
  std::vector<Result> moves;
};

// ---------------------------------------------------------------- the refresh thread

void Refresh::State::Run() {
  refresher = std::this_thread::get_id();
  bool completedHere = false;
  try {
    Load();
    if (Work()) {
      Complete();
      completedHere = true;
    }
  } catch (const Abandoned&) {
    // Undone below.
  } catch (const EIndexFull&) {
    std::lock_guard lock(mutex);
    error = std::current_exception();
    failed = true;
    full = true;
  } catch (...) {
    std::lock_guard lock(mutex);
    error = std::current_exception();
    failed = true;
  }
  try {
    StopReaders();
    if (full) {
      store.RecoverFromFull();
    } else if (!completedHere) {
      store.Rollback();
    }
  } catch (...) {
    // The batch under way dies with the connection.
  }
  Publish();
  {
    std::lock_guard lock(mutex);
    done = true;
    completed = completedHere;
  }
  ended.notify_all();
}

// Takes what the walk and the readers have for it until the walk has ended
// and every file is written; false when abandoned.
bool Refresh::State::Work() {
  for (;;) {
    std::deque<Refresh::Event> taken;
    std::deque<Result> finished;
    bool walkDone = false;
    {
      std::unique_lock lock(mutex);
      workReady.wait(lock, [this] {
        return abandon || !events.empty() || !results.empty() || (walkEnded && outstanding == 0);
      });
      if (abandon) return false;
      taken.swap(events);
      finished.swap(results);
      pendingGrams = 0;
      walkDone = walkEnded;
    }
    if (!finished.empty()) roomReady.notify_all();
    std::vector<Job> handedOut;
    for (Refresh::Event& event : taken) {
      if (event.name.empty()) {
        HandleDir(event.dir);
      } else {
        HandleFile(event, handedOut);
      }
    }
    if (!handedOut.empty()) {
      outstanding += static_cast<int64_t>(handedOut.size());
      bool wake = false;
      {
        std::lock_guard lock(mutex);
        wake = jobs.empty();
        for (Job& job : handedOut) jobs.push_back(std::move(job));
      }
      if (wake) jobReady.notify_all();
      AddReaders();
      if (readers.empty()) ExamineHere();
    }
    for (Result& result : finished) {
      --outstanding;
      assert(outstanding >= 0);  // invariant 4
      Apply(result);
    }
    if (!finished.empty()) AddReaders();
    Publish();
    if (walkDone && taken.empty() && outstanding == 0) return true;
  }
}

// After the walk: moved files, removals, the last commit.
void Refresh::State::Complete() {
  assert(outstanding == 0);  // invariant 5
  StopReaders();
  assert(readers.empty() && Drained());  // invariant 6
  EnsureBatch();
  // A file found at a new place takes over the entry of the one it was,
  // when that one was not found at its own place; otherwise it is read.
  Scratch scratch;
  for (Result& move : moves) {
    if (Abandoning()) throw Abandoned{};
    const size_t from = static_cast<size_t>(move.movedFrom);
    if (!oldSeen[from]) {
      oldSeen[from] = 1;
      ++counts.moved;
      FileStamp stamp = move.stamp;
      if (std::max(stamp.modified, stamp.changed) >= Now() - options.recentNs) stamp.changed = 0;
      store.SetFilePlace(olds[from].id, move.job.dir, move.job.name, move.job.pos, stamp);
      Keep(move.job, stamp);
      Counted(0);
    } else {
      move.job.looked = {};  // looked at again, as it is now
      Result read = Examine(std::move(move.job), false, scratch);
      Apply(read);
    }
  }
  moves.clear();
  // A directory of a watcher's refresh that the walk did not report went
  // meanwhile: the refresh of the one that held it removes it with all it
  // held, which this one did not load.
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (dirSeen[i] || !ownDirs.contains(dirs[i].id)) continue;
    dirSeen[i] = 1;
    const auto [first, end] = oldsOfDir[dirs[i].id];
    for (size_t k = first; k < end; ++k) oldSeen[k] = 1;
  }
  for (size_t i = 0; i < olds.size(); ++i) {
    if (oldSeen[i]) continue;
    store.DeleteFile(olds[i].id);
    ++counts.removed;
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (!dirSeen[i]) store.DeleteDir(dirs[i].id);
  }
  if (Abandoning()) throw Abandoned{};
  if (options.quickCheck) {
    std::vector<DirRecord> seen;
    for (size_t i = 0; i < dirs.size(); ++i) {
      if (dirSeen[i]) seen.push_back(dirs[i]);
    }
    std::sort(kept.begin(), kept.end(), [](const FileRecord& a, const FileRecord& b) {
      return a.dir != b.dir ? a.dir < b.dir : a.pos < b.pos;
    });
    const std::string packed = PackCheck(root, seen, kept);
    if (!packed.empty() && packed != store.Check(root)) store.SetCheck(root, packed);
  }
  // A watcher's refresh leaves the time of an update that did not finish
  // behind its start: only a refresh of the whole tree completes that.
  bool complete = true;
  if (!options.own.empty()) {
    for (const TreeRecord& known : store.Trees()) complete = complete && (known.id != tree || !known.CutShort());
  }
  if (complete) store.SetTreeUpdated(tree, Now());
  store.Commit();
}

void Refresh::State::Keep(const Job& job, const FileStamp& stamp) {
  if (!options.quickCheck) return;
  FileRecord file;
  file.dir = job.dir;
  file.name = job.name;
  file.pos = job.pos;
  file.stamp = stamp;
  kept.push_back(std::move(file));
}

bool Refresh::State::Drained() const {
  std::lock_guard lock(mutex);
  return walkEnded && events.empty() && jobs.empty() && results.empty();
}

bool Refresh::State::Abandoning() {
  std::lock_guard lock(mutex);
  return abandon;
}

void Refresh::State::Publish() {
  std::lock_guard lock(mutex);
  shared = counts;
}

void Refresh::State::Load() {
  if (options.own.empty()) {
    LoadTree();
  } else {
    LoadOwn();
  }
  std::erase_if(olds, [this](const FileRecord& file) { return !oldsOfDir.contains(file.dir); });
  // An update stores each directory's files together, in walk order.
  auto walkOrder = [](const FileRecord& a, const FileRecord& b) {
    return a.dir != b.dir ? a.dir < b.dir : a.pos < b.pos;
  };
  if (!std::is_sorted(olds.begin(), olds.end(), walkOrder)) std::sort(olds.begin(), olds.end(), walkOrder);
  for (size_t i = 0, first = 0; i < olds.size(); ++i) {
    if (i + 1 == olds.size() || olds[i + 1].dir != olds[i].dir) {
      oldsOfDir[olds[i].dir] = {first, i + 1};
      first = i + 1;
    }
  }
  oldSeen.assign(olds.size(), 0);
  loaded = true;
}

void Refresh::State::Known(DirRecord dir) {
  if (oldsOfDir.contains(dir.id)) return;
  oldsOfDir[dir.id] = {};
  dirs.push_back(std::move(dir));
  dirByPath.emplace(dirs.back().path, dirs.size() - 1);
  dirSeen.push_back(0);
}

void Refresh::State::LoadOwn() {
  // The directories of own with the files each holds, and those stored
  // below the directories of whole with theirs: a few rows each, read
  // by their directory.
  for (const std::string& path : options.own) {
    std::optional<DirRecord> dir = store.FindDir(path);
    if (!dir) continue;
    // A subdirectory that came goes after those it holds.
    int64_t next = 0;
    for (const DirRecord& subdir : store.Subdirs(dir->id)) next = std::max(next, subdir.pos + 1);
    nextSubdir[path] = next;
    ownDirs.insert(dir->id);
    Known(std::move(*dir));
  }
  for (const std::string& path : options.whole) {
    for (DirRecord& dir : store.Dirs(path)) Known(std::move(dir));
  }
  for (const DirRecord& dir : dirs) {
    std::vector<FileRecord> files = store.FilesIn(dir.id);
    olds.insert(olds.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  }
}

void Refresh::State::LoadTree() {
  // The stored files load on a connection of their own while the
  // directories load on this one; nothing is written before both are in.
  // An in-memory store has no second connection.
  std::exception_ptr failure;
  std::thread loader;
  if (store.Path() != ":memory:") {
    try {
      loader = std::thread([this, &failure] {
        try {
          olds = store.Reopen(IndexStore::Mode::kRead)->Files();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: loaded below, on this one.
    }
  }
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{loader};
  std::vector<DirRecord> known = store.Dirs(root);
  dirByPath.reserve(known.size());
  for (DirRecord& dir : known) Known(std::move(dir));
  if (loader.joinable()) {
    loader.join();
  } else {
    olds = store.Files();
  }
  if (failure) std::rethrow_exception(failure);
}

void Refresh::State::HandleDir(const std::string& dir) {
  EnsureBatch();
  ++counts.dirs;
  currentDir = dir;
  currentNames.clear();
  nextFile = 0;
  currentOldsByName.clear();
  auto it = dirByPath.find(dir);
  DirRecord place{0, tree, 0, dir, 0};
  if (it != dirByPath.end() && (dir == root || ownDirs.contains(dirs[it->second].id))) {
    // A refresh below the tree's own directory keeps its root's place, and
    // a watcher's the places of the directories it covers.
    place.parent = dirs[it->second].parent;
    place.pos = dirs[it->second].pos;
  } else if (dir != root) {
    const std::string parent = ParentDir(dir);
    auto up = dirByPath.find(parent);
    if (up != dirByPath.end()) place.parent = dirs[up->second].id;
    place.pos = nextSubdir[parent]++;
  }
  if (it == dirByPath.end()) {
    place.id = store.AddDir(place);
    dirs.push_back(std::move(place));
    dirByPath.emplace(dirs.back().path, dirs.size() - 1);
    dirSeen.push_back(1);
    currentDirId = dirs.back().id;
    currentPath = &dirs.back().path;
    currentOlds = {};
    expectedOld = 0;
    return;
  }
  DirRecord& known = dirs[it->second];
  dirSeen[it->second] = 1;
  currentDirId = known.id;
  currentPath = &known.path;
  auto stored = oldsOfDir.find(known.id);
  currentOlds = stored == oldsOfDir.end() ? std::pair<size_t, size_t>{} : stored->second;
  expectedOld = currentOlds.first;
  if (known.parent != place.parent || known.pos != place.pos) {
    store.SetDirPlace(known.id, place.parent, place.pos);
    known.parent = place.parent;
    known.pos = place.pos;
  }
}

void Refresh::State::HandleFile(Refresh::Event& event, std::vector<Job>& handedOut) {
  assert(OnRefreshThread());  // invariant 1
  // A file event names its directory only when it is not the one before.
  if (!event.dir.empty() && event.dir != currentDir) HandleDir(event.dir);
  if (options.namesRepeat && !currentNames.insert(event.name).second) return;
  Result result;
  Job& job = result.job;
  job.dirPath = currentPath;
  job.dir = currentDirId;
  job.name = std::move(event.name);
  job.pos = nextFile++;
  job.old = FindOld(job.name);
  job.looked = event.looked;
  if (job.looked.kind == Looked::kNot || Compare(result, true)) {
    handedOut.push_back(std::move(job));
  } else {
    Apply(result);
  }
}

int Refresh::State::FindOld(const std::string& name) {
  const auto [first, end] = currentOlds;
  // Unless files came or went, the next one stored is the one.
  if (expectedOld < end && olds[expectedOld].name == name) return static_cast<int>(expectedOld++);
  constexpr size_t kFewFiles = 16;
  size_t found = end;
  if (end - first <= kFewFiles) {
    for (size_t i = first; i < end && found == end; ++i) {
      if (olds[i].name == name) found = i;
    }
  } else {
    if (currentOldsByName.empty()) {
      for (size_t i = first; i < end; ++i) currentOldsByName.emplace(olds[i].name, i);
    }
    auto it = currentOldsByName.find(name);
    if (it != currentOldsByName.end()) found = it->second;
  }
  if (found == end) return -1;
  expectedOld = found + 1;
  return static_cast<int>(found);
}

void Refresh::State::EnsureBatch() {
  assert(OnRefreshThread() && loaded);  // invariants 1, 2
  if (!store.InTransaction()) store.Begin();
}

void Refresh::State::Counted(int64_t grams) {
  assert(store.InTransaction());  // invariant 7
  batchGrams += grams;
  ++batchFiles;
  if (batchGrams >= options.batchGrams || batchFiles >= options.batchFiles) {
    store.Commit();
    batchGrams = batchFiles = 0;
  }
}

void Refresh::State::Apply(Result& result) {
  const Job& job = result.job;
  const FileRecord* old = job.old >= 0 ? &olds[static_cast<size_t>(job.old)] : nullptr;
  if (result.outcome != Outcome::kSkip) ++counts.files;
  switch (result.outcome) {
    case Outcome::kSkip:
      return;
    case Outcome::kMoved:
      moves.push_back(std::move(result));
      return;
    case Outcome::kUnchanged:
      oldSeen[static_cast<size_t>(job.old)] = 1;
      ++counts.unchanged;
      Keep(job, old->stamp);
      if (old->dir != job.dir || old->pos != job.pos) {
        EnsureBatch();
        store.SetFilePlace(old->id, job.dir, job.name, job.pos, old->stamp);
        Counted(0);
      }
      return;
    case Outcome::kFailed: {
      ++counts.failed;
      std::lock_guard lock(mutex);
      errors.push_back({job.Path(), result.reason});
      break;
    }
    case Outcome::kRead:
      ++counts.read;
      counts.bytes += result.bytes;
      break;
  }
  EnsureBatch();
  Keep(job, result.stamp);
  const std::vector<GramId>* grams = result.outcome == Outcome::kRead ? &result.grams : nullptr;
  if (old) {
    oldSeen[static_cast<size_t>(job.old)] = 1;
    store.SetFileContent(old->id, result.stamp, grams);
    if (old->dir != job.dir || old->pos != job.pos) store.SetFilePlace(old->id, job.dir, job.name, job.pos, result.stamp);
  } else {
    FileRecord file;
    file.dir = job.dir;
    file.name = job.name;
    file.pos = job.pos;
    file.stamp = result.stamp;
    store.AddFile(file, grams);
  }
  Counted(static_cast<int64_t>(result.grams.size()));
}

// ---------------------------------------------------------------- readers

int Refresh::State::ReadingLimit() const {
  const int limit = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(limit, 1, kMaxThreads);
}

void Refresh::State::AddReaders() {
  assert(OnRefreshThread());  // invariant 1
  const int limit = ReadingLimit();
  size_t waiting = 0;
  {
    std::lock_guard lock(mutex);
    waiting = jobs.size();
  }
  while (!noMoreReaders && reading.load() < limit &&
         (readers.empty() || waiting > kJobsPerReader * readers.size())) {
    ++reading;
    try {
      readers.emplace_back([this] { ReaderLoop(); });
    } catch (const std::system_error&) {
      --reading;
      noMoreReaders = true;  // those there are do the work; with none, this thread does
    }
  }
}

void Refresh::State::ExamineHere() {
  assert(OnRefreshThread() && readers.empty());  // invariants 1, 5
  std::deque<Job> taken;
  {
    std::lock_guard lock(mutex);
    taken.swap(jobs);
  }
  Scratch scratch;
  for (Job& job : taken) {
    Result result = Examine(std::move(job), true, scratch);
    --outstanding;
    assert(outstanding >= 0);  // invariant 4
    Apply(result);
  }
}

void Refresh::State::StopReaders() {
  assert(OnRefreshThread());  // invariant 1
  {
    std::lock_guard lock(mutex);
    readersStop = true;
  }
  stopReading = true;
  jobReady.notify_all();
  roomReady.notify_all();
  for (std::thread& reader : readers) reader.join();
  reading -= static_cast<int>(readers.size());
  readers.clear();
  stopReading = false;
}

void Refresh::State::ReaderLoop() {
  Scratch scratch;
  std::vector<Job> taken;
  std::vector<Result> finished;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      jobReady.wait(lock, [this] { return readersStop || !jobs.empty(); });
      if (readersStop) return;
      while (!jobs.empty() && taken.size() < kJobGroup) {
        taken.push_back(std::move(jobs.front()));
        jobs.pop_front();
      }
    }
    int64_t grams = 0;
    for (Job& job : taken) {
      finished.push_back(Examine(std::move(job), true, scratch));
      grams += static_cast<int64_t>(finished.back().grams.size());
    }
    taken.clear();
    bool wake = false;
    {
      std::unique_lock lock(mutex);
      roomReady.wait(lock, [this] { return readersStop || results.empty() || pendingGrams < kMaxPendingGrams; });
      if (readersStop) return;
      wake = results.empty();
      pendingGrams += grams;
      for (Result& result : finished) results.push_back(std::move(result));
    }
    finished.clear();
    if (wake) workReady.notify_one();
  }
}

Result Refresh::State::Examine(Job job, bool allowMove, Scratch& scratch) const {
  Result result;
  result.job = std::move(job);
  Job& found = result.job;
  const char* lookup = nullptr;
  const int dirFd = scratch.Dir(found, lookup);
  if (found.looked.kind == Looked::kNot) {
    io::Status status;
    found.looked.kind = io::StatAt(dirFd, lookup, true, status) && S_ISREG(status.mode) ? Looked::kRegular
                                                                                       : Looked::kOther;
    found.looked.stamp = StampOf(status);
  }
  if (Compare(result, allowMove)) Read(result, dirFd, lookup, scratch);
  return result;
}

bool Refresh::State::Compare(Result& result, bool allowMove) const {
  const Looked& looked = result.job.looked;
  result.outcome = Outcome::kSkip;
  if (looked.kind != Looked::kRegular) return false;
  const io::Identity identity{looked.stamp.device, looked.stamp.inode};
  if (std::find(options.leaveOut.begin(), options.leaveOut.end(), identity) != options.leaveOut.end()) {
    return false;
  }
  result.stamp = looked.stamp;
  if (result.job.old >= 0) {
    // A stored stamp without its change time was taken too close to a
    // change to be trusted.
    const FileStamp& stored = olds[static_cast<size_t>(result.job.old)].stamp;
    if (stored.changed != 0 && stored == result.stamp && !options.rereadAll) {
      result.outcome = Outcome::kUnchanged;
      return false;
    }
  } else if (allowMove) {
    // A move keeps identity, size and modification time (the change time
    // moves on).
    auto identityOf = [this](int i) {
      const FileStamp& stamp = olds[static_cast<size_t>(i)].stamp;
      return io::Identity{stamp.device, stamp.inode};
    };
    auto before = [](const io::Identity& a, const io::Identity& b) {
      return std::pair(a.device, a.inode) < std::pair(b.device, b.inode);
    };
    std::call_once(identitiesSorted, [&] {
      byIdentity.resize(olds.size());
      for (size_t i = 0; i < olds.size(); ++i) byIdentity[i] = static_cast<int>(i);
      std::sort(byIdentity.begin(), byIdentity.end(), [&](int a, int b) {
        return before(identityOf(a), identityOf(b)) || (identityOf(a) == identityOf(b) && a < b);
      });
    });
    const io::Identity found{result.stamp.device, result.stamp.inode};
    for (auto it = std::lower_bound(byIdentity.begin(), byIdentity.end(), found,
                                    [&](int i, const io::Identity& id) { return before(identityOf(i), id); });
         it != byIdentity.end() && identityOf(*it) == found; ++it) {
      const FileRecord& old = olds[static_cast<size_t>(*it)];
      if (old.indexed && old.stamp.changed != 0 && old.stamp.size == result.stamp.size &&
          old.stamp.modified == result.stamp.modified) {
        result.outcome = Outcome::kMoved;
        result.movedFrom = *it;
        return false;
      }
    }
  }
  return true;
}

void Refresh::State::Read(Result& result, int dirFd, const char* lookup, Scratch& scratch) const {
  result.outcome = Outcome::kFailed;
  // A failure is tried again by the next refresh.
  result.stamp.changed = 0;
  io::FileReader& file = scratch.file;
  const int opened = file.Open(dirFd, lookup);
  if (opened != 0) {
    if (opened == io::FileReader::kNotRegular) {
      result.outcome = Outcome::kSkip;
    } else {
      result.reason = std::strerror(opened);
    }
    return;
  }
  struct Closing {
    io::FileReader& file;
    ~Closing() { file.Close(); }
  } closing{file};
  // The file the walk looked at, and no other: its directory is opened
  // again by its path, which a link put in its place would lead elsewhere.
  const FileStamp& looked = result.job.looked.stamp;
  if (!(file.Id() == io::Identity{looked.device, looked.inode})) {
    result.reason = kReplaced;
    return;
  }
  GramSet& set = scratch.set;
  // A document's or archive's grams are those of the text find -t reads.
  switch (ReadDocument(result, file, set)) {
    case DocumentRead::kNone: break;
    case DocumentRead::kFailed: return;
    case DocumentRead::kRead: {
      if (options.afterRead) options.afterRead(result.job.Path());
      const io::Change change = file.Changed();
      if (change == io::Change::kShrank || change == io::Change::kRewritten) {
        result.reason = io::kChangedWhileRead;
        return;
      }
      result.outcome = Outcome::kRead;
      result.grams = set.Grams();
      result.stamp = StampOf(file.Opened());
      if (change != io::Change::kNone || std::max(result.stamp.modified, result.stamp.changed) >= Now() - options.recentNs) {
        result.stamp.changed = 0;
      }
      return;
    }
  }
  // A dense file is read again for its runs of four; few files are.
  if (!Feed(file, false, scratch, result) || (set.Count() >= kDenseGrams && !Feed(file, true, scratch, result))) {
    return;
  }
  if (options.afterRead) options.afterRead(result.job.Path());
  // What was read of a file that shrank or was rewritten meanwhile is no
  // file that ever was: it is left to every search, and to the next
  // refresh.
  const io::Change change = file.Changed();
  if (change == io::Change::kShrank || change == io::Change::kRewritten) {
    result.reason = io::kChangedWhileRead;
    return;
  }
  io::Status now;
  const bool stable = change == io::Change::kNone && io::StatOf(file.Descriptor(), now) &&
                      StampOf(now) == StampOf(file.Opened());
  result.outcome = Outcome::kRead;
  result.grams = set.Grams();
  result.stamp = StampOf(file.Opened());
  // Changed while read, or so recently that a change within the same tick
  // of the file system's clock would leave the stamp as it is.
  if (!stable || std::max(result.stamp.modified, result.stamp.changed) >= Now() - options.recentNs) {
    result.stamp.changed = 0;
  }
}

Refresh::State::DocumentRead Refresh::State::ReadDocument(Result& result, io::FileReader& file, GramSet& set) const {
  const extract::Settings& settings = options.documents;
  if (!settings.Any() || file.Size() == 0) return DocumentRead::kNone;
  char head[extract::kHeadBytes];
  const int64_t got = file.ReadAt(head, std::min<int64_t>(file.Size(), extract::kHeadBytes), 0);
  const extract::Kind kind = extract::KindOf(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
  if (!extract::Extracts(kind, settings)) return DocumentRead::kNone;
  // Each part's grams, then (for a dense text) its runs of four too: the
  // parts are held for that second pass up to kMaxHeldText, read again past it.
  constexpr int64_t kMaxHeldText = int64_t{64} << 20;
  std::vector<std::string> held;
  int64_t heldBytes = 0;
  bool allHeld = true;
  auto pass = [&](bool fourGrams, bool keep) {
    extract::Reader reader(settings, [this] {
      if (stopReading) throw StopReading{};
    });
    extract::DocumentFailure failure;
    if (!reader.Begin(file.Descriptor(), kind, failure)) {
      if (failure.message.empty()) return DocumentRead::kNone;
      result.reason = failure.message;
      return DocumentRead::kFailed;
    }
    extract::Item item;
    while (reader.Next(item, failure) != extract::Item::Type::kEnd) {
      if (item.type != extract::Item::Type::kPart) continue;
      set.Feed(reinterpret_cast<const uint8_t*>(item.part.text.data()), item.part.text.size());
      if (!fourGrams) result.bytes += static_cast<int64_t>(item.part.text.size());
      if (!keep) continue;
      heldBytes += static_cast<int64_t>(item.part.text.size());
      if (heldBytes > kMaxHeldText) {
        allHeld = false;
        held.clear();
      } else if (allHeld) {
        held.push_back(std::move(item.part.text));
      }
    }
    if (!failure.message.empty()) {
      result.reason = failure.message;
      return DocumentRead::kFailed;
    }
    return DocumentRead::kRead;
  };
  try {
    set.Clear(false);
    const DocumentRead first = pass(false, true);
    if (first != DocumentRead::kRead || set.Count() < kDenseGrams) return first;
    set.Clear(true);
    if (!allHeld) return pass(true, false);
    for (const std::string& text : held) set.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return DocumentRead::kRead;
  } catch (const StopReading&) {
    result.outcome = Outcome::kSkip;
    return DocumentRead::kFailed;
  }
}

bool Refresh::State::Feed(io::FileReader& file, bool fourGrams, Scratch& scratch, Result& result) const {
  GramSet& set = scratch.set;
  set.Clear(fourGrams);
  // The runs of data, each [start, end); the last may run to the end.
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int64_t at = 0, start = 0, end = 0; file.NextData(at, start, end); at = end) {
    runs.emplace_back(start, end);
    if (end == io::FileReader::kToTheEnd) break;
  }
  std::atomic<int> failure{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<bool> stopped{false};
  // Feeds [from, to) to into, counting the bytes from counted on; false
  // when the reading must end (stopped, failed, or the file's end).
  auto feedRange = [&](int64_t from, int64_t to, int64_t counted, GramSet& into, std::vector<uint8_t>& buffer) {
    for (int64_t offset = from; offset < to;) {
      if (stopReading || stopped || failure != 0) {
        stopped = stopped || stopReading;
        return false;
      }
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer.size()), to - offset);
      const int64_t n = file.ReadAt(buffer.data(), want, offset);
      if (n < 0) {
        int none = 0;
        failure.compare_exchange_strong(none, errno == 0 ? EIO : errno);
        return false;
      }
      into.Feed(buffer.data(), static_cast<size_t>(n));
      bytes += std::max<int64_t>(0, offset + n - std::max(offset, counted));
      offset += n;
      if (n < want) return false;  // the file ends here now
    }
    return true;
  };
  const uint8_t hole = 0;
  const bool bounded = !runs.empty() && runs.back().second != io::FileReader::kToTheEnd;
  if (file.Size() < kWindowedBytes || !bounded || ReadingLimit() <= 1) {
    posix_fadvise(file.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    for (size_t i = 0; i < runs.size(); ++i) {
      if (i > 0) set.Feed(&hole, 1);
      if (!feedRange(runs[i].first, runs[i].second, runs[i].first, set, scratch.buffer)) break;
    }
  } else {
    // Windows of the runs, each read from a run's few bytes before it, so
    // that what ends inside it is whole.
    struct Window {
      int64_t runStart, start, end;
    };
    std::vector<Window> windows;
    for (const auto& [start, end] : runs) {
      for (int64_t at = start; at < end; at += kWindowBytes) windows.push_back({start, at, std::min(end, at + kWindowBytes)});
    }
    std::atomic<size_t> next{0};
    auto work = [&](GramSet& into, std::vector<uint8_t>& buffer) {
      for (size_t w; (w = next.fetch_add(1)) < windows.size();) {
        const Window& window = windows[w];
        const int64_t from = std::max(window.runStart, window.start - static_cast<int64_t>(kMostRunBytes));
        into.Feed(&hole, 1);  // a run never joins the bytes of another window
        if (!feedRange(from, window.end, window.start, into, buffer)) return;
      }
    };
    // A reader counts itself in reading; the refresh thread, reading a
    // file itself, does not.
    const int limit = ReadingLimit() - (OnRefreshThread() ? 1 : 0);
    std::vector<std::thread> helpers;
    std::vector<std::unique_ptr<GramSet>> sets;
    // Room for all at once: once a helper runs, keeping its set cannot fail.
    sets.reserve(windows.size());
    helpers.reserve(windows.size());
    for (int have = reading.load(); helpers.size() + 1 < windows.size() && have < limit;) {
      if (!reading.compare_exchange_weak(have, have + 1)) continue;
      try {
        auto own = std::make_unique<GramSet>();
        own->Clear(fourGrams);
        helpers.emplace_back([&work, into = own.get()] {
          std::vector<uint8_t> buffer(kReadChunk);
          work(*into, buffer);
        });
        sets.push_back(std::move(own));
      } catch (const std::exception&) {
        --reading;
        break;  // no more threads to be had: those there are read
      }
      have = reading.load();
    }
    work(set, scratch.buffer);
    for (std::thread& helper : helpers) helper.join();
    reading -= static_cast<int>(helpers.size());
    for (const auto& other : sets) set.Merge(*other);
  }
  if (!fourGrams) result.bytes += bytes;
  if (stopped) {
    result.outcome = Outcome::kSkip;
    return false;
  }
  if (failure != 0) {
    result.reason = std::strerror(failure);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- Refresh

Refresh::Refresh(IndexStore& store, int64_t tree, std::string root, RefreshOptions options)
    : state_(std::make_unique<State>(store, tree, std::move(root), options)) {
  try {
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
  } catch (const std::system_error& error) {
    throw EIndexError(store.Path() + ": cannot start the thread that writes the index: " + error.code().message());
  }
}

Refresh::~Refresh() { Abandon(); }

void Refresh::Dir(const std::string& dir) {
  pending_.push_back({dir, {}, {}});
  lastDir_ = dir;
  if (pending_.size() >= kEventGroup) Flush();
}

void Refresh::File(const std::string& dir, const std::string& name, const Looked& looked) {
  if (name.empty()) return;
  if (dir == lastDir_) {
    pending_.push_back({{}, name, looked});
  } else {
    pending_.push_back({dir, name, looked});
    lastDir_ = dir;
  }
  if (pending_.size() >= kEventGroup) Flush();
}

void Refresh::Flush() {
  if (pending_.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    assert(!state_->walkEnded);  // invariant 3
    wake = state_->events.empty();
    for (Event& event : pending_) state_->events.push_back(std::move(event));
  }
  pending_.clear();
  if (wake) state_->workReady.notify_one();
}

bool Refresh::Failed() const { return state_->failed; }

RefreshCounts Refresh::Counts() const {
  std::lock_guard lock(state_->mutex);
  return state_->shared;
}

std::vector<RefreshError> Refresh::TakeErrors() {
  std::lock_guard lock(state_->mutex);
  std::vector<RefreshError> taken;
  taken.swap(state_->errors);
  return taken;
}

bool Refresh::Finish(const std::function<bool()>& stop) {
  State& s = *state_;
  Flush();
  {
    std::lock_guard lock(s.mutex);
    s.walkEnded = true;
  }
  s.workReady.notify_one();
  for (;;) {
    {
      std::unique_lock lock(s.mutex);
      if (s.ended.wait_for(lock, kStopPoll, [&s] { return s.done; })) break;
    }
    if (stop && stop()) {
      // The refresh may have committed its last batch meanwhile.
      Abandon();
      if (s.error) std::rethrow_exception(s.error);
      return s.completed;
    }
  }
  s.thread.join();
  assert(s.done);  // invariant 8
  if (s.error) std::rethrow_exception(s.error);
  return s.completed;
}

void Refresh::Abandon() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  {
    std::lock_guard lock(s.mutex);
    s.abandon = true;
  }
  s.workReady.notify_one();
  s.thread.join();
}

}  // namespace vyn::index
