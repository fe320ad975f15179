#include "platform/Streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/vyn_streams_" + std::to_string(getpid()) + "_" + name;
}

TEST(StreamsTest, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream stream;
  stream.WriteBuffer("hello", 5);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(stream.Size(), 5);
  stream.Seek(-2, TSeekOrigin::soEnd);
  char two[2];
  stream.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), "lo");
  EXPECT_EQ(stream.Read(two, 2), 0);
  EXPECT_THROW(stream.ReadBuffer(two, 1), EReadError);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  // A write past the end fills the gap with zeros.
  stream.SetPosition(7);
  stream.WriteBuffer("!", 1);
  EXPECT_EQ(stream.Size(), 8);
  EXPECT_EQ(stream.Bytes()[5], 0);
  const uint8_t* data = nullptr;
  int64_t size = 0;
  ASSERT_TRUE(stream.View(data, size));
  EXPECT_EQ(size, 8);
  EXPECT_EQ(data[7], '!');
}

TEST(StreamsTest, FileStreamReadsAndMaps) {
  std::string path = TempPath("file");
  TMemoryStream source;
  source.WriteBuffer("abcdef", 6);
  source.SaveToFile(path);
  {
    TFileStream file(path, TFileStream::OpenMode::kReadRegular);
    EXPECT_EQ(file.Size(), 6);
    file.Seek(2, TSeekOrigin::soBeginning);
    char c;
    file.ReadBuffer(&c, 1);
    EXPECT_EQ(c, 'c');
    const uint8_t* data = nullptr;
    int64_t size = 0;
    ASSERT_TRUE(file.View(data, size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 6), "abcdef");
    // Reads after mapping continue at the same position.
    file.ReadBuffer(&c, 1);
    EXPECT_EQ(c, 'd');
    EXPECT_THROW(file.Write("x", 1), EWriteError);
  }
  unlink(path.c_str());
}

TEST(StreamsTest, MemoryStreamLoadsFilesAndPipesToTheirEnd) {
  std::string path = TempPath("load");
  TMemoryStream source;
  source.WriteBuffer("abc", 3);
  source.SaveToFile(path);
  TMemoryStream loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.Bytes(), source.Bytes());
  EXPECT_EQ(loaded.Position(), 0);
  unlink(path.c_str());

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "piped", 5), 5);
  close(ends[1]);
  loaded.LoadFromDescriptor(ends[0]);
  close(ends[0]);
  EXPECT_EQ(std::string(loaded.Bytes().begin(), loaded.Bytes().end()), "piped");

  try {
    loaded.LoadFromFile("/");
    ADD_FAILURE() << "a directory was read";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Cannot read file \"/\". Is a directory");
  }
}

// A file cut short while it is mapped (a log truncated by its writer, say)
// reads as zero bytes where its pages went, up to the size it had when it
// was opened, instead of ending the process with SIGBUS.
TEST(StreamsTest, FileTruncatedWhileMappedReadsZeros) {
  std::string path = TempPath("shrinking");
  const int64_t size = 3 << 20;
  TMemoryStream source;
  source.SetSize(size);
  std::memset(source.Memory(), 'x', static_cast<size_t>(size));
  source.SaveToFile(path);
  TFileStream file(path, TFileStream::OpenMode::kReadRegular);
  const uint8_t* data = nullptr;
  int64_t viewed = 0;
  ASSERT_TRUE(file.View(data, viewed));
  ASSERT_EQ(viewed, size);
  ASSERT_EQ(truncate(path.c_str(), 4096), 0);
  EXPECT_EQ(data[0], 'x');
  EXPECT_EQ(data[size - 1], 0);
  std::vector<uint8_t> tail(8192);
  file.Seek(size - 8192, TSeekOrigin::soBeginning);
  file.ReadBuffer(tail.data(), 8192);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), 8192);
  EXPECT_EQ(file.Size(), size);
  // And it says that it changed.
  EXPECT_TRUE(file.LostPages());
  EXPECT_TRUE(file.Changed());
  unlink(path.c_str());

  // Any other bus error still ends the process (or goes to the handler
  // that was there before, a sanitizer's for instance).
  EXPECT_DEATH(raise(SIGBUS), "");
}

// A file read through the stream (not mapped) that is cut short after its
// open reads as it is, and the stream says it changed; one that grew reads
// as it was and has not changed for the stream.
TEST(StreamsTest, FileStreamReadsAFileAsItIsAndSaysItChanged) {
  const std::string path = TempPath("changing");
  for (bool shrink : {true, false}) {
    SCOPED_TRACE(shrink ? "cut short" : "grown");
    TMemoryStream source;
    source.SetSize(10);
    std::memcpy(source.Memory(), "0123456789", 10);
    source.SaveToFile(path);
    TFileStream file(path, TFileStream::OpenMode::kReadRegular);
    if (shrink) {
      ASSERT_EQ(truncate(path.c_str(), 4), 0);
    } else {
      ASSERT_EQ(truncate(path.c_str(), 20), 0);
    }
    char bytes[32] = {};
    EXPECT_EQ(file.Read(bytes, sizeof bytes), shrink ? 4 : 10);
    EXPECT_EQ(std::string(bytes, shrink ? 4 : 10), shrink ? "0123" : "0123456789");
    EXPECT_EQ(file.Changed(), shrink);
  }
  unlink(path.c_str());
}

TEST(StreamsTest, FileStreamRefusesMissingFilesAndFifos) {
  EXPECT_THROW(TFileStream("/nonexistent/vyn"), EFOpenError);
  std::string fifo = TempPath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Without a writer a blocking open would hang here.
  EXPECT_THROW(TFileStream(fifo, TFileStream::OpenMode::kReadRegular), EFOpenError);
  unlink(fifo.c_str());
  try {
    TFileStream("/nonexistent/vyn");
  } catch (const EFOpenError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file \"/nonexistent/vyn\". No such file or directory");
  }
}

}  // namespace
}  // namespace vyn
