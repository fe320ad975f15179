// A fresh directory under the temporary directory for tests that build
// fixture trees (files, sparse files, directories, links, FIFOs, sockets,
// times), removed with everything in it afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace vyn::testing {

namespace fs = std::filesystem;

// Removes the directory path and everything in it, however deep: through
// descriptors, one level at a time, since the paths inside may be too long
// to name. Links are removed, not followed.
inline void RemoveTree(const std::string& path) {
  std::vector<std::string> names;  // the directories below path, down to the current one
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  while (fd >= 0) {
    std::string subdir;
    DIR* listing = fdopendir(dup(fd));
    if (listing == nullptr) break;
    for (dirent* entry; (entry = readdir(listing)) != nullptr;) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        subdir = name;
      } else {
        unlinkat(fd, name.c_str(), 0);
      }
    }
    closedir(listing);
    if (!subdir.empty()) {
      int below = openat(fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      close(fd);
      fd = below;
      names.push_back(subdir);
      continue;
    }
    // Empty now: up, and remove it there.
    if (names.empty()) break;
    int above = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = above;
    if (fd >= 0) unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
  }
  if (fd >= 0) close(fd);
  rmdir(path.c_str());
}

class TempTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vyn-test-XXXXXX").string();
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
  std::string root_;
  std::vector<int> sockets_;
};

}  // namespace vyn::testing
