// The search's side of extraction: a pool of helper processes (one per
// thread that reads documents, started on first need and kept for the next
// document), and a reader that hands out one document's parts as they come.
// A helper that crashes, exceeds its limits or hangs past the wall-clock
// limit ends only that document, with a one-line reason; the next document
// gets a new helper. UTF-16/32 text is transcoded here, in the search's own
// process: that is a bounded loop over bytes, with nothing to exploit.
//
// NOTES ON THE DESIGN OF THE POOL
// 1. A helper is either idle in the pool or held by exactly one reader;
//    the pool's mutex guards only the idle list.
// 2. A reader gives its helper back only after the helper's closing frame
//    (done, plain, failed): the helper is then waiting for a request.
// 3. A reader that stops early (an error, a timeout, an abandoned check)
//    kills its helper and reaps it; it never goes back to the pool.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "extract/Document.h"
#include "extract/Protocol.h"

namespace vyn::extract {

// The helper program that settings name, or the one installed beside the
// library (or the command); empty when there is none.
std::string HelperPath(const Settings& settings);

// One step of an extraction.
struct Item {
  enum class Type : uint8_t {
    kPart,
    kNote,
    kEnd,
  };
  Type type = Type::kEnd;
  Part part;
  Note note;
};

// A failure of a whole document, with its reason.
struct DocumentFailure {
  std::string message;
  bool encrypted = false;
};

class HelperProcess;

class Reader {
 public:
  // tick runs while the reader waits for its helper, at least every
  // kTickMilliseconds; it may raise to abandon the document.
  using Tick = std::function<void()>;
  static constexpr int kTickMilliseconds = 50;

  explicit Reader(const Settings& settings, Tick tick = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Starts on the file open as fd, of kind (one Extracts takes). False when
  // it holds none of what the settings ask for (its bytes are its text);
  // failure set when it could not be read at all.
  bool Begin(int fd, Kind kind, DocumentFailure& failure);
  // The next part or note; kEnd after the last. failure set (and kEnd) when
  // the document ended in a failure.
  Item::Type Next(Item& item, DocumentFailure& failure);

 private:
  bool Fail(DocumentFailure& failure, std::string message, bool encrypted = false);
  bool Receive(int& type, std::string& payload, DocumentFailure& failure);
  void Drop();

  const Settings& settings_;
  Tick tick_;
  std::unique_ptr<HelperProcess> helper_;
  int64_t deadline_ = 0;  // on the monotonic clock, in milliseconds
  bool inProcess_ = false;
  bool done_ = true;
  Part local_;  // the transcoded part
  FrameReader frames_;
  // The frame Begin read ahead (0: none).
  int pendingType_ = 0;
  std::string pending_;
};

// Shuts the pool's idle helpers down (they also end when the process does).
void StopHelpers();

}  // namespace vyn::extract
