// The subjects the command names: regular files mapped whole, and what
// cannot be (standard input, pipes, devices, files whose size reads as 0),
// which the searches read as it comes, or hold in memory up to a limit
// where the whole is needed at once.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Application.h"
#include "platform/Streams.h"

namespace vyn::cli {

// How messages and output name standard input.
inline constexpr std::string_view kStandardInput = "(standard input)";

// Pages of a mapped subject are dropped after this much was scanned: with
// a reader a processor, each large file in flight holds this much (16 MiB
// kept grep -n over the standard library at three times rg's memory; 4 MiB
// costs no time measured, 1 MiB 4 % on a 128 MiB file's lines).
inline constexpr int64_t kReleaseInterval = int64_t{4} << 20;

// What a search held for a subject passed --max-buffer.
class EBufferFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The message for a limit of limit bytes passed.
std::string BufferFullText(int64_t limit);

// A subject named path ("-": standard input), open for reading: file is
// null for standard input. whole: a regular file with a size, searched in
// place; anything else is read as it comes from fd. Raises EFOpenError
// with the system's reason, EReadError for a directory.
struct NamedSubject {
  std::unique_ptr<TFileStream> file;
  int fd = -1;
  bool whole = false;
};
NamedSubject OpenNamed(const std::string& path);

// The rest of fd in memory, at most limit bytes: EBufferFull past them,
// EReadError when fd cannot be read.
std::unique_ptr<TStream> ReadToEnd(int fd, int64_t limit);

// The bytes of a subject, in place (a file mapped). Raises EReadError when
// they cannot be mapped.
std::string_view SubjectBytes(TStream& subject);


// Pages of a mapped subject stay resident once read, so that memory would
// grow with the subject. While one of these lives, they are dropped every
// kReleaseInterval bytes scanned, from the message pump that the scans call
// (before the pump it replaces, which still runs); a scan that looks at
// them again reads them back from the page cache.
class ReleaseMappedPages {
 public:
  explicit ReleaseMappedPages(TStream& stream);
  ~ReleaseMappedPages();
  ReleaseMappedPages(const ReleaseMappedPages&) = delete;
  ReleaseMappedPages& operator=(const ReleaseMappedPages&) = delete;

 private:
  TApplication::Pump previous_;
  bool installed_ = false;
  int64_t scanned_ = 0;
};

}  // namespace vyn::cli
