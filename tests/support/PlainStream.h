// A seekable read-only stream over a string that offers no view, so that
// the engine's searches take their buffered path. Shared by the tests and
// the fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::testing {

class PlainStream : public TStream {
 public:
  explicit PlainStream(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::clamp<int64_t>(Size() - position_, 0, count);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    ++reads_;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? position_
                                                      : Size();
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    position_ = base + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Reads() const { return reads_; }

 private:
  std::string bytes_;
  int64_t position_ = 0;
  int64_t reads_ = 0;
};

}  // namespace vyn::testing
