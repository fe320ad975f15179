// The JSON Lines form of the grep subcommand's line view, in ripgrep's
// shape so that tools that read its output read ours: per subject a begin,
// its match and context lines with byte offsets, an end with the
// subject's statistics, and after the last subject a summary. Bytes are
// carried as {"text":...} or {"bytes":BASE64} by the command's encoding
// rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/LinePrinter.h"

namespace vyn::cli {

class JsonPrinter : public SubjectPrinter {
 public:
  JsonPrinter();

  void Begin(std::string_view path) override;
  void Document(std::string_view format, const extract::PageStarts& pages) override {
    format_ = format;
    pages_ = pages;
  }
  void Matched(const print::LineBlock& block) override;
  void Context(const print::LineBlock& line) override;
  void Break() override {}
  void End(const SubjectSummary& summary) override;
  void Finish() override;

 private:
  struct Stats {
    std::chrono::nanoseconds elapsed{0};
    uint64_t searches = 0;
    uint64_t searchesWithMatch = 0;
    uint64_t bytesSearched = 0;
    uint64_t bytesPrinted = 0;
    uint64_t matchedLines = 0;
    uint64_t matches = 0;
    nlohmann::ordered_json Json() const;
  };
  // A match or context message, written as text.
  void Lines(const char* type, const print::LineBlock& block);
  void Print(const nlohmann::ordered_json& message);

  std::chrono::steady_clock::time_point started_;
  nlohmann::ordered_json path_;
  std::string pathText_;
  std::string line_;
  uint64_t subjectPrinted_ = 0;
  // The subject's document format and pages, until its end.
  std::string format_;
  extract::PageStarts pages_;
  Stats total_;
};

}  // namespace vyn::cli
