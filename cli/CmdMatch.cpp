// vynsearch match: runs a template through the refine component, or
// template code with the bare executer, against a text, files or standard
// input, and prints which subjects matched, optionally with every term's
// hits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "components/VYNRefineUnit.h"
#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::cli {
namespace {

// Positions are 32-bit: the engine sees at most this much of a stream.
constexpr int64_t kMaxSearchedBytes = 0x7FFFFFFF;

struct MatchOptions {
  std::optional<std::string> code;
  std::optional<std::string> text;
  // With --code: the files; without: TEMPLATE, then the files.
  std::vector<std::string> arguments;
  bool matchCase = false;
  bool wholeWords = false;
  int32_t nearest = 50;
  bool details = false;
  bool quiet = false;
  bool json = false;
};

// What matching one subject gave.
struct Outcome {
  bool matched = false;
  TVYNRefineDetail details;
  // The top of the value stack; only the bare executer reports it.
  std::optional<Variant> result;
};

// A way of matching subjects with the options given.
class SubjectMatcher {
 public:
  virtual ~SubjectMatcher() = default;
  virtual Outcome MatchText(const std::string& text) = 0;
  // The stream is readable and seekable.
  virtual Outcome MatchStream(TStream& stream) = 0;
};

// The bare executer over code cells.
class CodeMatcher : public SubjectMatcher {
 public:
  CodeMatcher(const MatchOptions& options) {
    executer_.MatchCase = options.matchCase;
    executer_.WholeWordsOnly = options.wholeWords;
    executer_.NearestLength = options.nearest;
  }
  TSegment& Code() { return code_; }
  Outcome MatchText(const std::string& text) override {
    bool matched = executer_.ExecuteCode(code_, text);
    return Collect(matched);
  }
  Outcome MatchStream(TStream& stream) override {
    bool matched = executer_.ExecuteCodeByStream(code_, stream);
    return Collect(matched);
  }

 private:
  Outcome Collect(bool matched) {
    Outcome outcome{matched, std::move(executer_.Details), Variant()};
    executer_.Details.clear();
    if (executer_.Stack.Count() > 0) executer_.Stack.GetLastCode(*outcome.result);
    return outcome;
  }

  TSegment code_;
  TVYNRefineExecuter executer_;
};

// Templates through the refine component, which compiles its template
// afresh for every subject.
class TemplateMatcher : public SubjectMatcher {
 public:
  TemplateMatcher(const MatchOptions& options, const std::string& templateText) {
    refine_.SetMatchCase(options.matchCase);
    refine_.SetWholeWordsOnly(options.wholeWords);
    refine_.SetNearestLength(options.nearest);
    refine_.SetTemplate(templateText);
  }
  TVYNRefine& Refine() { return refine_; }
  Outcome MatchText(const std::string& text) override {
    Outcome outcome;
    outcome.matched = refine_.SearchTemplateEx(text, outcome.details);
    return outcome;
  }
  Outcome MatchStream(TStream& stream) override {
    Outcome outcome;
    outcome.matched = refine_.SearchTemplateInStream(stream, outcome.details);
    return outcome;
  }

 private:
  TVYNRefine refine_;
};

// Answers nullptr with the compiler's message when the template does not compile.
std::unique_ptr<SubjectMatcher> MakeTemplateMatcher(const MatchOptions& options,
                                                    const std::string& templateText,
                                                    std::string& error) {
  auto matcher = std::make_unique<TemplateMatcher>(options, templateText);
  if (!matcher->Refine().ParseTemplate(templateText)) {
    const TStringList& messages = matcher->Refine().ParseMessages();
    error = messages.Count() > 0 ? messages[0] : "invalid template";
    return nullptr;
  }
  return matcher;
}

std::string ReadWholeFile(const std::string& path, std::string& error) {
  try {
    TFileStream file(path);
    TMemoryStream memory;
    // A directory opens, and its first read fails with "Is a directory".
    memory.LoadFromDescriptor(file.Handle());
    return std::string(memory.Bytes().begin(), memory.Bytes().end());
  } catch (const EFOpenError& e) {
    error = e.Reason();
  } catch (const EReadError& e) {
    error = e.what();
  }
  return {};
}

// Cells as compile prints them: numbers are operation codes (8-bit when
// 0..255, else 32-bit), strings term texts. The object compile --json
// prints is taken too, for its "code". Answers false with a message.
bool ParseCells(const std::string& argument, TSegment& code, std::string& error) {
  std::string text = argument;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (text[first] != '[' && text[first] != '{')) {
    std::string reason;
    text = ReadWholeFile(argument, reason);
    if (!reason.empty()) {
      error = argument + ": " + reason;
      return false;
    }
  }
  nlohmann::json cells;
  try {
    cells = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (size_t tag = what.find("] "); what.rfind("[json.", 0) == 0 && tag != std::string::npos) {
      what.erase(0, tag + 2);
    }
    error = "--code: invalid JSON: " + what;
    return false;
  }
  if (cells.is_object() && cells.contains("code")) cells = cells["code"];
  if (!cells.is_array()) {
    error = "--code: expected a JSON array of cells";
    return false;
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    const nlohmann::json& cell = cells[i];
    const std::string where = "--code: cell " + std::to_string(i) + ": ";
    if (cell.is_number_unsigned() || cell.is_number_integer()) {
      bool fits = cell.is_number_unsigned()
                      ? cell.get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                      : cell.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                            cell.get<int64_t>() <= std::numeric_limits<int32_t>::max();
      if (!fits) {
        error = where + "number out of range";
        return false;
      }
      auto value = static_cast<int32_t>(cell.get<int64_t>());
      code.AddCode(value >= 0 && value <= 255 ? Variant::FromByte(static_cast<uint8_t>(value))
                                              : Variant::FromInteger(value));
    } else if (cell.is_string()) {
      std::string bytes;
      if (!BytesFromJson(cell.get<std::string>(), bytes)) {
        error = where + "a character above \\u00ff";
        return false;
      }
      code.AddCode(Variant(std::move(bytes)));
    } else {
      error = where + "expected an operation code (integer) or a term (string)";
      return false;
    }
  }
  return true;
}

nlohmann::ordered_json DetailsJson(const TVYNRefineDetail& details) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const TVYNRefineDetailItem& item : details) {
    nlohmann::ordered_json positions = nlohmann::ordered_json::array();
    for (const TVYNRefineDetailPositionItem& hit : item.Positions) {
      positions.push_back({{"position", hit.Position}, {"found", JsonBytes(hit.FoundText)}});
    }
    items.push_back({{"term", JsonBytes(item.Term)}, {"positions", std::move(positions)}});
  }
  return items;
}

// Prints one subject's outcome.
class Printer {
 public:
  Printer(const MatchOptions& options, bool color) : options_(options), color_(color) {}

  // subject: a path, "-" for standard input, or nothing for --text.
  void Print(const std::optional<std::string>& subject, const Outcome& outcome) {
    Output& out = Output::Get();
    if (options_.json) {
      nlohmann::ordered_json line;
      line["subject"] = subject ? nlohmann::ordered_json(JsonBytes(*subject)) : nullptr;
      line["match"] = outcome.matched;
      line["details"] = DetailsJson(outcome.details);
      if (outcome.result) {
        nlohmann::ordered_json result = nullptr;
        if (outcome.result->IsArray()) result = outcome.result->Array();
        line["result"] = std::move(result);
      }
      out.JsonLine(line);
      return;
    }
    if (!outcome.matched) return;
    out.Line(!subject ? "match" : *subject == "-" ? "(standard input)" : *subject);
    if (!options_.details) return;
    for (const TVYNRefineDetailItem& item : outcome.details) {
      std::string line = "  " + Highlight(item.Term) + ":";
      for (size_t i = 0; i < item.Positions.size(); ++i) {
        const TVYNRefineDetailPositionItem& hit = item.Positions[i];
        line += (i == 0 ? " " : ", ") + std::to_string(hit.Position);
        if (!hit.FoundText.empty()) line += " (" + Highlight(hit.FoundText) + ")";
      }
      out.Line(line);
    }
  }

 private:
  std::string Highlight(const std::string& text) const {
    if (!color_) return text;
    return std::string(kColorHit) + text + std::string(kColorReset);
  }

  const MatchOptions& options_;
  bool color_;
};

// Matches every subject; answers the exit status.
int MatchSubjects(const MatchOptions& options, const std::vector<std::string>& files,
                  SubjectMatcher& matcher, bool color) {
  Printer printer(options, color);
  bool matchedAny = false;
  bool failed = false;
  // Answers true when the search may stop (-q and a match).
  auto report = [&](const std::optional<std::string>& subject, const Outcome& outcome) {
    matchedAny = matchedAny || outcome.matched;
    if (options.quiet) return outcome.matched;
    printer.Print(subject, outcome);
    return false;
  };
  if (options.text) {
    report(std::nullopt, matcher.MatchText(*options.text));
  } else {
    std::vector<std::string> subjects = files.empty() ? std::vector<std::string>{"-"} : files;
    for (const std::string& path : subjects) {
      const std::string label = path == "-" ? "(standard input)" : path;
      try {
        Outcome outcome;
        if (path == "-") {
          TMemoryStream memory;
          memory.LoadFromDescriptor(STDIN_FILENO);
          outcome = matcher.MatchStream(memory);
        } else {
          TFileStream file(path);
          struct stat info {};
          if (::fstat(file.Handle(), &info) == 0 && S_ISDIR(info.st_mode)) {
            DiagnosePath(path, std::strerror(EISDIR));
            failed = true;
            continue;
          }
          if (S_ISREG(info.st_mode)) {
            if (info.st_size > kMaxSearchedBytes) {
              DiagnosePath(path, "only the first 2147483647 bytes are searched");
            }
            outcome = matcher.MatchStream(file);
          } else {
            // Pipes and devices cannot seek: search what they give.
            TMemoryStream memory;
            memory.LoadFromDescriptor(file.Handle());
            outcome = matcher.MatchStream(memory);
          }
        }
        if (report(path, outcome)) return kExitMatch;
      } catch (const EFOpenError& e) {
        DiagnosePath(label, e.Reason());
        failed = true;
      } catch (const EStreamError& e) {
        DiagnosePath(label, e.what());
        failed = true;
      }
    }
  }
  if (failed) return kExitError;
  return matchedAny ? kExitMatch : kExitNoMatch;
}

int RunMatch(const MatchOptions& options, const CommonOptions& common) {
  const bool color = !options.json && UseColor(common.color);
  std::unique_ptr<SubjectMatcher> matcher;
  std::vector<std::string> files = options.arguments;
  if (options.code) {
    auto codeMatcher = std::make_unique<CodeMatcher>(options);
    std::string error;
    if (!ParseCells(*options.code, codeMatcher->Code(), error)) {
      Diagnose(error);
      return kExitError;
    }
    // Every cell is converted whatever the subject: a dry run on nothing
    // finds cells that convert to no operation code once, up front.
    try {
      codeMatcher->MatchText(std::string());
    } catch (const EVariantError& e) {
      Diagnose(std::string("--code: ") + e.what());
      return kExitError;
    }
    matcher = std::move(codeMatcher);
  } else {
    std::string error;
    const std::string templateText = files.front();
    files.erase(files.begin());
    matcher = MakeTemplateMatcher(options, templateText, error);
    if (!matcher) {
      Diagnose(error);
      return kExitError;
    }
  }
  return MatchSubjects(options, files, *matcher, color);
}

}  // namespace

void AddMatchCommand(CommandContext& context) {
  auto options = std::make_shared<MatchOptions>();
  CLI::App* command = context.app.add_subcommand(
      "match",
      "Match TEMPLATE, or template code given with --code, against a text, files or standard "
      "input. Prints the matching files (or 'match' for --text); exit status 0 when something "
      "matched, 1 when nothing did, 2 on an error.");
  command->add_option("FILE", options->arguments,
                      "The files to search ('-' or none: standard input); without --code the "
                      "first argument is the TEMPLATE")
      ->type_name("");
  command->add_option("--code", options->code,
                      "Template code as compile --json prints it: a JSON array of cells "
                      "(operation codes as numbers, terms as strings), or a file holding one")
      ->type_name("CELLS");
  command->add_option("--text", options->text, "Match TEXT instead of files")->type_name("TEXT");
  command->add_flag("-c,--match-case", options->matchCase,
                    "Compare with case distinction (else a..z of the subject count as A..Z)");
  command->add_flag("-w,--whole-words", options->wholeWords, "Terms must stand as whole words");
  command->add_option("-n,--near", options->nearest, "NEAR distance in bytes (default 50)")
      ->type_name("N");
  command->add_flag("--details", options->details, "List every term's hits under each match");
  command->add_flag("-q,--quiet", options->quiet, "Print nothing; exit 0 at the first match");
  command->add_flag("--json", options->json,
                    "One JSON object per subject: {\"subject\":FILE, \"-\" or null, "
                    "\"match\":...,\"details\":[...],\"result\":[...] or null}");
  AddColorOption(*command, context.common);
  command->callback([&context, options] {
    if (!options->code && options->arguments.empty()) {
      throw CLI::ValidationError("match: give a TEMPLATE or --code CELLS");
    }
    const size_t files = options->arguments.size() - (options->code ? 0 : 1);
    if (options->text && files > 0) {
      throw CLI::ValidationError("match: --text cannot be combined with files");
    }
    context.run = [options, &context] { return RunMatch(*options, context.common); };
  });
}

}  // namespace vyn::cli
