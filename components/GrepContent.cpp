// The content check: compiling as each check compiles, reading each file
// once, and the answers from the checks ahead.
#include "components/GrepContent.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "components/VYNRefineUnit.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::grep {
namespace {

constexpr int kMaxThreads = 32;
// Files up to this size are read into a buffer, larger ones mapped.
constexpr int64_t kReadIntoBuffer = 256 << 10;

struct Bytes {
  const uint8_t* data = nullptr;
  int64_t size = 0;
};

// The bytes of a file, read once: small files into buffer, large ones
// mapped. A file that shrank since it was opened gives what is left.
Bytes ReadFile(TFileStream& stream, std::vector<uint8_t>& buffer) {
  const int64_t size = stream.Size();
  if (size > kReadIntoBuffer) {
    Bytes view;
    if (stream.View(view.data, view.size)) return view;
  }
  buffer.resize(static_cast<size_t>(size));
  int64_t got = 0;
  while (got < size) {
    int64_t n = stream.Read(buffer.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  return {buffer.data(), got};
}

int ResolveThreads(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(threads, 1, kMaxThreads);
}

}  // namespace

// ---------------------------------------------------------------- ContentCheck

ContentCheck::ContentCheck(TVYNRefine& refine, std::string searchTemplate, WalkPlan plan, int threads,
                           bool listAhead)
    : refine_(refine), searchTemplate_(std::move(searchTemplate)) {
  // Compiled before the first directory, so that the checks ahead can start.
  const CheckKey key = CurrentKey();
  Compile(key);
  int resolved = ResolveThreads(threads);
  if (resolved > 1 && templateCompiles_ && !program_->NeverMatches()) {
    ahead_ = std::make_unique<Ahead>(std::move(plan), resolved - 1, listAhead);
    ahead_->SetProgram(program_, key);
    aheadProgram_ = program_;
    aheadKey_ = key;
  }
}

std::shared_ptr<const Listing> ContentCheck::TakeListing(const std::string& dir) {
  return ahead_ ? ahead_->TakeListing(dir) : nullptr;
}

ContentCheck::~ContentCheck() = default;

CheckKey ContentCheck::CurrentKey() const {
  return {refine_.Template(), refine_.MatchCase(), refine_.WholeWordsOnly(), refine_.NearestLength(),
          refine_.TextEncoding()};
}

void ContentCheck::Compile(const CheckKey& key) {
  // As each check compiles: the search's template must compile, and then
  // the refine component's own Template is what runs.
  templateCompiles_ = refine_.ParseTemplate(searchTemplate_);
  if (templateCompiles_) {
    refine_.ParseTemplate(refine_.Template());
    program_ = std::make_shared<const scan::ContentProgram>(refine_.TemplateCode());
  } else {
    program_ = std::make_shared<const scan::ContentProgram>();
  }
  compiled_ = true;
  compiledFor_ = key;
}

bool ContentCheck::Matches(const std::string& path, const TFileEntry& entry, uint64_t handlerRuns,
                           std::string& error) {
  const CheckKey key = CurrentKey();
  if (!compiled_ || key.templateText != compiledFor_.templateText ||
      key.matchCase != compiledFor_.matchCase || key.textEncoding != compiledFor_.textEncoding) {
    Compile(key);
  }
  compiledFor_ = key;
  if (!templateCompiles_ || program_->NeverMatches()) return false;
  // FIFOs, sockets and devices are never opened; directories never get here.
  if (entry.Mode != 0 && !S_ISREG(entry.Mode)) return false;
  if (ahead_) {
    if (aheadProgram_ != program_ || aheadKey_ != key) {
      ahead_->SetProgram(program_, key);
      aheadProgram_ = program_;
      aheadKey_ = key;
    }
    // The walk's own checks let the application process messages too.
    const bool handlersRan = handlerRuns != lastHandlerRuns_ || checkedHere_;
    lastHandlerRuns_ = handlerRuns;
    checkedHere_ = false;
    switch (ahead_->Take(path, entry, key, handlersRan)) {
      case Ahead::Outcome::kMatch:
        return true;
      case Ahead::Outcome::kNoMatch:
        return false;
      case Ahead::Outcome::kUnknown:
        break;
    }
  }
  checkedHere_ = true;
  try {
    TFileStream stream(path, TFileStream::OpenMode::kReadRegular);
    Bytes bytes = ReadFile(stream, buffer_);
    scan::Pump pump;
    const scan::ContentOptions options{key.matchCase, key.wholeWordsOnly, key.nearestLength, key.textEncoding};
    bool match = program_->Matches(bytes.data, bytes.size, options, pump);
    if (buffer_.capacity() > static_cast<size_t>(kReadIntoBuffer)) std::vector<uint8_t>().swap(buffer_);
    return match;
  } catch (const EFOpenError& failure) {
    error = failure.Reason();
  } catch (const EStreamError& failure) {
    error = failure.what();
  }
  return false;
}

}  // namespace vyn::grep
