// vynsearch match: runs a template through the refine component, or
// template code with the bare executer, against a text, files or standard
// input, and prints which subjects matched, optionally with every term's
// hits. When no hit is printed only the answer is computed, by the
// answer-only run over the whole of each subject.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/Subject.h"
#include "components/VYNRefineUnit.h"
#include "engine/ByteScan.h"
#include "engine/ContentMatch.h"
#include "engine/VYNBaseRefine.h"
#include "io/Descriptor.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::cli {
namespace {

// Detail records hold 32-bit positions: the full run sees this much of a
// subject, and the answer-only run all of it.
constexpr int64_t kDetailsEnd = scan::kMaxSearchBytes;

struct MatchOptions {
  std::optional<std::string> code;
  std::optional<std::string> text;
  // With --code: the files; without: TEMPLATE, then the files.
  std::vector<std::string> operands;
  TemplateOptions match;
  OutputOptions output;
  bool details = false;

  // Whether the hits are printed (and so must be recorded).
  bool NeedsDetails() const { return !output.quiet && (output.json || details); }
};

// What matching one subject gave.
struct Outcome {
  bool matched = false;
  TVYNRefineDetail details;
  // The top of the value stack; only the bare executer reports it.
  std::optional<Variant> result;
  // Set when the subject is longer than the details can address.
  bool detailsCut = false;
};

// A way of matching subjects with the options given: the full run records
// every hit, the answer-only run gives the answer alone.
class SubjectMatcher {
 public:
  SubjectMatcher(const TemplateOptions& options)
      : options_{options.matchCase, options.wholeWords, options.nearest, Encoding()} {}
  virtual ~SubjectMatcher() = default;
  virtual Outcome MatchText(const std::string& text) = 0;
  // The stream is readable and seekable; it sees at most kDetailsEnd bytes.
  virtual Outcome MatchStream(TStream& stream) = 0;
  // The answer for all size bytes at data, or with prefix for a subject
  // they begin (see PrefixSettles). Raises what the run raises.
  bool Answer(const uint8_t* data, int64_t size, bool prefix = false) {
    scan::Pump pump;
    scan::ContentOptions options = options_;
    options.openEnd = prefix;
    return program_.Matches(data, size, options, pump);
  }
  // The answer for all of stream: through its view, or through a window
  // where it cannot be mapped whole.
  bool Answer(TStream& stream) {
    scan::Pump pump;
    return program_.Matches(stream, options_, pump);
  }
  // Whether a match over the first bytes of a subject settles its answer.
  bool PrefixSettles() const { return !program_.DependsOnNot(); }

 protected:
  scan::ContentProgram program_;

 private:
  scan::ContentOptions options_;
};

// The bare executer over code cells.
class CodeMatcher : public SubjectMatcher {
 public:
  CodeMatcher(const TemplateOptions& options) : SubjectMatcher(options) {
    executer_.MatchCase = options.matchCase;
    executer_.WholeWordsOnly = options.wholeWords;
    executer_.NearestLength = options.nearest;
    executer_.TextEncoding = Encoding();
  }
  TSegment& Code() { return code_; }
  // Call once the code is complete.
  void Prepare() { program_ = scan::ContentProgram(code_); }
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
// afresh for every subject; the answer-only run takes the code it compiles.
class TemplateMatcher : public SubjectMatcher {
 public:
  TemplateMatcher(const TemplateOptions& options, const std::string& templateText) : SubjectMatcher(options) {
    ApplyTemplateOptions(options, refine_);
    refine_.SetTemplate(templateText);
  }
  // Compiles the template; false, explained on standard error, when it
  // does not compile.
  bool Prepare() {
    if (!CompileTemplate(refine_, refine_.Template())) return false;
    program_ = scan::ContentProgram(refine_.TemplateCode());
    return true;
  }
  Outcome MatchText(const std::string& text) override {
    Outcome outcome;
    outcome.matched = refine_.SearchTemplateEx(text, outcome.details);
    ThrowOnFailure();
    return outcome;
  }
  Outcome MatchStream(TStream& stream) override {
    Outcome outcome;
    outcome.matched = refine_.SearchTemplateInStream(stream, outcome.details);
    ThrowOnFailure();
    return outcome;
  }

 private:
  // The component answers false when its run fails; that is the subject's
  // error, not a subject that does not match.
  void ThrowOnFailure() const {
    if (!refine_.SearchError().empty()) throw std::runtime_error(refine_.SearchError());
  }

  TVYNRefine refine_;
};

// The most cells --code takes, and the most bytes of JSON it reads for them:
// a million cells (an OR of 333,333 terms) run in some 150 MB.
constexpr size_t kMaxCodeCells = size_t{1} << 20;
constexpr size_t kMaxCodeBytes = size_t{64} << 20;

// The bytes of a file named as the "--code" argument, at most one more
// than kMaxCodeBytes.
std::string ReadCodeFile(const std::string& path, std::string& error) {
  try {
    TFileStream file(path);
    std::string text;
    char block[1 << 16];
    // A directory opens, and its first read fails with "Is a directory".
    while (text.size() <= kMaxCodeBytes) {
      const int64_t got = io::ReadFull(file.Handle(), block, sizeof block);
      if (got < 0) throw EReadError(std::strerror(errno));
      if (got == 0) break;
      text.append(block, static_cast<size_t>(got));
    }
    return text;
  } catch (const EFOpenError& e) {
    error = e.Reason();
  } catch (const EReadError& e) {
    error = e.what();
  }
  return {};
}

// Cells as compile prints them: numbers are operation codes (8-bit when
// 0..255, else 32-bit), strings term texts (in UTF-8 mode also the
// {"bytes":...} form). The object compile --json prints is taken too, for
// its "code". Answers false with a message.
bool ParseCells(const std::string& argument, TSegment& code, std::string& error) {
  std::string text = argument;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (text[first] != '[' && text[first] != '{')) {
    std::string reason;
    text = ReadCodeFile(argument, reason);
    if (!reason.empty()) {
      error = argument + ": " + reason;
      return false;
    }
  }
  if (text.size() > kMaxCodeBytes) {
    error = "--code: too long (limit is " + std::to_string(kMaxCodeBytes) + " bytes of JSON)";
    return false;
  }
  nlohmann::json cells;
  try {
    cells = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    error = "--code: invalid JSON: " + JsonErrorText(e);
    return false;
  }
  if (cells.is_object() && cells.contains("code")) cells = cells["code"];
  if (!cells.is_array()) {
    error = "--code: expected a JSON array of cells";
    return false;
  }
  if (cells.size() > kMaxCodeCells) {
    error = "--code: too many cells (limit is " + std::to_string(kMaxCodeCells) + ")";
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
    } else if (cell.is_string() || (cell.is_object() && Encoding() == teUTF8)) {
      std::string bytes, reason;
      if (!BytesFromJson(cell, bytes, reason)) {
        error = where + reason;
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
      positions.push_back({{"position", hit.Position}, {"found", JsonText(hit.FoundText)}});
    }
    items.push_back({{"term", JsonText(item.Term)}, {"positions", std::move(positions)}});
  }
  return items;
}

// Prints one subject's outcome.
class Printer {
 public:
  Printer(const MatchOptions& options, size_t subjects, bool color)
      : options_(options), output_(options.output), withFilename_(output_.WithFilename(subjects)),
        color_(color) {}

  // subject: a path, "-" for standard input, or nothing for --text.
  void Print(const std::optional<std::string>& subject, const Outcome& outcome) {
    Output& out = Output::Get();
    if (output_.json) {
      out.JsonLine(Json(subject, outcome));
      return;
    }
    const std::string name = !subject ? "match" : *subject == "-" ? std::string(kStandardInput) : *subject;
    if (output_.count) {
      // Each subject is one record: its count is 1 or 0.
      if (subject && withFilename_) {
        out.Write(name);
        out.Write(output_.null ? std::string_view("\0", 1) : ":");
      }
      out.Line(outcome.matched ? "1" : "0");
      return;
    }
    if (outcome.matched == output_.filesWithoutMatch) return;
    out.Write(name);
    out.Write(subject ? output_.PathEnd() : "\n");
    if (options_.details) PrintDetails(outcome);
  }

 private:
  nlohmann::ordered_json Json(const std::optional<std::string>& subject, const Outcome& outcome) const {
    nlohmann::ordered_json line;
    line["subject"] = subject ? JsonText(*subject) : nullptr;
    line["match"] = outcome.matched;
    line["details"] = DetailsJson(outcome.details);
    if (outcome.detailsCut) line["detailsEnd"] = kDetailsEnd;
    if (outcome.result) {
      nlohmann::ordered_json result = nullptr;
      if (outcome.result->IsArray()) result = outcome.result->Array();
      line["result"] = std::move(result);
    }
    return line;
  }

  void PrintDetails(const Outcome& outcome) const {
    Output& out = Output::Get();
    for (const TVYNRefineDetailItem& item : outcome.details) {
      std::string line = "  " + Highlight(item.Term) + ":";
      for (size_t i = 0; i < item.Positions.size(); ++i) {
        const TVYNRefineDetailPositionItem& hit = item.Positions[i];
        line += (i == 0 ? " " : ", ") + std::to_string(hit.Position);
        if (!hit.FoundText.empty()) line += " (" + Highlight(hit.FoundText) + ")";
      }
      out.Line(line);
    }
    if (outcome.detailsCut) out.Line("  (hits from byte " + std::to_string(kDetailsEnd) + " on are not listed)");
  }

  std::string Highlight(const std::string& text) const {
    if (!color_) return text;
    return std::string(kColorHit) + text + std::string(kColorReset);
  }

  const MatchOptions& options_;
  const OutputOptions& output_;
  bool withFilename_;
  bool color_;
};

// Matches one stream subject: the answer-only run over all of it when no
// hit is printed, else the full run, whose answer is replaced by the
// answer-only run's when the subject is longer than the full run sees.
Outcome MatchSubject(const MatchOptions& options, SubjectMatcher& matcher, TStream& stream) {
  ReleaseMappedPages release(stream);
  Outcome outcome;
  if (!options.NeedsDetails()) {
    outcome.matched = matcher.Answer(stream);
    return outcome;
  }
  outcome = matcher.MatchStream(stream);
  if (stream.Size() > kDetailsEnd) {
    outcome.detailsCut = true;
    outcome.matched = matcher.Answer(stream);
  }
  return outcome;
}

// Matches every subject; answers the exit status.
int MatchSubjects(const MatchOptions& options, const std::vector<std::string>& files, SubjectMatcher& matcher) {
  const std::vector<std::string> subjects = files.empty() ? std::vector<std::string>{"-"} : files;
  Printer printer(options, options.text ? 1 : subjects.size(),
                  !options.output.json && UseColor(options.output.color));
  bool matchedAny = false;
  bool listedAny = false;
  bool failed = false;
  // Answers true when the search may stop (-q and a match, or a write error).
  auto report = [&](const std::optional<std::string>& subject, const Outcome& outcome) {
    matchedAny = matchedAny || outcome.matched;
    listedAny = listedAny || outcome.matched != options.output.filesWithoutMatch;
    if (options.output.quiet) return outcome.matched;
    printer.Print(subject, outcome);
    return Output::Get().Failed();
  };
  if (options.text) report(std::nullopt, matcher.MatchText(*options.text));
  for (const std::string& path : options.text ? std::vector<std::string>{} : subjects) {
    const std::string label = path == "-" ? std::string(kStandardInput) : path;
    try {
      // An unseekable subject may be answered before it ends.
      Settled settled;
      if (!options.NeedsDetails() && matcher.PrefixSettles()) {
        settled = [&matcher](const uint8_t* data, int64_t size) {
          return matcher.Answer(data, size, true);
        };
      }
      std::unique_ptr<TStream> subject = OpenSubject(path, settled);
      Outcome outcome;
      outcome.matched = subject == nullptr;
      if (subject != nullptr) outcome = MatchSubject(options, matcher, *subject);
      if (report(path, outcome)) break;
    } catch (const std::exception& e) {
      DiagnosePath(label, FailureReason(e));
      failed = true;
    }
  }
  // -q answers whether anything matched, errors or not.
  if (options.output.quiet && matchedAny) return kExitMatch;
  if (failed) return kExitError;
  return listedAny ? kExitMatch : kExitNoMatch;
}

int RunMatch(MatchOptions& options) {
  if (!options.code && options.operands.empty()) {
    throw CLI::ValidationError("match: give a TEMPLATE or --code CELLS");
  }
  std::vector<std::string> files = options.operands;
  std::unique_ptr<SubjectMatcher> matcher;
  if (options.code) {
    auto codeMatcher = std::make_unique<CodeMatcher>(options.match);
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
    codeMatcher->Prepare();
    matcher = std::move(codeMatcher);
  } else {
    const std::string templateText = files.front();
    files.erase(files.begin());
    auto templateMatcher = std::make_unique<TemplateMatcher>(options.match, templateText);
    if (!templateMatcher->Prepare()) return kExitError;
    matcher = std::move(templateMatcher);
  }
  if (options.text && !files.empty()) {
    throw CLI::ValidationError("match: --text cannot be combined with files");
  }
  return MatchSubjects(options, files, *matcher);
}

}  // namespace

void AddMatchCommand(CommandContext& context) {
  auto options = std::make_shared<MatchOptions>();
  CLI::App* command = context.app.add_subcommand(
      "match",
      "Match TEMPLATE, or template code given with --code, against a text, files or standard "
      "input. Prints the matching files (or 'match' for --text); exit status 0 when something "
      "matched (with --files-without-match: when a file was listed), 1 when nothing did, 2 on "
      "an error.");
  command->add_option("FILE", options->operands,
                      "The files to search ('-' or none: standard input); without --code the "
                      "first argument is the TEMPLATE")
      ->type_name("");
  command->add_option("--code", options->code,
                      "Template code as compile --json prints it: a JSON array of cells "
                      "(operation codes as numbers, terms as strings), or a file holding one")
      ->type_name("CELLS");
  CLI::Option* text = command->add_option("--text", options->text, "Match TEXT instead of files")->type_name("TEXT");
  AddTemplateOptions(*command, options->match);
  OutputFlags output = AddOutputOptions(*command, options->output,
                                        kCountOption | kFilesWithMatchesOption | kFilesWithoutMatchOption |
                                            kQuietOption | kNullOption | kWithFilenameOptions | kJsonOption |
                                            kColorOption);
  output.count->description("Print 1 or 0 per subject: whether it matched (with its path for several)");
  output.filesWithMatches->description("Print the names of the matching subjects (the default)");
  output.json->description(
      "One JSON object per subject: {\"subject\":FILE, \"-\" or null, \"match\":...,\"details\":[...]}, "
      "with --code also \"result\":[...] or null; \"detailsEnd\":N when the subject is longer "
      "than the details can address (hits from byte N on are not listed)");
  CLI::Option* details =
      command->add_flag("--details", options->details, "List every term's hits under each match");
  output.json->excludes(output.count)->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.count->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.filesWithMatches->excludes(output.filesWithoutMatch);
  details->excludes(output.count)->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.filesWithoutMatch->excludes(text);
  AddEncodingOption(*command, context.common);
  WhenChosen(*command, context, &options->operands, [options] { return RunMatch(*options); });
}

}  // namespace vyn::cli
