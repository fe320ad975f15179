// The pool of extractor helpers and the reader of one document's parts.
#include "extract/Client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "extract/Extractor.h"
#include "extract/Protocol.h"
#include "io/Descriptor.h"

extern char** environ;

namespace vyn::extract {
namespace {

constexpr const char* kHelperFileName = "vynsearch-extract";
// Idle helpers kept beyond this many are stopped.
constexpr size_t kMaxIdleHelpers = 64;

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string HelperPath(const Settings& settings) {
  if (!settings.helper.empty()) return settings.helper;
  // Beside the object that holds this code: the shared library (installed
  // in LIBDIR, or at the top of the build tree, which keeps the helper in
  // its LIBDIR) or the command (in BINDIR, or in the build tree's cli/).
  // The program's own file comes from the kernel's link to it: the name it
  // was started by may be a link elsewhere, or no path at all.
  std::vector<std::string> objectDirs;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&HelperPath), &info) != 0 && info.dli_fname != nullptr) {
    if (char* real = ::realpath(info.dli_fname, nullptr)) {
      objectDirs.push_back(DirOf(real));
      std::free(real);
    }
  }
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length > 0 && static_cast<size_t>(length) < self.size()) {
    self.resize(static_cast<size_t>(length));
    objectDirs.push_back(DirOf(self));
  }
  for (const std::string& objectDir : objectDirs) {
    for (const std::string& dir : {objectDir + "/vynsearch", objectDir + "/" + VYN_EXTRACT_FROM_TOP,
                                   objectDir + "/" + VYN_EXTRACT_FROM_BIN}) {
      const std::string path = dir + "/" + kHelperFileName;
      if (Executable(path)) return path;
    }
  }
  return {};
}

// ---------------------------------------------------------------- helpers

class HelperProcess {
 public:
  HelperProcess(pid_t pid, int socket, std::string path) : pid_(pid), socket_(socket), path_(std::move(path)) {}
  ~HelperProcess() {
    // Closing the socket ends an idle helper; one that may be busy is killed.
    socket_.Reset();
    if (busy_) ::kill(pid_, SIGKILL);
    Reap();
  }
  int Socket() const { return socket_.Get(); }
  const std::string& Path() const { return path_; }
  void SetBusy(bool busy) { busy_ = busy; }
  // Kills the helper and says how it ended, for a document it left.
  std::string Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
    return {};
  }
  // How the helper ended, once its socket closed under a document.
  std::string Ending() {
    Reap();
    if (WIFSIGNALED(status_)) {
      const int signal = WTERMSIG(status_);
      if (signal == SIGXCPU) {
        return "the extractor used more than " + std::to_string(kDocumentCpuSeconds) + " s of processor time on it";
      }
      return "the extractor crashed on it (" + std::string(::strsignal(signal)) + ")";
    }
    if (WIFEXITED(status_)) return "the extractor ended on it (exit status " + std::to_string(WEXITSTATUS(status_)) + ")";
    return "the extractor ended on it";
  }

 private:
  void Reap() {
    if (reaped_) return;
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pid_t pid_;
  io::Fd socket_;
  std::string path_;
  bool busy_ = true;
  bool reaped_ = false;
  int status_ = 0;
};

namespace {

std::mutex poolMutex;
// Never destroyed: helpers end with the process, their sockets closed.
auto* idleHelpers = new std::vector<std::unique_ptr<HelperProcess>>();

}  // namespace

// ---------------------------------------------------------------- Reader

Reader::Reader(const Settings& settings, Tick tick) : settings_(settings), tick_(std::move(tick)) {}

Reader::~Reader() { Drop(); }

void Reader::Drop() {
  if (helper_ == nullptr) return;
  if (done_) {
    helper_->SetBusy(false);
    std::lock_guard lock(poolMutex);
    if (idleHelpers->size() < kMaxIdleHelpers) {
      idleHelpers->push_back(std::move(helper_));
      return;
    }
  }
  helper_.reset();
}

bool Reader::Fail(DocumentFailure& failure, std::string message, bool encrypted) {
  failure.message = std::move(message);
  failure.encrypted = encrypted;
  return false;
}

bool Reader::Begin(int fd, Kind kind, DocumentFailure& failure) {
  Drop();
  failure = {};
  inProcess_ = false;
  done_ = false;
  if (kind == Kind::kUnicode) {
    // In this process: the whole text, transcoded at once.
    std::string bytes;
    char chunk[1 << 16];
    for (int64_t offset = 0;;) {
      const ssize_t got = ::pread(fd, chunk, sizeof chunk, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fail(failure, std::strerror(errno));
      if (got == 0) break;
      if (static_cast<int64_t>(bytes.size()) + got > 2 * kMaxPartText + 4) {
        return Fail(failure, "its text is larger than " + std::to_string(kMaxPartText >> 20) + " MiB");
      }
      bytes.append(chunk, static_cast<size_t>(got));
      offset += got;
    }
    try {
      local_ = Part("", kFormatNames[kUtf16], static_cast<int64_t>(bytes.size()));
      local_.text = TranscodeUnicode(bytes);
    } catch (const Failure& transcoding) {
      return Fail(failure, transcoding.what());
    }
    inProcess_ = true;
    return true;
  }
  const std::string path = HelperPath(settings_);
  if (path.empty()) {
    done_ = true;
    return Fail(failure, std::string("reading documents needs the extractor helper ") + kHelperFileName +
                             ", which is not installed");
  }
  {
    std::lock_guard lock(poolMutex);
    for (auto it = idleHelpers->begin(); it != idleHelpers->end(); ++it) {
      if ((*it)->Path() == path) {
        helper_ = std::move(*it);
        idleHelpers->erase(it);
        break;
      }
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (helper_ == nullptr) {
      int sockets[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        done_ = true;
        return Fail(failure, std::string("cannot start the extractor: ") + std::strerror(errno));
      }
      io::Fd mine(sockets[0]);
      io::Fd theirs(sockets[1]);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 3);
      char serve[] = "--serve";
      std::string program = path;
      char* argv[] = {program.data(), serve, nullptr};
      pid_t pid = 0;
      const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) {
        done_ = true;
        return Fail(failure, std::string("cannot start the extractor: ") + std::strerror(spawned));
      }
      helper_ = std::make_unique<HelperProcess>(pid, mine.Release(), path);
    }
    helper_->SetBusy(true);
    if (WriteFrame(helper_->Socket(), Frame::kRequest, RequestPayload(settings_), fd)) break;
    // An idle helper that went away: once more with a new one.
    helper_.reset();
    if (attempt == 1) {
      done_ = true;
      return Fail(failure, std::string("cannot reach the extractor: ") + std::strerror(errno));
    }
  }
  const int64_t wall = settings_.wallMilliseconds > 0 ? settings_.wallMilliseconds : kDocumentMilliseconds;
  deadline_ = NowMilliseconds() + wall;
  frames_.Clear();
  // Whether it is a document at all comes first, or its first part.
  int type = 0;
  std::string payload;
  if (!Receive(type, payload, failure)) return false;
  if (static_cast<Frame>(type) == Frame::kPlain) {
    done_ = true;
    Drop();
    return false;
  }
  pendingType_ = type;
  pending_ = std::move(payload);
  return true;
}

bool Reader::Receive(int& type, std::string& payload, DocumentFailure& failure) {
  if (pendingType_ != 0) {
    type = pendingType_;
    payload = std::move(pending_);
    pendingType_ = 0;
    return true;
  }
  bool timedOut = false;
  const Wait wait = [this, &timedOut](int fd) {
    for (;;) {
      const int64_t left = deadline_ - NowMilliseconds();
      if (left <= 0) {
        timedOut = true;
        errno = ETIMEDOUT;
        return false;
      }
      pollfd ready{fd, POLLIN, 0};
      const int result = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, kTickMilliseconds)));
      if (result > 0) return true;
      if (result < 0 && errno != EINTR) return false;
      if (tick_) tick_();
    }
  };
  Frame frame{};
  const int got = frames_.Next(helper_->Socket(), frame, payload, wait);
  if (got == 1) {
    type = static_cast<int>(frame);
    return true;
  }
  const int64_t wall = settings_.wallMilliseconds > 0 ? settings_.wallMilliseconds : kDocumentMilliseconds;
  std::string reason;
  if (timedOut) {
    helper_->Kill();
    reason = "the extractor took longer than " + std::to_string(wall / 1000) + "." +
             std::to_string(wall % 1000 / 100) + " s on it";
  } else if (got == 0) {
    reason = helper_->Ending();
  } else {
    reason = std::string("the extractor's answer cannot be read: ") + std::strerror(errno);
    helper_->Kill();
  }
  helper_.reset();
  done_ = true;
  return Fail(failure, reason);
}

Item::Type Reader::Next(Item& item, DocumentFailure& failure) {
  failure = {};
  item.type = Item::Type::kEnd;
  if (inProcess_) {
    if (done_) return item.type;
    done_ = true;
    item.part = std::move(local_);
    return item.type = Item::Type::kPart;
  }
  if (done_ || helper_ == nullptr) return item.type;
  int type = 0;
  std::string payload;
  auto broken = [&]() {
    helper_->Kill();
    helper_.reset();
    done_ = true;
    Fail(failure, "the extractor's answer breaks the protocol");
    return item.type = Item::Type::kEnd;
  };
  if (!Receive(type, payload, failure)) return item.type;
  switch (static_cast<Frame>(type)) {
    case Frame::kPart: {
      Payload header(payload);
      uint64_t size = 0;
      item.part = Part{};
      if (!header.GetText(item.part.member) || !header.GetText(item.part.format) || !header.GetNumber(size)) {
        return broken();
      }
      item.part.size = static_cast<int64_t>(size);
      for (;;) {
        if (!Receive(type, payload, failure)) return item.type;
        const auto frame = static_cast<Frame>(type);
        if (frame == Frame::kPartEnd) break;
        if (frame == Frame::kText) {
          if (static_cast<int64_t>(item.part.text.size() + payload.size()) > kMaxPartText) return broken();
          item.part.text += payload;
        } else if (frame == Frame::kPages) {
          Payload pages(payload);
          uint64_t start = 0;
          while (pages.GetNumber(start)) item.part.pages.push_back(static_cast<int64_t>(start));
        } else {
          return broken();
        }
      }
      return item.type = Item::Type::kPart;
    }
    case Frame::kNote: {
      Payload note(payload);
      uint64_t encrypted = 0;
      item.note = Note{};
      if (!note.GetNumber(encrypted) || !note.GetText(item.note.member) || !note.GetText(item.note.message)) {
        return broken();
      }
      item.note.encrypted = encrypted != 0;
      return item.type = Item::Type::kNote;
    }
    case Frame::kFailed: {
      Payload reason(payload);
      uint64_t encrypted = 0;
      std::string message;
      if (!reason.GetNumber(encrypted) || !reason.GetText(message)) return broken();
      done_ = true;
      Drop();
      Fail(failure, message, encrypted != 0);
      return item.type;
    }
    case Frame::kDone:
    case Frame::kPlain:
      done_ = true;
      Drop();
      return item.type;
    default:
      return broken();
  }
}

void StopHelpers() {
  std::vector<std::unique_ptr<HelperProcess>> stopping;
  {
    std::lock_guard lock(poolMutex);
    stopping.swap(*idleHelpers);
  }
}

}  // namespace vyn::extract
