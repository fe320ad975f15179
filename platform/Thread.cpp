// Threads. A thread that frees itself cannot join itself: its handle goes to
// a list of retired handles once the object is gone, and whoever starts the
// next thread, or the process on its way out, joins them, so that no thread
// of ours is still running our code while the program's statics are
// destroyed.
#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/Application.h"

namespace vyn {
namespace {

// Nice values: the system's range, and the steps from the creator's value.
constexpr int kNiceLowest = 19;
constexpr int kNiceHighest = -20;
// ORDER PRIORITY
constexpr int kNiceSteps[] = {0, 10, 5, 0, -5, -10, 0};

// How long a main thread waiting for a thread sleeps between looks when no
// wake-up arrives; the thread's end wakes it at once, so this only bounds a
// missed wake-up.
constexpr std::chrono::milliseconds kMainThreadPoll{100};

struct Retired {
  std::mutex mutex;
  std::vector<std::thread> handles;
  bool closing = false;  // the process is exiting: late arrivals detach
};

// Never destroyed, so that a thread ending during exit still finds it.
Retired& RetiredHandles() {
  static Retired& retired = *new Retired;
  return retired;
}

void JoinAll(std::vector<std::thread>& handles) {
  for (std::thread& handle : handles) handle.join();
}

// Joins the handles of threads that freed themselves; each has left our
// code, so the joins return at once.
void ReapRetired() {
  std::vector<std::thread> handles;
  {
    Retired& retired = RetiredHandles();
    std::lock_guard lock(retired.mutex);
    handles.swap(retired.handles);
  }
  JoinAll(handles);
}

// Joins the last retired handles when the process exits.
struct ReapAtExit {
  ReapAtExit() { RetiredHandles(); }
  ~ReapAtExit() {
    std::vector<std::thread> handles;
    {
      Retired& retired = RetiredHandles();
      std::lock_guard lock(retired.mutex);
      retired.closing = true;
      handles.swap(retired.handles);
    }
    JoinAll(handles);
  }
} gReapAtExit;

void Retire(std::thread handle) {
  Retired& retired = RetiredHandles();
  std::lock_guard lock(retired.mutex);
  if (retired.closing) {
    handle.detach();
  } else {
    retired.handles.push_back(std::move(handle));
  }
}

int NiceFor(TThreadPriority priority, int base) {
  if (priority == tpIdle) return kNiceLowest;
  if (priority == tpTimeCritical) return kNiceHighest;
  return std::clamp(base + kNiceSteps[priority], kNiceHighest, kNiceLowest);
}

}  // namespace

TThread::TThread(bool CreateSuspended) : createSuspended_(CreateSuspended) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's
  if (errno == 0) baseNice_ = nice;
}

TThread::~TThread() {
  std::thread::id self = std::this_thread::get_id();
  bool running;
  {
    std::lock_guard lock(mutex_);
    running = started_ && !ended_ && threadId_ != self;
  }
  if (running) {
    Terminate();
    WaitUntilEnded();
  }
  std::thread handle;
  {
    std::lock_guard lock(mutex_);
    handle = std::move(thread_);
  }
  if (handle.joinable()) {
    if (handle.get_id() == self) {
      handle.detach();  // deleted from its own Execute; nothing to wait for
    } else {
      handle.join();
    }
  }
}

void TThread::AfterConstruction() {
  if (!createSuspended_) Start();
}

void TThread::Start() {
  ReapRetired();
  std::lock_guard lock(mutex_);
  if (started_) throw EThread("thread already started");
  // Run waits for this lock, so it sees thread_ and threadId_ set.
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
  started_ = true;
}

void TThread::Run() {
  {
    std::lock_guard lock(mutex_);
    tid_ = gettid();
    ApplyPriorityLocked();
  }
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      std::lock_guard lock(mutex_);
      fatal_ = std::current_exception();
    }
  }
  bool freeIt = FreeOnTerminate();
  finished_.store(true, std::memory_order_release);
  try {
    DoTerminate();
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!fatal_) fatal_ = std::current_exception();
  }
  std::thread self;
  {
    std::lock_guard lock(mutex_);
    tid_ = 0;  // the id may be reused once we are gone
    if (freeIt) self = std::move(thread_);
    ended_ = true;
    // Under the lock: a waiter may destroy the object once it sees ended_.
    endSignal_.notify_all();
  }
  Application().Wake();
  if (freeIt) {
    delete this;
    Retire(std::move(self));
  }
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

int TThread::WaitFor() {
  {
    std::lock_guard lock(mutex_);
    if (!started_) throw EThread("cannot wait for a thread that has not started");
    if (threadId_ == std::this_thread::get_id()) throw EThread("a thread cannot wait for itself");
  }
  if (FreeOnTerminate()) {
    throw EThread("cannot wait for a thread that frees itself when it ends");
  }
  WaitUntilEnded();
  JoinHandle();
  return ReturnValue();
}

void TThread::WaitUntilEnded() {
  TApplication& app = Application();
  if (!app.IsMainThread()) {
    std::unique_lock lock(mutex_);
    endSignal_.wait(lock, [this] { return ended_; });
    return;
  }
  auto ended = [this] {
    std::lock_guard lock(mutex_);
    return ended_;
  };
  while (!ended()) {
    app.CheckSynchronize();
    if (ended()) break;
    app.WaitForWork(kMainThreadPoll);
  }
}

void TThread::JoinHandle() {
  std::thread handle;
  {
    std::lock_guard lock(mutex_);
    handle = std::move(thread_);
  }
  if (handle.joinable()) handle.join();
}

TThreadPriority TThread::Priority() const {
  std::lock_guard lock(mutex_);
  return priority_;
}

void TThread::SetPriority(TThreadPriority priority) {
  std::lock_guard lock(mutex_);
  priority_ = priority;
  ApplyPriorityLocked();
}

void TThread::ApplyPriorityLocked() {
  if (tid_ == 0) return;
  // Linux keeps a nice value per thread; raising one may need privileges,
  // and a refusal leaves the thread as it was.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), NiceFor(priority_, baseNice_));
}

void TThread::Synchronize(const std::function<void()>& method) {
  Application().Synchronize(method);
}

bool TThread::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool TThread::Suspended() const {
  std::lock_guard lock(mutex_);
  return createSuspended_ && !started_;
}

pid_t TThread::ThreadID() const {
  std::lock_guard lock(mutex_);
  return tid_;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

}  // namespace vyn
