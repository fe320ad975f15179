// The search of a subject as it arrives: a read loop that waits with poll
// (which a signal interrupts, where a restarted read would not), the
// one-pass run over what came, the line view fed the settled hits or the
// decided subjects, and the lines kept until the answer is known.
#include "cli/StreamGrep.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/StreamMatch.h"
#include "io/Descriptor.h"
#include "platform/Exceptions.h"
#include "walk/FileCheck.h"

namespace vyn::cli {
namespace {

// One read asks for this much.
constexpr int64_t kReadSize = int64_t{256} << 10;
// While input keeps coming, it is searched at least this often.
constexpr int64_t kScanBatch = int64_t{4} << 20;
// A wait for input looks again this often whether Ctrl-C came, should the
// signal have come just before the wait began.
constexpr int kWaitMilliseconds = 250;

// Lines that are shown once the answer is known: kept until then, passed
// on as they come after.
class KeptLines : public print::LineSink {
 public:
  KeptLines(print::LineSink& sink, const std::function<void()>& begin) : sink_(sink), begin_(begin) {}

  void Matched(const print::LineBlock& block) override {
    if (open_) return sink_.Matched(block);
    Keep(Kind::kMatched, &block);
  }
  void Context(const print::LineBlock& line) override {
    if (open_) return sink_.Context(line);
    Keep(Kind::kContext, &line);
  }
  void Break() override {
    if (open_) return sink_.Break();
    Keep(Kind::kBreak, nullptr);
  }

  // The answer is yes: what was kept goes out, and from now on every line.
  void Open() {
    if (open_) return;
    open_ = true;
    begin_();
    for (Kept& kept : kept_) {
      print::LineBlock block;
      block.text = kept.text;
      block.offset = kept.offset;
      block.lineNumber = kept.lineNumber;
      block.spans = std::move(kept.spans);
      if (kept.kind == Kind::kMatched) sink_.Matched(block);
      if (kept.kind == Kind::kContext) sink_.Context(block);
      if (kept.kind == Kind::kBreak) sink_.Break();
    }
    Drop();
  }
  void Drop() {
    kept_.clear();
    held_ = 0;
  }
  bool IsOpen() const { return open_; }
  int64_t Held() const { return held_; }

 private:
  enum class Kind : uint8_t { kMatched, kContext, kBreak };
  struct Kept {
    Kind kind;
    std::string text;
    int64_t offset = 0;
    uint64_t lineNumber = 0;
    std::vector<scan::HitSpan> spans;
  };
  void Keep(Kind kind, const print::LineBlock* block) {
    Kept kept{kind, {}, 0, 0, {}};
    if (block != nullptr) {
      kept.text.assign(block->text);
      kept.offset = block->offset;
      kept.lineNumber = block->lineNumber;
      kept.spans = block->spans;
    }
    held_ += static_cast<int64_t>(sizeof kept + kept.text.size() + kept.spans.size() * sizeof(scan::HitSpan));
    kept_.push_back(std::move(kept));
  }

  print::LineSink& sink_;
  const std::function<void()>& begin_;
  std::vector<Kept> kept_;
  int64_t held_ = 0;
  bool open_ = false;
};

// Whether a read of fd would not wait (data, its end or an error is
// there), asked for up to timeout milliseconds; false when the time
// passed or a signal came first.
bool Readable(int fd, int timeout) {
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, timeout);
  return ready > 0 || (ready < 0 && errno != EINTR);
}

// Waits until fd has something for a read; false once stopped() says so.
bool AwaitInput(int fd, const std::function<bool()>& stopped) {
  for (;;) {
    if (stopped()) return false;
    if (Readable(fd, kWaitMilliseconds)) return true;
  }
}

class StreamRun {
 public:
  StreamRun(const StreamSearch& search, print::LineSink* sink, const std::function<void()>& begin, scan::Pump& pump)
      : search_(search),
        fileScope_(search.content.scope == ssFile),
        settings_(Settings(search, sink != nullptr)),
        lineSettings_(LineSettingsOf(search)),
        match_(*search.program, settings_, pump),
        hits_(match_, *search.terms, pump),
        kept_(sink != nullptr ? std::make_unique<KeptLines>(*sink, begin) : nullptr),
        viewer_(lineSettings_, kept_.get(), &pump) {}

  StreamResult Run(int fd, const std::function<bool()>& stopped) {
    for (bool done = false; !done;) {
      bool paused = false;
      bool end = false;
      if (!Read(fd, stopped, paused, end)) break;
      match_.Scan(end);
      done = Step(paused || end) || end;
    }
    result_.bytes = match_.End();
    result_.counts = viewer_.Counts();
    if (fileScope_) result_.matched = match_.Answer().value_or(false);
    return result_;
  }

 private:
  static scan::StreamSettings Settings(const StreamSearch& search, bool shown) {
    scan::StreamSettings settings;
    settings.content = search.content;
    settings.scope = search.content.scope;
    const bool fileScope = settings.scope == ssFile;
    settings.hits = !search.answerOnly && (fileScope || shown);
    settings.everySubject = !fileScope && search.lines.invert;
    return settings;
  }
  static print::LineSettings LineSettingsOf(const StreamSearch& search) {
    print::LineSettings lines = search.lines;
    // The line and paragraph scopes invert by the subjects they show.
    if (search.content.scope != ssFile) lines.invert = false;
    return lines;
  }

  // Reads what is there, up to a batch, waiting only when nothing is;
  // false once stopped.
  bool Read(int fd, const std::function<bool()>& stopped, bool& paused, bool& end) {
    // A small budget reads and searches in smaller pieces.
    const int64_t readSize = std::clamp<int64_t>(search_.maxBuffer / 8, 1, kReadSize);
    const int64_t batch = std::clamp<int64_t>(search_.maxBuffer / 4, 1, kScanBatch);
    int64_t got = 0;
    do {
      if (!AwaitInput(fd, stopped)) return false;
      uint8_t* room = match_.Room(readSize);
      const ssize_t n = io::ReadSome(fd, room, static_cast<size_t>(readSize));
      if (n < 0) throw EReadError(std::strerror(errno));
      if (n == 0) {
        end = true;
        break;
      }
      match_.Commit(n);
      got += n;
      Probe();
      paused = !Readable(fd, 0);
    } while (!paused && got < batch);
    return true;
  }

  // Looks for a NUL byte among the first bytes, as they come.
  void Probe() {
    const int64_t until = std::min<int64_t>(match_.End(), walk::FileChecker::kBinaryBlock);
    if (!search_.probeBinary || result_.binaryOffset || probed_ >= until) return;
    const void* nul = std::memchr(match_.Data(probed_), '\0', static_cast<size_t>(until - probed_));
    if (nul != nullptr && !shownAny_) {
      result_.binaryOffset = static_cast<const uint8_t*>(nul) - match_.Data(probed_) + probed_;
    }
    probed_ = until;
  }

  // Takes what the last scan settled; true when no more input can change
  // what is shown.
  bool Step(bool paused) {
    // Whether a binary subject's first bytes are all there: the whole
    // probe, the end, or a pause of the input (a log being written shows
    // its lines as they come).
    const bool probeSettled = !search_.probeBinary || result_.binaryOffset ||
                              match_.End() >= walk::FileChecker::kBinaryBlock || paused;
    bool done = fileScope_ ? StepFile(probeSettled) : StepSubjects(probeSettled);
    if (done) return true;
    match_.Keep(search_.answerOnly ? match_.End() : viewer_.Release());
    const int64_t held = match_.Held() + (kept_ ? kept_->Held() : 0);
    if (held > search_.maxBuffer) {
      throw EBufferFull(BufferFullText(search_.maxBuffer));
    }
    return false;
  }

  bool StepFile(bool probeSettled) {
    const std::optional<bool> answer = match_.Answer();
    // No continuation can make it match: nothing will be shown.
    if (answer && !*answer) {
      if (kept_) kept_->Drop();
      return true;
    }
    // A binary subject shows no line: only whether it matched.
    if (search_.answerOnly || result_.binaryOffset) {
      if (answer && result_.binaryOffset) Begin();
      return answer.has_value();
    }
    viewer_.Bytes(reinterpret_cast<const char*>(match_.Data(match_.Base())), match_.Base(), match_.End(),
                  match_.Final());
    viewer_.TakeHits([this](scan::HitSpan& hit) { return hits_.Next(hit); }, [this] { return hits_.Settled(); });
    // Past -m's lines the hits are not looked at; the answer may still be.
    if (viewer_.Full()) {
      scan::HitSpan dropped;
      while (hits_.Next(dropped)) {
      }
    }
    if (answer && probeSettled) Begin();
    return answer.has_value() && viewer_.Done();
  }

  bool StepSubjects(bool probeSettled) {
    viewer_.Bytes(reinterpret_cast<const char*>(match_.Data(match_.Base())), match_.Base(), match_.End(),
                  match_.Final());
    scan::StreamSubject subject;
    bool full = result_.subjects >= lineSettings_.maxLines;
    while (!full && match_.NextSubject(subject)) {
      if (search_.answerOnly) {
        if (!subject.matched) continue;
        result_.matched = true;
        return true;
      }
      // With invert, the subjects that do not match are the ones shown.
      if (subject.matched == search_.lines.invert) continue;
      result_.matched = true;
      ++result_.subjects;
      full = result_.subjects >= lineSettings_.maxLines;
      if (!kept_) continue;
      hits_.Extend(subject);
      viewer_.TakeBlock(subject.start, subject.end,
                        search_.lines.invert ? std::vector<scan::HitSpan>{} : subject.hits);
    }
    viewer_.Settle(match_.SubjectsSettled());
    if (result_.subjects > 0 && probeSettled) {
      Begin();
      if (result_.binaryOffset) return true;
    }
    return kept_ ? viewer_.Done() : full;
  }

  // The kept lines go out, but for a binary subject, which shows none.
  void Begin() {
    shownAny_ = true;
    if (!kept_) return;
    if (result_.binaryOffset) kept_->Drop();
    kept_->Open();
    result_.began = true;
  }

  const StreamSearch& search_;
  const bool fileScope_;
  const scan::StreamSettings settings_;
  const print::LineSettings lineSettings_;
  scan::StreamMatch match_;
  print::StreamHits hits_;
  std::unique_ptr<KeptLines> kept_;
  print::LineViewer viewer_;
  StreamResult result_;
  int64_t probed_ = 0;
  bool shownAny_ = false;
};

}  // namespace

StreamResult SearchStream(int fd, const StreamSearch& search, print::LineSink* sink,
                          const std::function<void()>& begin, scan::Pump& pump,
                          const std::function<bool()>& stopped) {
  StreamRun run(search, sink, begin, pump);
  return run.Run(fd, stopped);
}

}  // namespace vyn::cli
