// vynsearch grep: the lines of matching files that hold hits of the
// template's terms, as grep prints them. The file search component decides
// which files under the directories match, as find -t does; files named
// on the command line and standard input are decided by the same compiled
// code. For each matching subject the terms outside every NOT are searched
// again for their hits, the line view turns them into lines, and a printer
// writes them in grep's form or as ripgrep's JSON Lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/FileSearch.h"
#include "cli/JsonPrinter.h"
#include "cli/LinePrinter.h"
#include "cli/Options.h"
#include "cli/Subject.h"
#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "engine/ContentMatch.h"
#include "io/FileReader.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "print/DisplayHits.h"
#include "print/LineView.h"
#include "walk/FileCheck.h"

namespace vyn::cli {
namespace {

constexpr std::string_view kStandardInputJson = "<stdin>";
// Files found by the walk up to this size are read into one buffer for
// their lines, larger ones mapped (unmapping costs every thread of the
// search a flush of its address translations).
constexpr int64_t kReadIntoBuffer = int64_t{4} << 20;

struct GrepOptions {
  // TEMPLATE, then the paths.
  std::vector<std::string> operands;
  TemplateOptions match;
  WalkOptions walk;
  IndexSearchOptions index;
  OutputOptions output;
  bool lineNumbers = false;
  bool column = false;
  bool onlyMatching = false;
  std::optional<int64_t> after, before, context;
  std::optional<uint64_t> maxCount;
};

// Raised from the scans' pump when Ctrl-C came: the subject is abandoned.
struct Interruption {};
// Raised while a subject's lines are shown when its mapping lost pages to
// the file's shrinking: what follows would be zeros the file never held.
struct Changed {};

// The lines a printer is handed, while the subject they come from still
// holds them.
class IntactLines : public print::LineSink {
 public:
  IntactLines(print::LineSink& printer, const TFileStream* file) : printer_(printer), file_(file) {}
  void Matched(const print::LineBlock& block) override {
    Check();
    printer_.Matched(block);
  }
  void Context(const print::LineBlock& line) override {
    Check();
    printer_.Context(line);
  }
  void Break() override { printer_.Break(); }

 private:
  void Check() const {
    if (file_ != nullptr && file_->LostPages()) throw Changed{};
  }
  print::LineSink& printer_;
  const TFileStream* file_;
};

// Standard input holds data to search (a pipe, a file, a socket), not a
// terminal or a device such as /dev/null.
bool StandardInputHoldsData() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

class GrepRun {
 public:
  explicit GrepRun(const GrepOptions& options) : options_(options), output_(options.output) {}

  int Run() {
    const std::string& templateText = options_.operands.front();
    if (!Compile(templateText)) return kExitError;
    if (options_.maxCount == uint64_t{0}) return kExitNoMatch;
    std::vector<std::string> paths(options_.operands.begin() + 1, options_.operands.end());
    const bool defaulted = paths.empty();
    if (defaulted) paths.push_back(StandardInputHoldsData() ? "-" : ".");
    // Which operands are directories, and so whether paths are shown.
    std::vector<bool> isDir;
    bool anyDir = false;
    for (const std::string& path : paths) {
      struct stat info {};
      isDir.push_back(path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
      anyDir = anyDir || isDir.back();
    }
    withPath_ = output_.WithFilename(paths.size() > 1 || anyDir ? 2 : 1);
    MakePrinter();

    InterruptScope interrupts;
    std::vector<std::string> dirs;
    for (size_t i = 0; i <= paths.size() && !Stopped(); ++i) {
      if (i < paths.size() && isDir[i]) {
        dirs.push_back(paths[i]);
        continue;
      }
      // Consecutive directories are walked in one search, in their order.
      if (!dirs.empty()) SearchDirs(templateText, dirs, defaulted);
      dirs.clear();
      if (i < paths.size() && !Stopped()) SearchNamed(paths[i]);
    }
    if (!output_.quiet) printer_->Finish();
    if (output_.quiet && matchedAny_) return kExitMatch;
    if (InterruptScope::Interrupted()) return kExitInterrupted;
    if (failed_) return kExitError;
    if (output_.filesWithoutMatch) return listedAny_ ? kExitMatch : kExitNoMatch;
    return matchedAny_ ? kExitMatch : kExitNoMatch;
  }

 private:
  // Compiles the template as the file search does; false, explained on
  // standard error, when it does not compile.
  bool Compile(const std::string& templateText) {
    ApplyTemplateOptions(options_.match, refine_);
    if (!CompileTemplate(refine_, templateText)) return false;
    program_ = scan::ContentProgram(refine_.TemplateCode());
    content_ = {options_.match.matchCase, options_.match.wholeWords, options_.match.nearest, Encoding()};
    terms_ = print::HitTerms(program_, content_);
    return true;
  }

  void MakePrinter() {
    const int64_t context = options_.context.value_or(0);
    lines_.before = options_.before.value_or(context);
    lines_.after = options_.after.value_or(context);
    if (options_.maxCount) lines_.maxLines = *options_.maxCount;
    lines_.lineNumbers = options_.lineNumbers || output_.json;
    if (output_.json) {
      printer_ = std::make_unique<JsonPrinter>();
      return;
    }
    PlainFormat format;
    format.withPath = withPath_;
    format.lineNumbers = options_.lineNumbers;
    format.column = options_.column;
    format.onlyMatching = options_.onlyMatching;
    format.color = UseColor(output_.color);
    format.null = output_.null;
    format.context = lines_.before > 0 || lines_.after > 0;
    format.escapeNames = !output_.null && isatty(STDOUT_FILENO);
    auto plain = std::make_unique<PlainPrinter>(format);
    plain_ = plain.get();
    printer_ = std::move(plain);
  }

  bool Stopped() const { return quitting_ || InterruptScope::Interrupted() || Output::Get().Failed(); }

  // Scans stop at Ctrl-C and once nothing more can be written; between,
  // they run the message pump as every scan does.
  scan::Pump ScanPump() const {
    return scan::Pump([] {
      if (InterruptScope::Interrupted() || Output::Get().Failed()) throw Interruption{};
      Application().ProcessMessages();
    });
  }

  bool Matches(TStream& subject) {
    ReleaseMappedPages release(subject);
    const std::string_view bytes = SubjectBytes(subject);
    scan::Pump pump = ScanPump();
    return program_.Matches(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                            content_, pump);
  }

  // A file named on the command line, or standard input.
  void SearchNamed(const std::string& path) {
    const bool input = path == "-";
    const std::string shown(input ? (output_.json ? kStandardInputJson : kStandardInput) : path);
    try {
      // -q and -l may answer for a pipe before it ends.
      Settled settled;
      if ((output_.quiet || output_.filesWithMatches) && !program_.DependsOnNot()) {
        settled = [this](const uint8_t* data, int64_t size) {
          scan::Pump pump = ScanPump();
          scan::ContentOptions prefix = content_;
          prefix.openEnd = true;
          return program_.Matches(data, size, prefix, pump);
        };
      }
      std::unique_ptr<TStream> subject = OpenSubject(path, settled);
      if (subject == nullptr) {
        Answered(shown);
        return;
      }
      auto* file = dynamic_cast<TFileStream*>(subject.get());
      const bool matched = Matches(*subject);
      if (file != nullptr && file->Changed()) throw Changed{};
      if (output_.filesWithoutMatch) {
        if (!matched) List(shown);
        return;
      }
      if (matched && !Answered(shown)) Show(shown, *subject, file);
    } catch (const Interruption&) {
    } catch (const Changed&) {
      DiagnosePath(path, io::kChangedWhileRead);
      failed_ = true;
    } catch (const std::exception& e) {
      DiagnosePath(input ? kStandardInput : std::string_view(path), FailureReason(e));
      failed_ = true;
    }
  }

  // The directories, walked by the file search.
  void SearchDirs(const std::string& templateText, const std::vector<std::string>& dirs, bool defaulted) {
    TVYNSearchFileGrep grep;
    SearchSession session(grep);
    ApplyWalkOptions(options_.walk, dirs, grep);
    grep.SetInternalFoundList(false);
    // Our handlers only print: the tree may be read ahead. Ctrl-C stops a
    // long content check too. Only regular files have lines.
    grep.SetListAhead(true);
    grep.SetInterruptChecks(true);
    grep.SetEntryKind(ekFiles);
    ApplyTemplateOptions(options_.match, *grep.SearchOptions());
    ApplyIndexSearchOptions(options_.index, grep);
    // Without the template every file that passes the filters is a hit,
    // and the ones that do not match are listed.
    grep.SetResultValues(TVYNQResults{srsDir, srsFilename});
    if (!output_.filesWithoutMatch) {
      if (!session.SetTemplate(templateText)) {
        failed_ = true;
        return;
      }
    }
    // Each hit is read again in its directory, as the walk holds it open,
    // and must be the file its content check read.
    int foundDir = -1;
    TFileEntry foundEntry;
    grep.SetOnFoundEntry(
        [&foundDir, &foundEntry](const std::string&, int dirfd, const TFileEntry& entry) {
          foundDir = dirfd;
          foundEntry = entry;
        },
        TVYNSearchFileGrep::FoundEntryUse::kReopen);
    grep.SetOnFound(TVYNQOnFoundEvent([&](TObject*, PVYNQFileRecord record) {
      std::string path = record->Dir + record->Filename;
      // Found under the default ".": shown as ripgrep and grep show them.
      const std::string shown = defaulted && path.rfind("./", 0) == 0 ? path.substr(2) : path;
      Found(path, shown, foundDir, foundEntry);
      if (Stopped()) session.Stop();
    }));
    grep.SetOnFileError(TVYNQOnFileErrorEvent([this](TObject*, std::string path, std::string why) {
      DiagnosePath(path, why);
      failed_ = true;
    }));
    session.Run({});
  }

  // A file the walk found, named name in the directory open as dirfd (-1:
  // by its path), entry as the walk saw it.
  void Found(const std::string& path, const std::string& shown, int dirfd, const TFileEntry& entry) {
    try {
      // For -q and -l the check's answer is all there is to show.
      if (!output_.filesWithoutMatch && (output_.quiet || output_.filesWithMatches)) {
        Answered(shown);
        return;
      }
      std::unique_ptr<TFileStream> file;
      try {
        file = std::make_unique<TFileStream>(dirfd >= 0 ? dirfd : AT_FDCWD, dirfd >= 0 ? entry.Name : path,
                                             TFileStream::OpenMode::kReadRegular,
                                             options_.walk.followLinks && entry.IsLink);
      } catch (const EFOpenError& e) {
        // Gone since it was found: neither shown nor an error, as a file that
        // went before the walk came to it.
        if (e.Error() == ENOENT) return;
        if (e.Error() == ELOOP || e.Error() == 0) throw Changed{};
        throw;
      }
      // The file its content check read, unchanged since.
      if (entry.Inode != 0 && !file->Is(entry)) throw Changed{};
      if (!output_.filesWithoutMatch) {
        if (Answered(shown)) return;
        Show(shown, Loaded(*file), file.get());
      } else if (!Matches(*file)) {
        List(shown);
      }
      if (file->Changed()) throw Changed{};
    } catch (const Interruption&) {
    } catch (const Changed&) {
      DiagnosePath(path, io::kChangedWhileRead);
      failed_ = true;
    } catch (const std::exception& e) {
      DiagnosePath(path, FailureReason(e));
      failed_ = true;
    }
  }

  // The file's bytes in the buffer when they fit, else the file itself.
  TStream& Loaded(TFileStream& file) {
    const int64_t size = file.Size();
    if (size > kReadIntoBuffer) return file;
    buffer_.SetSize(size);
    int64_t got = 0;
    while (got < size) {
      const int64_t n = file.Read(buffer_.Memory() + got, size - got);
      if (n <= 0) break;
      got += n;
    }
    // A file that shrank since it was opened gives what is left.
    buffer_.SetSize(got);
    return buffer_;
  }

  void List(const std::string& shown) {
    listedAny_ = true;
    if (!output_.quiet) plain_->Path(shown);
  }

  // A subject matched: for -q and -l that is all there is to show. Answers
  // true when it was; else Show shows the rest.
  bool Answered(const std::string& shown) {
    matchedAny_ = true;
    if (output_.quiet) {
      quitting_ = true;
      return true;
    }
    if (!output_.filesWithMatches) return false;
    plain_->Path(shown);
    return true;
  }

  // The lines of a subject that matched, or its count; file, when given,
  // is the file it maps.
  void Show(const std::string& shown, TStream& subject, const TFileStream* file = nullptr) {
    const auto started = std::chrono::steady_clock::now();
    ReleaseMappedPages release(subject);
    const std::string_view bytes = SubjectBytes(subject);
    SubjectSummary summary;
    summary.bytesSearched = static_cast<int64_t>(bytes.size());
    if (!options_.walk.text && !output_.count) {
      const size_t probe = std::min(bytes.size(), static_cast<size_t>(walk::FileChecker::kBinaryBlock));
      if (const void* nul = std::memchr(bytes.data(), '\0', probe)) {
        summary.binaryOffset = static_cast<const char*>(nul) - bytes.data();
      }
    }
    scan::Pump pump = ScanPump();
    print::DisplayHits hits(subject, terms_, pump);
    const print::HitSource next = [&hits](scan::HitSpan& hit) { return hits.Next(hit); };
    if (output_.count) {
      plain_->Count(shown, print::ViewLines(bytes, next, lines_, nullptr, &pump).matchedLines);
      return;
    }
    printer_->Begin(shown);
    IntactLines intact(*printer_, file);
    if (!summary.binaryOffset) summary.counts = print::ViewLines(bytes, next, lines_, &intact, &pump);
    summary.elapsed = std::chrono::steady_clock::now() - started;
    printer_->End(summary);
  }

  const GrepOptions& options_;
  const OutputOptions& output_;
  TVYNRefine refine_;
  scan::ContentProgram program_;
  print::HitTerms terms_;
  scan::ContentOptions content_;
  print::LineSettings lines_;
  TMemoryStream buffer_;
  bool withPath_ = false;
  std::unique_ptr<SubjectPrinter> printer_;
  // The printer when it is the plain one.
  PlainPrinter* plain_ = nullptr;
  bool matchedAny_ = false;
  bool listedAny_ = false;
  bool failed_ = false;
  bool quitting_ = false;
};

}  // namespace

void AddGrepCommand(CommandContext& context) {
  auto options = std::make_shared<GrepOptions>();
  CLI::App* command = context.app.add_subcommand(
      "grep",
      "Print the lines of matching files that hold hits of TEMPLATE's terms (terms under a NOT "
      "are never shown), as grep prints them. PATHs default to the current directory, or to "
      "standard input when it is a pipe or a file ('-' names it); directories are searched "
      "recursively. Files named on the command line are searched whatever the filters say. Exit "
      "status 0 when something matched, 1 when nothing did, 2 on an error, 130 when "
      "interrupted.");
  command->add_option("TEMPLATE", options->operands, "The template, then the files and directories to search")
      ->type_name("");
  AddTemplateOptions(*command, options->match);
  // ripgrep's defaults: hidden entries, what ignore files ignore and binary
  // files are skipped, links not followed.
  options->walk.followLinks = false;
  options->walk.skipHidden = true;
  options->walk.useIgnoreFiles = true;
  options->walk.skipBinary = true;
  AddWalkOptions(*command, options->walk);
  AddThreadedOption(*command, options->walk);
  CLI::Option* index = AddIndexSearchOptions(*command, options->index);
  command->add_flag("-n,--line-number", options->lineNumbers, "Print each line's number");
  command->add_flag("--column", options->column, "Print the column (in bytes, from 1) of each line's first hit");
  CLI::Option* only =
      command->add_flag("-o,--only-matching", options->onlyMatching, "Print each hit alone on its line");
  const struct {
    const char* names;
    std::optional<int64_t>* lines;
    const char* help;
  } contexts[] = {{"-A,--after-context", &options->after, "Print NUM lines after each group of matching lines"},
                  {"-B,--before-context", &options->before, "Print NUM lines before each group"},
                  {"-C,--context", &options->context, "Print NUM lines before and after each group"}};
  for (const auto& option : contexts) {
    command->add_option(option.names, *option.lines, option.help)->type_name("NUM")->check(CLI::NonNegativeNumber);
  }
  command->add_option("-m,--max-count", options->maxCount, "Stop after NUM matching lines per file")
      ->type_name("NUM");
  OutputFlags output = AddOutputOptions(*command, options->output,
                                        kCountOption | kFilesWithMatchesOption | kFilesWithoutMatchOption |
                                            kQuietOption | kNullOption | kWithFilenameOptions | kJsonOption |
                                            kColorOption);
  output.count->description("Print the number of matching lines of each matching file");
  output.json->description(
      "JSON Lines in ripgrep's shape: begin, match and context (with byte offsets), end per "
      "file, then a summary");
  output.json->excludes(output.count)->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.json->excludes(only);
  output.count->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.filesWithMatches->excludes(output.filesWithoutMatch);
  // The files without a match are those the index cannot name.
  index->excludes(output.filesWithoutMatch);
  AddEncodingOption(*command, context.common);
  WhenChosen(*command, context, &options->operands, [options] {
    if (options->operands.empty()) throw CLI::ValidationError("grep: give a TEMPLATE");
    GrepRun run(*options);
    return run.Run();
  });
}

}  // namespace vyn::cli
