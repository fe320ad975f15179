// Fixture trees in a fresh temporary directory and a recorder of the file
// search's events, for the file search tests.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "platform/Application.h"

namespace vyn::testing {

namespace fs = std::filesystem;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vyn-grep-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root_ = pattern;
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  }
  void TearDown() override {
    for (int fd : sockets_) close(fd);
    // Give back the rights that tests took away, so that removal works.
    std::error_code ignored;
    chmod(root_.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) chmod(it->path().c_str(), it->is_directory(ignored) ? 0755 : 0644);
    }
    fs::remove_all(root_, ignored);
  }

  // The path of name in the tree; "" is the tree's own directory.
  std::string Path(const std::string& name) const { return name.empty() ? root_ : root_ + "/" + name; }

  void File(const std::string& name, const std::string& content = "", mode_t mode = 0644) {
    int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  // A sparse file of size bytes, with text written at offset.
  void Sparse(const std::string& name, int64_t size, int64_t offset = -1, const std::string& text = "") {
    int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    if (offset >= 0) {
      ASSERT_EQ(pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
    }
    close(fd);
  }
  void Dir(const std::string& name, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(Path(name).c_str(), mode), 0) << name;
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
  }
  void Fifo(const std::string& name) { ASSERT_EQ(mkfifo(Path(name).c_str(), 0644), 0); }
  void Socket(const std::string& name) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockets_.push_back(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = Path(name);
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  // Sets the access and write times (seconds and nanoseconds since 1970).
  void Times(const std::string& name, timespec access, timespec write) {
    timespec times[2] = {access, write};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // Makes a file's access time later than its other times (the status
  // change that setting it causes included), as after a recent read, so
  // that reading it ahead of the walk leaves the access time alone.
  void ReadBefore(const std::string& name) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec later = now;
    later.tv_sec += 60;
    Times(name, later, timespec{now.tv_sec - 3600, 0});
  }

  std::string root_;
  std::vector<int> sockets_;
};

// Records every event of a search as a line: "dir ~/sub/", "file a.txt",
// "found ~/a.txt", "error ~/x: reason", "finished", "cancel", "end", with
// the tree's path shown as "~". then() runs after each event is recorded.
class Recorder {
 public:
  Recorder(TVYNSearchFileGrep& grep, std::string root) : root_(std::move(root)) {
    grep.SetOnDirChange(TVYNQOnFileChangeEvent([this, &grep](TObject* sender, std::string path) {
      Check(sender, grep);
      Add("dir " + Short(path));
    }));
    grep.SetOnFileChange(TVYNQOnFileChangeEvent([this, &grep](TObject* sender, std::string name) {
      Check(sender, grep);
      Add("file " + name);
    }));
    grep.SetOnFound(TVYNQOnFoundEvent([this, &grep](TObject* sender, PVYNQFileRecord record) {
      Check(sender, grep);
      records.push_back(*record);
      Add("found " + Short(record->Dir + record->Filename));
    }));
    grep.SetOnFileError(TVYNQOnFileErrorEvent([this, &grep](TObject* sender, std::string path, std::string why) {
      Check(sender, grep);
      for (size_t at; (at = why.find(root_)) != std::string::npos;) why.replace(at, root_.size(), "~");
      Add("error " + Short(path) + ": " + why);
    }));
    grep.SetOnFinished(TNotifyEvent([this, &grep](TObject* sender) {
      Check(sender, grep);
      Add("finished");
    }));
    grep.SetOnCancel(TNotifyEvent([this, &grep](TObject* sender) {
      Check(sender, grep);
      Add("cancel");
    }));
    grep.SetOnEnd(TNotifyEvent([this, &grep](TObject* sender) {
      Check(sender, grep);
      ended = true;
      Add("end");
    }));
  }

  // Only the events of one kind ("found", "dir", ...).
  std::vector<std::string> Only(const std::string& kind) const {
    std::vector<std::string> kept;
    for (const std::string& event : events) {
      if (event.compare(0, kind.size() + 1, kind + " ") == 0) kept.push_back(event);
    }
    return kept;
  }

  std::string Short(const std::string& path) const {
    return path.compare(0, root_.size(), root_) == 0 ? "~" + path.substr(root_.size()) : path;
  }

  std::vector<std::string> events;
  std::vector<TVYNQFileRecord> records;
  bool ended = false;
  std::function<void(const std::string&)> then;

 private:
  void Check(TObject* sender, TVYNSearchFileGrep& grep) {
    EXPECT_EQ(sender, &grep);
    EXPECT_TRUE(Application().IsMainThread());
  }
  void Add(std::string event) {
    events.push_back(event);
    if (then) then(event);
  }
  std::string root_;
};

// Runs the main thread's synchronise requests until done() or a timeout.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Application().WaitForWork(std::chrono::milliseconds(20));
    Application().ProcessMessages();
  }
  return true;
}

}  // namespace vyn::testing
