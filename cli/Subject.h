// Subjects that cannot seek (standard input, pipes, devices), read to their
// end without holding more than a bounded part in memory: what goes past a
// threshold is spilled, with what came before, to an unlinked temporary
// file that is searched in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Application.h"
#include "platform/Streams.h"

namespace vyn::cli {

// How messages and output name standard input.
inline constexpr std::string_view kStandardInput = "(standard input)";

// At most this much of a subject is held in memory.
inline constexpr int64_t kSpillThreshold = int64_t{32} << 20;
// Pages of a mapped subject are dropped after this much was scanned.
inline constexpr int64_t kReleaseInterval = int64_t{16} << 20;

// True when a read of fd would not wait: data, the end or an error is there.
bool ReadyToRead(int fd);

// Asked about the first size bytes of a subject while it is being read;
// true settles its answer, and no more of it is read.
using Settled = std::function<bool(const uint8_t* data, int64_t size)>;

// Reads fd from its offset to its end into a stream that offers its bytes
// as one view. While what has come is held in memory, settled (when set)
// is asked whenever the input pauses and whenever it has doubled; when it
// answers true the reading stops and the answer is null. Raises EReadError
// with the system's reason when fd cannot be read, EWriteError when the
// temporary file cannot be made or written.
std::unique_ptr<TStream> ReadToEnd(int fd, const Settled& settled = {});

// The subject named path ("-": standard input), ready to be searched whole:
// a regular file as itself, anything that cannot seek (pipes, devices) and
// a regular file whose size reads as 0 read to its end, or null when settled (as ReadToEnd asks it) settles it
// first. Raises EFOpenError with the system's reason, EReadError for a
// directory or a failed read.
std::unique_ptr<TStream> OpenSubject(const std::string& path, const Settled& settled = {});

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
