// A stream for fault tests: it passes every call to an inner stream until
// its N-th call, which fails the way a real device would (a raised error,
// or a short transfer: a read that finds nothing, a write that writes
// nothing), so that a test can walk N from 1 until the operation under test
// succeeds. Reads, writes and seeks are counted; Position and Size are not,
// as they ask nothing of a device.
#pragma once

#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::testing {

class FailingStream : public TStream {
 public:
  enum class Fault {
    kRaise,  // the failing call raises EReadError, EWriteError or EStreamError
    kShort,  // a read answers 0, a write writes nothing; a seek still raises
  };

  // failAt: the number of the call that fails (1-based); 0 never fails.
  // sticky: every call after that one fails too, as on a device that is gone.
  FailingStream(TStream& inner, int64_t failAt, Fault fault = Fault::kRaise, bool sticky = false)
      : inner_(inner), failAt_(failAt), fault_(fault), sticky_(sticky) {}

  int64_t Read(void* buffer, int64_t count) override {
    if (Tick()) {
      if (fault_ == Fault::kShort) return 0;
      throw EReadError("Stream read error");
    }
    return inner_.Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (Tick()) {
      if (fault_ == Fault::kShort) return 0;
      throw EWriteError("Stream write error");
    }
    return inner_.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (Tick()) throw EStreamError("Stream seek error");
    return inner_.Seek(offset, origin);
  }
  int64_t Position() override { return inner_.Position(); }
  int64_t Size() override { return inner_.Size(); }
  void SetSize(int64_t size) override { inner_.SetSize(size); }

  // True once the injected failure has happened.
  bool Failed() const { return failAt_ > 0 && calls_ >= failAt_; }
  int64_t Calls() const { return calls_; }

 private:
  // Counts a call; true when it is to fail.
  bool Tick() {
    ++calls_;
    return failAt_ > 0 && (calls_ == failAt_ || (sticky_ && calls_ > failAt_));
  }

  TStream& inner_;
  int64_t failAt_;
  Fault fault_;
  bool sticky_;
  int64_t calls_ = 0;
};

// Calls run(fault, sticky, failAt) for failAt = 1, 2, ... until a run in
// which the failure never came, for each kind of fault, sticky or not. run
// makes its FailingStream with these arguments, runs the operation under
// test and checks it; it answers the stream's Failed().
template <typename Run>
void ForEachFault(Run run) {
  for (FailingStream::Fault fault : {FailingStream::Fault::kRaise, FailingStream::Fault::kShort}) {
    for (bool sticky : {false, true}) {
      for (int64_t failAt = 1; run(fault, sticky, failAt); ++failAt) {
      }
    }
  }
}

}  // namespace vyn::testing
