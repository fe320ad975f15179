// What the search and its extractor helper say to each other over a stream
// socket: frames of one type byte, a 32-bit length and that many bytes.
// The search sends a request with the document's open descriptor attached;
// the helper answers with parts (a header, text in slices, page starts, an
// end), notes, and one closing frame: done, plain or failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "extract/Document.h"

namespace vyn::extract {

// ORDER FRAME
enum class Frame : uint8_t {
  kRequest = 1,  // settings; the descriptor rides along
  kPart,         // member, format, size
  kText,         // a slice of the part's text
  kPages,        // page starts, 64-bit each
  kPartEnd,
  kNote,         // encrypted flag, member, message
  kDone,         // the document ended
  kPlain,        // it holds none of what was asked for: its bytes are its text
  kFailed,       // encrypted flag, message: the document could not be read
};
// No frame is longer than this; text goes in slices of kTextSlice.
inline constexpr uint32_t kMaxFrame = 4u << 20;
inline constexpr size_t kTextSlice = size_t{1} << 20;

// Builds and reads the payloads.
class Payload {
 public:
  Payload() = default;
  explicit Payload(std::string_view bytes) : bytes_(bytes) {}
  void PutNumber(uint64_t value);
  void PutText(std::string_view text);
  const std::string& Bytes() const { return out_; }
  // Each false when the payload is too short.
  bool GetNumber(uint64_t& value);
  bool GetText(std::string& text);

 private:
  std::string out_;
  std::string_view bytes_;
};

std::string RequestPayload(const Settings& settings);
bool ReadRequest(std::string_view payload, Settings& settings);

// Writes one frame to fd (never raising SIGPIPE), with descriptor attached
// when it is not -1; false with errno set.
bool WriteFrame(int fd, Frame type, std::string_view payload, int descriptor = -1);
// Appends one frame to out, as WriteFrame would write it; WriteAll writes
// frames so gathered in one go (never raising SIGPIPE), false with errno set.
void AppendFrame(std::string& out, Frame type, std::string_view payload);
bool WriteAll(int fd, std::string_view bytes);

// Called before each read of fd: true once it may be read, false (errno
// set) to give up.
using Wait = std::function<bool(int fd)>;
// Reads one frame, waiting (through wait, when given); descriptor receives
// one that came with it (or -1). 0 at the end of the stream before a frame,
// 1 for a frame, -1 with errno set (EPROTO for a frame that breaks the
// protocol).
int ReadFrame(int fd, Frame& type, std::string& payload, int* descriptor = nullptr, const Wait& wait = {});

// The frames of one stream read through a buffer, many frames a read: the
// search's side, which gets no descriptors.
class FrameReader {
 public:
  // As ReadFrame answers; a stream that ends inside a frame ends (0).
  int Next(int fd, Frame& type, std::string& payload, const Wait& wait);
  void Clear() {
    buffer_.clear();
    start_ = 0;
  }

 private:
  // Read at most this much at a time.
  static constexpr size_t kReadSize = size_t{256} << 10;
  std::string buffer_;
  size_t start_ = 0;
};

}  // namespace vyn::extract
