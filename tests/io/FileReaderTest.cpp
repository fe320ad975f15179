// The one file reader's rule for a file that changes while it is read: each
// read gives the file as it is at that moment, never bytes it does not
// hold, and the reader says how the file differs from what was opened. The
// changes are made at the open hook, between the open and the first read.
#include "io/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/TempTree.h"

namespace vyn::testing {
namespace {

class FileReaderTest : public TempTreeTest {
 protected:
  void TearDown() override {
    io::SetOpenedHook(nullptr, nullptr);
    TempTreeTest::TearDown();
  }
  // Runs change on the file at path right after the reader opens it.
  void AfterOpen(std::function<void(const std::string& path)> change) {
    change_ = std::move(change);
    io::SetOpenedHook(
        [](int, void* context) {
          auto& test = *static_cast<FileReaderTest*>(context);
          if (test.change_) test.change_(test.Path("f"));
          test.change_ = nullptr;
        },
        this);
  }
  std::function<void(const std::string&)> change_;
};

void Append(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

void Overwrite(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  // A time of last write that differs whatever the clock's resolution.
  timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

TEST_F(FileReaderTest, AFileThatChangesAfterItsOpenIsReadAsItIsAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    std::string read;  // what a read of the size seen at open gives
    io::Change change_seen;
  } cases[] = {
      {"unchanged", nullptr, "0123456789", io::Change::kNone},
      {"shrinks", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 4), 0); }, "0123",
       io::Change::kShrank},
      {"grows", [](const std::string& path) { Append(path, "abc"); }, "0123456789", io::Change::kGrew},
      {"rewritten", [](const std::string& path) { Overwrite(path, "ABC"); }, "ABC3456789",
       io::Change::kRewritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File("f", "0123456789");
    AfterOpen(c.change);
    io::FileReader reader;
    ASSERT_EQ(reader.Open(AT_FDCWD, Path("f").c_str()), 0);
    EXPECT_EQ(reader.Size(), 10);
    char buffer[16] = {};
    const int64_t got = reader.ReadAt(buffer, reader.Size(), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), c.read);
    EXPECT_EQ(reader.Changed(), c.change_seen);
  }
}

// A mapping cannot be cut short: the pages the file lost read as zeros, and
// the reader counts the file as shrunk even before it looks at its size.
TEST_F(FileReaderTest, AMappedFileThatShrinksReadsZerosWhereItLostPagesAndSaysSo) {
  const long page = sysconf(_SC_PAGESIZE);
  File("f", std::string(static_cast<size_t>(3 * page), 'x'));
  io::FileReader reader;
  ASSERT_EQ(reader.Open(AT_FDCWD, Path("f").c_str()), 0);
  const uint8_t* bytes = reader.Map();
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(truncate(Path("f").c_str(), page), 0);
  EXPECT_EQ(bytes[0], 'x');
  EXPECT_EQ(bytes[2 * page + 1], 0);
  EXPECT_EQ(reader.Changed(), io::Change::kShrank);
}

// What Open refuses, and how it says so.
TEST_F(FileReaderTest, OpenTellsWhatItCannotRead) {
  File("file", "x");
  Dir("dir");
  Link("file", "link");
  Fifo("fifo");
  io::FileReader reader;
  EXPECT_EQ(reader.Open(AT_FDCWD, Path("missing").c_str()), ENOENT);
  EXPECT_EQ(reader.Open(AT_FDCWD, Path("dir").c_str()), io::FileReader::kNotRegular);
  EXPECT_EQ(reader.Open(AT_FDCWD, Path("fifo").c_str()), io::FileReader::kNotRegular);
  EXPECT_EQ(reader.Open(AT_FDCWD, Path("link").c_str(), io::FileReader::Kind::kRegular, false), ELOOP);
  EXPECT_EQ(reader.Open(AT_FDCWD, Path("link").c_str()), 0);
  EXPECT_EQ(reader.Size(), 1);
}

}  // namespace
}  // namespace vyn::testing
