// The lines under a found file: the grep command's line view over the hits
// of the display hit finder, one line of context around each group, each
// line decoded as the preview decodes it and cut around its first hit when
// it is long.
#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "components/VYNRefineUnit.h"
#include "engine/StreamMatch.h"
#include "gui/ShownText.h"
#include "gui/VYNSearchWindow.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "print/DisplayHits.h"
#include "print/LineView.h"
#include "walk/FileCheck.h"

namespace vyn {
namespace {

// How far before its first hit a long line's shown part begins.
constexpr int64_t kLeadBeforeHit = 80;

// Raised from the scan's pump when the lines are no longer wanted.
struct Abandoned {};

QString Note(const char* text) { return QCoreApplication::translate("vyn::TVYNResultsModel", text); }

// The longest part of [from, to) of line that starts and ends on character
// boundaries, in UTF-8: a cut never splits a character.
int64_t CharacterStart(std::string_view line, int64_t at, TVYNQTextEncoding encoding) {
  if (encoding != teUTF8) return at;
  while (at > 0 && at < static_cast<int64_t>(line.size()) && (static_cast<uint8_t>(line[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Collects the view's lines as rows.
class LineRows : public print::LineSink {
 public:
  explicit LineRows(TVYNQTextEncoding encoding) : encoding_(encoding) {}

  void Matched(const print::LineBlock& block) override {
    // A block of several lines (a hit spans them) gives a row for each,
    // each with the part of the spans that lies in it.
    int64_t lineStart = 0;
    uint64_t number = block.lineNumber;
    const auto size = static_cast<int64_t>(block.text.size());
    while (lineStart < size) {
      const size_t feed = block.text.find('\n', static_cast<size_t>(lineStart));
      const int64_t lineEnd = feed == std::string_view::npos ? size : static_cast<int64_t>(feed);
      std::vector<scan::HitSpan> spans;
      for (const scan::HitSpan& span : block.spans) {
        const int64_t from = std::max(span.start, lineStart);
        const int64_t to = std::min(span.end, lineEnd);
        if (from < to) spans.push_back({from - lineStart, to - lineStart});
      }
      Add(TVYNFoundLine::kMatched, number++,
          block.text.substr(static_cast<size_t>(lineStart), static_cast<size_t>(lineEnd - lineStart)), spans);
      lineStart = lineEnd + 1;
    }
  }
  void Context(const print::LineBlock& line) override {
    std::string_view text = line.text;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    Add(TVYNFoundLine::kContext, line.lineNumber, text, {});
  }
  void Break() override { rows_.push_back({TVYNFoundLine::kBreak, 0, QString(), {}}); }

  std::vector<TVYNFoundLine>& Rows() { return rows_; }

 private:
  void Add(TVYNFoundLine::Kind kind, uint64_t number, std::string_view line, const std::vector<scan::HitSpan>& spans) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A long line shows the part around its first hit.
    int64_t from = 0;
    auto to = static_cast<int64_t>(line.size());
    if (to > kMaxLineBytes) {
      const int64_t first = spans.empty() ? 0 : spans.front().start;
      from = CharacterStart(line, std::max<int64_t>(0, first - kLeadBeforeHit), encoding_);
      to = CharacterStart(line, std::min<int64_t>(to, from + kMaxLineBytes), encoding_);
    }
    const auto* data = reinterpret_cast<const uint8_t*>(line.data());
    const auto size = static_cast<int64_t>(line.size());
    TVYNFoundLine row{kind, number, QString(), {}};
    if (from > 0) row.text += QChar(0x2026);
    const int base = static_cast<int>(row.text.size());
    DecodeShown(data, size, from, to, encoding_, &row.text);
    if (to < size) row.text += QChar(0x2026);
    for (const scan::HitSpan& span : spans) {
      const int64_t start = std::clamp(span.start, from, to);
      const int64_t end = std::clamp(span.end, from, to);
      if (start >= end) continue;
      const int at = base + DecodeShown(data, size, from, start, encoding_, nullptr);
      row.marks.emplace_back(at, at + DecodeShown(data, size, start, end, encoding_, nullptr));
    }
    rows_.push_back(std::move(row));
  }

  TVYNQTextEncoding encoding_;
  std::vector<TVYNFoundLine> rows_;
};

// The lines that hold hits, from the display hit finder over the file.
print::LineCounts FileScopeLines(TStream& file, std::string_view bytes, const print::HitTerms& terms,
                                 const print::LineSettings& view, LineRows& rows, scan::Pump& pump) {
  print::DisplayHits found(file, terms, pump);
  const print::HitSource next = [&found](scan::HitSpan& hit) { return found.Next(hit); };
  return print::ViewLines(bytes, next, view, &rows, &pump);
}

// The matching lines or paragraphs, each whole, with their hits marked.
print::LineCounts SubjectLines(const TVYNRefine& refine, std::string_view bytes, const TVYNMatchSettings& settings,
                               const print::HitTerms& terms, const print::LineSettings& view, LineRows& rows,
                               scan::Pump& pump) {
  const scan::ContentProgram program(refine.TemplateCode());
  scan::StreamSettings subjects;
  subjects.content = terms.Options();
  subjects.scope = settings.scope;
  subjects.hits = true;
  scan::StreamMatch match(program, subjects, pump);
  match.ScanWhole(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
  print::StreamHits hits(match, terms, pump);
  print::LineViewer viewer(view, &rows, &pump);
  viewer.Bytes(bytes.data(), 0, static_cast<int64_t>(bytes.size()), true);
  scan::StreamSubject subject;
  while (!viewer.Full() && match.NextSubject(subject)) {
    hits.Extend(subject);
    viewer.TakeBlock(subject.start, subject.end, subject.hits);
  }
  viewer.Settle(std::numeric_limits<int64_t>::max());
  return viewer.Counts();
}

}  // namespace

std::vector<TVYNFoundLine> FindFileLines(const std::string& path, const TVYNMatchSettings& settings,
                                         const std::function<bool()>& abandon) {
  const auto note = [](QString text) { return std::vector<TVYNFoundLine>{{TVYNFoundLine::kNote, 0, text, {}}}; };
  TVYNRefine refine;
  if (!CompileMatchSettings(settings, refine)) return {};
  const print::HitTerms terms(refine);
  try {
    TFileStream file(path, TFileStream::OpenMode::kReadRegular);
    const uint8_t* data = nullptr;
    int64_t size = 0;
    if (file.Size() > 0 && !file.View(data, size)) return note(Note("the file cannot be mapped to show its lines"));
    const std::string_view bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    // As grep does: a binary file's lines are not shown.
    const size_t probe = std::min(bytes.size(), static_cast<size_t>(walk::FileChecker::kBinaryBlock));
    if (probe > 0 && std::memchr(bytes.data(), '\0', probe) != nullptr) {
      return note(Note("binary file: its lines are not shown"));
    }
    // Not the main thread: no message pump to run, only the question.
    scan::Pump pump([&abandon] {
      if (abandon && abandon()) throw Abandoned{};
    });
    print::LineSettings view;
    view.before = view.after = 1;
    view.maxLines = kMaxListedLines;
    view.lineNumbers = true;
    LineRows rows(settings.encoding);
    const print::LineCounts counts = settings.scope == ssFile ? FileScopeLines(file, bytes, terms, view, rows, pump)
                                                              : SubjectLines(refine, bytes, settings, terms, view, rows, pump);
    if (file.LostPages()) return note(Note("the file shrank while it was read"));
    std::vector<TVYNFoundLine>& shown = rows.Rows();
    if (shown.empty()) return note(Note("no line holds a hit: the file matches by what it does not hold"));
    if (counts.matchedLines >= kMaxListedLines) {
      shown.push_back({TVYNFoundLine::kNote,
                       0,
                       Note("the first %1 lines that hold hits; the preview shows them all")
                           .arg(QLocale().toString(static_cast<qulonglong>(kMaxListedLines))),
                       {}});
    }
    return std::move(shown);
  } catch (const Abandoned&) {
    return {};
  } catch (const std::exception& failure) {
    return note(Note("cannot be read: %1").arg(QString::fromLocal8Bit(failure.what())));
  }
}

}  // namespace vyn
