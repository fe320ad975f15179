// vynsearch match: runs a template through the refine component, or
// template code with the bare executer, against a text, files or standard
// input, and prints which subjects matched, optionally with every term's
// hits. When no hit is printed only the answer is computed, by the
// answer-only run over the whole of each subject.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Help.h"
#include "cli/Documents.h"
#include "cli/Options.h"
#include "cli/StreamGrep.h"
#include "cli/Subject.h"
#include "cli/Templates.h"
#include "components/VYNRefineUnit.h"
#include "engine/ByteScan.h"
#include "engine/ContentMatch.h"
#include "engine/VYNBaseRefine.h"
#include "io/Descriptor.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "print/Names.h"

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
  TemplateSources templates;
  OutputOptions output;
  StreamOptions stream;
  DocumentOptions documents;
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
  // The subject is a document's extracted text, of this format ("pdf").
  std::string extracted;
};

// A way of matching subjects with the options given: the full run records
// every hit, the answer-only run gives the answer alone.
class SubjectMatcher {
 public:
  SubjectMatcher(const TemplateOptions& options, TVYNQSubjectScope scope)
      : options_{options.matchCase, options.wholeWords, options.nearest, Encoding()} {
    options_.scope = scope;
  }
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
  // The answer for what fd gives, read as it comes and only until the
  // answer is known, in at most maxBuffer bytes of memory.
  bool Answer(int fd, int64_t maxBuffer) {
    scan::Pump pump;
    const print::HitTerms noTerms;
    StreamSearch search;
    search.program = &program_;
    search.terms = &noTerms;
    search.content = options_;
    search.answerOnly = true;
    search.probeBinary = false;
    search.maxBuffer = maxBuffer;
    return SearchStream(fd, search, nullptr, [] {}, pump, [] { return false; }).matched;
  }

 protected:
  scan::ContentProgram program_;

 private:
  scan::ContentOptions options_;
};

// The bare executer over code cells.
class CodeMatcher : public SubjectMatcher {
 public:
  CodeMatcher(const TemplateOptions& options, TVYNQSubjectScope scope) : SubjectMatcher(options, scope) {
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
    Outcome outcome;
    outcome.matched = matched;
    outcome.details = std::move(executer_.Details);
    outcome.result = Variant();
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
  TemplateMatcher(const TemplateOptions& options, TVYNQSubjectScope scope, const std::string& templateText)
      : SubjectMatcher(options, scope), templateOptions_(options) {
    ApplyTemplateOptions(options, refine_);
    refine_.SetTemplate(templateText);
  }
  // Compiles the template; false, explained on standard error, when it
  // is blank or does not compile.
  bool Prepare() {
    if (!CompileTemplate(refine_, refine_.Template(), templateOptions_)) return false;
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

  const TemplateOptions& templateOptions_;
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

// Reads cells as the JSON parser meets them, straight into the code, so
// that no tree of the whole JSON is ever held: numbers are operation codes
// (8-bit when 0..255, else 32-bit), strings term texts (in UTF-8 mode also
// the {"bytes":...} and {"text":...} objects). The cells are the top
// array, or the "code" of the object compile --json prints. The first
// fault found is kept in the order a whole parse would find them: invalid
// JSON, no array of cells, too many cells, then a cell that is none.
class CellReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CellReader(TSegment& code) : code_(code) {}

  bool null() override { return Cell(); }
  bool boolean(bool) override { return Cell(); }
  bool number_integer(number_integer_t value) override { return Number(value, true); }
  bool number_unsigned(number_unsigned_t value) override {
    return Number(value <= uint64_t{std::numeric_limits<int32_t>::max()} ? static_cast<int64_t>(value) : -1,
                  value <= uint64_t{std::numeric_limits<int32_t>::max()});
  }
  bool number_float(number_float_t, const string_t&) override { return Cell(); }
  bool binary(binary_t&) override { return Cell(); }
  bool string(string_t& value) override {
    if (InCellObject()) {
      if (depth_ == cellDepth_ + 1) cellObject_[key_] = value;
      return true;
    }
    if (!AtCell()) return true;
    return Term(nlohmann::json(std::move(value)));
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topObject_ = true;
    if (AtCell()) {
      cellObject_ = nlohmann::json::object();
      cellObjectDepth_ = depth_ + 1;
    }
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    key_ = name;
    if (topObject_ && depth_ == 1 && name == "code") {
      // The last "code" counts, as in a parsed object.
      code_.Clear();
      count_ = 0;
      sawCells_ = false;
      cellFault_.clear();
      codeKey_ = true;
    } else if (topObject_ && depth_ == 1) {
      codeKey_ = false;
    }
    if (InCellObject() && depth_ > cellDepth_ + 1) cellObject_[key_] = nullptr;  // deeper: no string
    return true;
  }
  bool end_object() override {
    --depth_;
    if (cellObjectDepth_ == depth_ + 1) {
      cellObjectDepth_ = -1;
      if (Encoding() != teUTF8) return Fault(kNoCell);
      return Term(std::move(cellObject_));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (InCellObject()) {
      if (depth_ == cellDepth_ + 1) cellObject_[key_] = nlohmann::json::array();
    } else if (AtCell()) {
      Cell();
    } else if (depth_ == 0 || (topObject_ && depth_ == 1 && codeKey_)) {
      cellDepth_ = depth_ + 1;
      sawCells_ = true;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ + 1 == cellDepth_) cellDepth_ = -1;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
    parseFault_ = "--code: invalid JSON: " + JsonErrorText(failure);
    return false;
  }

  // The fault of the whole, or empty.
  std::string Fault() const {
    if (!parseFault_.empty()) return parseFault_;
    if (!sawCells_) return "--code: expected a JSON array of cells";
    if (count_ > kMaxCodeCells) return "--code: too many cells (limit is " + std::to_string(kMaxCodeCells) + ")";
    return cellFault_;
  }

 private:
  static constexpr const char* kNoCell = "expected an operation code (integer) or a term (string)";

  bool AtCell() const { return cellDepth_ >= 0 && depth_ == cellDepth_ && cellObjectDepth_ < 0; }
  bool InCellObject() const { return cellObjectDepth_ >= 0 && depth_ >= cellObjectDepth_; }
  // A value that is no cell where a cell stands; elsewhere nothing.
  bool Cell() {
    if (InCellObject()) {
      if (depth_ == cellDepth_ + 1) cellObject_[key_] = nullptr;
      return true;
    }
    return !AtCell() || Fault(kNoCell);
  }
  bool Number(int64_t value, bool fits) {
    if (!AtCell()) return Cell();
    if (!fits || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
      return Fault("number out of range");
    }
    if (Counted()) {
      const auto cell = static_cast<int32_t>(value);
      code_.AddCode(cell >= 0 && cell <= 255 ? Variant::FromByte(static_cast<uint8_t>(cell)) : Variant::FromInteger(cell));
    }
    return true;
  }
  bool Term(const nlohmann::json& value) {
    std::string bytes, reason;
    if (!BytesFromJson(value, bytes, reason)) return Fault(reason);
    if (Counted()) code_.AddCode(Variant(std::move(bytes)));
    return true;
  }
  // Counts a cell; false once there are too many, or one was no cell.
  bool Counted() { return ++count_ <= kMaxCodeCells && cellFault_.empty(); }
  // The first cell that is none; the parse goes on to find invalid JSON.
  bool Fault(const std::string& reason) {
    if (cellFault_.empty() && count_ <= kMaxCodeCells) {
      cellFault_ = "--code: cell " + std::to_string(count_) + ": " + reason;
    }
    ++count_;
    return true;
  }

  TSegment& code_;
  int depth_ = 0;
  int cellDepth_ = -1;        // the depth of the cells' array while in it
  int cellObjectDepth_ = -1;  // the depth inside an object cell while in it
  bool topObject_ = false;
  bool codeKey_ = false;
  bool sawCells_ = false;
  std::string key_;
  nlohmann::json cellObject_;
  size_t count_ = 0;
  std::string parseFault_;
  std::string cellFault_;
};

// Cells as compile prints them, given as JSON or as a file holding it.
// Answers false with a message.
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
  CellReader reader(code);
  nlohmann::json::sax_parse(text, &reader);
  error = reader.Fault();
  if (error.empty()) return true;
  code.Clear();
  return false;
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
    std::string name = !subject ? "match" : *subject == "-" ? std::string(kStandardInput) : *subject;
    if (!output_.null && isatty(STDOUT_FILENO)) name = print::TerminalName(name);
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
    // Positions count in the extracted text, not in the file's bytes.
    if (!outcome.extracted.empty()) line["extracted"] = outcome.extracted;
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

// Matches the parts of path when it is a document or an archive the
// options ask for, each a subject of its own (path{member}); false when
// it is none, to be matched as bytes.
template <typename Report>
bool MatchDocument(const MatchOptions& options, const std::string& path, SubjectMatcher& matcher, Report& report,
                   bool& failed) {
  DocumentParts parts(options.documents.Settings());
  if (!options.documents.Settings().Any()) return false;
  io::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!file || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !parts.IsDocument(file.Get())) {
    return false;
  }
  extract::DocumentFailure failure;
  auto note = [&failed, &path](const extract::Note& skipped) {
    DiagnosePath(path + skipped.member, skipped.message);
    failed = true;
  };
  if (parts.Open(file.Get(), failure)) {
    extract::Part part;
    while (parts.Next(part, failure, note)) {
      TMemoryStream text;
      text.Write(part.text.data(), static_cast<int64_t>(part.text.size()));
      text.Seek(0, TSeekOrigin::soBeginning);
      Outcome outcome = MatchSubject(options, matcher, text);
      outcome.extracted = part.format.empty() ? "member" : part.format;
      if (report(path + part.member, outcome)) return true;
    }
  }
  if (failure.message.empty()) return true;
  DiagnosePath(path, failure.message);
  failed = true;
  return true;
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
  if (options.text) {
    Outcome outcome;
    if (options.stream.scope == ssFile) {
      outcome = matcher.MatchText(*options.text);
    } else {
      outcome.matched = matcher.Answer(reinterpret_cast<const uint8_t*>(options.text->data()),
                                       static_cast<int64_t>(options.text->size()));
    }
    report(std::nullopt, outcome);
  }
  for (const std::string& path : options.text ? std::vector<std::string>{} : subjects) {
    const std::string label = path == "-" ? std::string(kStandardInput) : path;
    try {
      if (path != "-" && MatchDocument(options, path, matcher, report, failed)) continue;
      // What cannot be mapped is read as it comes, and only until the
      // answer is known; the full run needs it whole, in memory.
      NamedSubject named = OpenNamed(path);
      Outcome outcome;
      if (!named.whole && !options.NeedsDetails()) {
        outcome.matched = matcher.Answer(named.fd, options.stream.maxBuffer);
      } else {
        std::unique_ptr<TStream> held;
        if (!named.whole) held = ReadToEnd(named.fd, options.stream.maxBuffer);
        outcome = MatchSubject(options, matcher, named.whole ? *named.file : *held);
      }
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
  if (!options.code && options.operands.empty() && !options.templates.Any()) {
    throw CLI::ValidationError("match: give a TEMPLATE or --code CELLS");
  }
  if (options.code && options.templates.Any()) {
    throw CLI::ValidationError("match: --code cannot be combined with -e, -f or -F");
  }
  std::vector<std::string> files = options.operands;
  std::unique_ptr<SubjectMatcher> matcher;
  if (options.code) {
    auto codeMatcher = std::make_unique<CodeMatcher>(options.match, options.stream.scope);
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
    std::optional<std::string> templateText;
    if (!options.templates.Any()) {
      templateText = files.front();
      files.erase(files.begin());
    }
    if (!FinalTemplate(options.templates, templateText, options.match)) return kExitError;
    auto templateMatcher = std::make_unique<TemplateMatcher>(options.match, options.stream.scope, *templateText);
    if (!templateMatcher->Prepare()) return kExitError;
    matcher = std::move(templateMatcher);
  }
  if (options.text && !files.empty()) {
    throw CLI::ValidationError("match: --text cannot be combined with files");
  }
  if (options.stream.scope != ssFile && options.NeedsDetails()) {
    throw CLI::ValidationError("match: --scope line and paragraph give no details: they answer whether one matches");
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
  SetSynopsis(*command, "vynsearch match [OPTIONS] (TEMPLATE | --code CELLS) [--text TEXT | FILE... | -]");
  command->add_option("FILE", options->operands,
                      "The files to search ('-' or none: standard input); without --code, -e or -f the "
                      "first argument is the TEMPLATE")
      ->type_name("");
  AddTemplateSources(*command, options->templates, "-e,--template,--regexp");
  command->add_option("--code", options->code,
                      "Template code as compile --json prints it: a JSON array of cells "
                      "(operation codes as numbers, terms as strings), or a file holding one")
      ->type_name("CELLS");
  CLI::Option* text = command->add_option("--text", options->text, "Match TEXT instead of files")->type_name("TEXT");
  text->group(kTemplateGroup);
  // match reads whole every subject it is named: an index would spare it
  // nothing, and --index is refused with the reason (hidden from --help).
  command->add_flag_callback("--index", [] {
    throw CLI::ValidationError("--index",
                               "match reads every file it is given whole, so an index spares it nothing; "
                               "find --index and grep --index answer from one");
  })->group("");
  AddTemplateOptions(*command, options->match);
  AddDocumentOptions(*command, options->documents);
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
  details->group(kOutputGroup);
  output.json->excludes(output.count)->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.count->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.filesWithMatches->excludes(output.filesWithoutMatch);
  details->excludes(output.count)->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.filesWithoutMatch->excludes(text);
  AddStreamOptions(*command, options->stream, kScopeOption | kMaxBufferOption);
  AddEncodingOption(*command, context.common);
  ShowFirst(*command, {"--text", "-l", "-c", "--details", "-w"});
  WhenChosen(*command, context, &options->operands, [options] { return RunMatch(*options); });
}

}  // namespace vyn::cli
