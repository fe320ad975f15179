// Frames over a stream socket, descriptors as SCM_RIGHTS.
#include "extract/Protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vyn::extract {
namespace {

constexpr size_t kHeader = 5;

// The frame kind and payload length a header gives; false (errno EPROTO)
// for a kind no frame has or a length past kMaxFrame.
bool DecodeHeader(const char* header, Frame& type, uint32_t& length) {
  length = 0;
  for (int i = 0; i < 4; ++i) length |= uint32_t{static_cast<uint8_t>(header[1 + i])} << (8 * i);
  const auto kind = static_cast<uint8_t>(header[0]);
  if (kind < static_cast<uint8_t>(Frame::kRequest) || kind > static_cast<uint8_t>(Frame::kFailed) ||
      length > kMaxFrame) {
    errno = EPROTO;
    return false;
  }
  type = static_cast<Frame>(kind);
  return true;
}

// Reads exactly size bytes; false at an early end (errno 0) or on an error.
bool ReadExactly(int fd, char* bytes, size_t size, int* descriptor, const Wait& wait) {
  size_t got = 0;
  while (got < size) {
    if (wait && !wait(fd)) return false;
    iovec vector{bytes + got, size - got};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (descriptor != nullptr && got == 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
    }
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = 0;
      return false;
    }
    if (message.msg_controllen > 0) {
      for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS) {
          std::memcpy(descriptor, CMSG_DATA(item), sizeof(int));
        }
      }
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void Payload::PutNumber(uint64_t value) {
  for (int i = 0; i < 8; ++i) out_ += static_cast<char>(value >> (8 * i));
}

void Payload::PutText(std::string_view text) {
  PutNumber(text.size());
  out_.append(text);
}

bool Payload::GetNumber(uint64_t& value) {
  if (bytes_.size() < 8) return false;
  value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(bytes_[static_cast<size_t>(i)])} << (8 * i);
  bytes_.remove_prefix(8);
  return true;
}

bool Payload::GetText(std::string& text) {
  uint64_t size = 0;
  if (!GetNumber(size) || size > bytes_.size()) return false;
  text.assign(bytes_.substr(0, size));
  bytes_.remove_prefix(size);
  return true;
}

std::string RequestPayload(const Settings& settings) {
  Payload payload;
  payload.PutNumber(settings.documents);
  payload.PutNumber(settings.archives ? 1 : 0);
  payload.PutNumber(static_cast<uint64_t>(settings.archiveDepth));
  return payload.Bytes();
}

bool ReadRequest(std::string_view bytes, Settings& settings) {
  Payload payload(bytes);
  uint64_t documents = 0, archives = 0, depth = 0;
  if (!payload.GetNumber(documents) || !payload.GetNumber(archives) || !payload.GetNumber(depth)) return false;
  settings.documents = static_cast<Formats>(documents & kAllFormats);
  settings.archives = archives != 0;
  settings.archiveDepth = static_cast<int>(std::min<uint64_t>(depth, kMaxArchiveDepth));
  return true;
}

bool WriteFrame(int fd, Frame type, std::string_view payload, int descriptor) {
  char header[kHeader];
  header[0] = static_cast<char>(type);
  const auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>(length >> (8 * i));
  iovec vectors[2] = {{header, kHeader}, {const_cast<char*>(payload.data()), payload.size()}};
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = 2;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* item = CMSG_FIRSTHDR(&message);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(item), &descriptor, sizeof(int));
  }
  size_t total = kHeader + payload.size();
  while (total > 0) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    total -= static_cast<size_t>(n);
    // What is left of the vectors after n bytes; the descriptor went with the first.
    message.msg_control = nullptr;
    message.msg_controllen = 0;
    size_t skip = static_cast<size_t>(n);
    while (message.msg_iovlen > 0 && skip >= message.msg_iov->iov_len) {
      skip -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + skip;
      message.msg_iov->iov_len -= skip;
    }
  }
  return true;
}

void AppendFrame(std::string& out, Frame type, std::string_view payload) {
  const auto length = static_cast<uint32_t>(payload.size());
  out += static_cast<char>(type);
  for (int i = 0; i < 4; ++i) out += static_cast<char>(length >> (8 * i));
  out.append(payload);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int FrameReader::Next(int fd, Frame& type, std::string& payload, const Wait& wait) {
  for (;;) {
    const size_t held = buffer_.size() - start_;
    if (held >= kHeader) {
      Frame kind{};
      uint32_t length = 0;
      if (!DecodeHeader(buffer_.data() + start_, kind, length)) return -1;
      if (held >= kHeader + length) {
        type = kind;
        payload.assign(buffer_, start_ + kHeader, length);
        start_ += kHeader + length;
        return 1;
      }
    }
    // What is left moves to the front before more comes.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    if (wait && !wait(fd)) return -1;
    const size_t at = buffer_.size();
    buffer_.resize(at + kReadSize);
    const ssize_t n = ::recv(fd, buffer_.data() + at, kReadSize, 0);
    buffer_.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
  }
}

int ReadFrame(int fd, Frame& type, std::string& payload, int* descriptor, const Wait& wait) {
  if (descriptor != nullptr) *descriptor = -1;
  char header[kHeader];
  if (!ReadExactly(fd, header, kHeader, descriptor, wait)) return errno == 0 ? 0 : -1;
  uint32_t length = 0;
  if (!DecodeHeader(header, type, length)) return -1;
  payload.resize(length);
  if (length > 0 && !ReadExactly(fd, payload.data(), length, nullptr, wait)) {
    if (errno == 0) errno = EPROTO;
    return -1;
  }
  return 1;
}

}  // namespace vyn::extract
