// The JSON Lines printer.
#include "cli/JsonPrinter.h"

#include <charconv>
#include <cstdio>

namespace vyn::cli {
namespace {

// Bytes as ripgrep's "arbitrary data": {"text":...}, or {"bytes":...} where
// the encoding cannot carry them as text.
nlohmann::ordered_json Data(std::string_view bytes) {
  nlohmann::ordered_json value = JsonText(bytes);
  if (value.is_string()) return nlohmann::ordered_json{{"text", std::move(value)}};
  return value;
}

// The same, written out: the match and context messages, one per line of
// output, are put together as text rather than as objects.
void AppendData(std::string& out, std::string_view bytes) {
  const nlohmann::ordered_json value = JsonText(bytes);
  const bool asciiOnly = Encoding() != teUTF8;
  if (!value.is_string()) {
    out += value.dump(-1, ' ', asciiOnly);
    return;
  }
  out += "{\"text\":";
  out += value.dump(-1, ' ', asciiOnly);
  out += '}';
}

void AppendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<size_t>(result.ptr - digits));
}

nlohmann::ordered_json Duration(std::chrono::nanoseconds elapsed) {
  const auto count = static_cast<uint64_t>(elapsed.count());
  char human[32];
  std::snprintf(human, sizeof human, "%.6fs", static_cast<double>(count) / 1e9);
  return {{"secs", count / 1000000000}, {"nanos", count % 1000000000}, {"human", human}};
}

}  // namespace

JsonPrinter::JsonPrinter() : started_(std::chrono::steady_clock::now()) {}

nlohmann::ordered_json JsonPrinter::Stats::Json() const {
  return {{"elapsed", Duration(elapsed)},
          {"searches", searches},
          {"searches_with_match", searchesWithMatch},
          {"bytes_searched", bytesSearched},
          {"bytes_printed", bytesPrinted},
          {"matched_lines", matchedLines},
          {"matches", matches}};
}

void JsonPrinter::Print(const nlohmann::ordered_json& message) {
  subjectPrinted_ += Output::Get().JsonLine(message);
}

void JsonPrinter::Begin(std::string_view path) {
  path_ = Data(path);
  pathText_.clear();
  AppendData(pathText_, path);
  subjectPrinted_ = 0;
  nlohmann::ordered_json data = {{"path", path_}};
  // Offsets and line numbers count in the extracted text.
  if (!format_.empty()) data["extracted"] = format_;
  Print({{"type", "begin"}, {"data", std::move(data)}});
}

void JsonPrinter::Lines(const char* type, const print::LineBlock& block) {
  std::string& line = line_;
  line = "{\"type\":\"";
  line += type;
  line += "\",\"data\":{\"path\":";
  line += pathText_;
  line += ",\"lines\":";
  AppendData(line, block.text);
  line += ",\"line_number\":";
  AppendNumber(line, block.lineNumber);
  line += ",\"absolute_offset\":";
  AppendNumber(line, static_cast<uint64_t>(block.offset));
  if (!pages_.empty()) {
    line += ",\"page\":";
    AppendNumber(line, static_cast<uint64_t>(extract::PageAt(pages_, block.offset)));
  }
  line += ",\"submatches\":[";
  for (const scan::HitSpan& span : block.spans) {
    if (&span != block.spans.data()) line += ',';
    line += "{\"match\":";
    AppendData(line, block.text.substr(static_cast<size_t>(span.start), static_cast<size_t>(span.end - span.start)));
    line += ",\"start\":";
    AppendNumber(line, static_cast<uint64_t>(span.start));
    line += ",\"end\":";
    AppendNumber(line, static_cast<uint64_t>(span.end));
    line += '}';
  }
  line += "]}}";
  Output::Get().Line(line);
  subjectPrinted_ += line.size() + 1;
}

void JsonPrinter::Matched(const print::LineBlock& block) { Lines("match", block); }

void JsonPrinter::Context(const print::LineBlock& line) { Lines("context", line); }

void JsonPrinter::End(const SubjectSummary& summary) {
  format_.clear();
  pages_.clear();
  Stats stats;
  stats.elapsed = summary.elapsed;
  stats.searches = 1;
  stats.searchesWithMatch = 1;
  stats.bytesSearched = static_cast<uint64_t>(summary.bytesSearched);
  stats.bytesPrinted = subjectPrinted_;
  stats.matchedLines = summary.counts.matchedLines;
  stats.matches = summary.counts.spans;
  nlohmann::ordered_json binary = nullptr;
  if (summary.binaryOffset) binary = *summary.binaryOffset;
  Output::Get().JsonLine(
      {{"type", "end"}, {"data", {{"path", path_}, {"binary_offset", binary}, {"stats", stats.Json()}}}});
  total_.elapsed += stats.elapsed;
  total_.searches += stats.searches;
  total_.searchesWithMatch += stats.searchesWithMatch;
  total_.bytesSearched += stats.bytesSearched;
  total_.bytesPrinted += stats.bytesPrinted;
  total_.matchedLines += stats.matchedLines;
  total_.matches += stats.matches;
}

void JsonPrinter::Finish() {
  const auto total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_);
  Output::Get().JsonLine(
      {{"type", "summary"}, {"data", {{"elapsed_total", Duration(total)}, {"stats", total_.Json()}}}});
}

}  // namespace vyn::cli
