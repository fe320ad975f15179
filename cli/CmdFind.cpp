// vynsearch find: the file search component from the terminal. Options
// become its settings, its events become output lines (plain paths, NUL-
// separated paths, a count or JSON objects), a progress line on standard
// error, and per-entry diagnostics; Ctrl-C cancels through Cancel.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Documents.h"
#include "cli/FileSearch.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "print/FoundFile.h"

namespace vyn::cli {
namespace {

struct FindOptions {
  std::vector<std::string> dirs;
  std::optional<std::string> templateText;
  TemplateOptions match;
  WalkOptions walk;
  DocumentOptions documents;
  OutputOptions output;
  bool progress = false;
  bool events = false;
  IndexSearchOptions index;
};

// ---------------------------------------------------------------- progress

// The counts of the walk so far on the progress line.
class Progress {
 public:
  explicit Progress(bool enabled) : line_(enabled) {}

  void Dir(const std::string& path) {
    ++dirs_;
    current_ = path;
    Tick();
  }
  void File() {
    ++files_;
    Tick();
  }
  void Hit() { ++hits_; }

  void Tick() {
    if (!line_.Due()) return;
    line_.Draw(std::to_string(dirs_) + " dirs, " + std::to_string(files_) + " entries, " + std::to_string(hits_) +
                   " found",
               current_);
  }
  void Clear() { line_.Clear(); }
  bool Enabled() const { return line_.Enabled(); }

 private:
  ProgressLine line_;
  uint64_t dirs_ = 0, files_ = 0, hits_ = 0;
  std::string current_;
};

// ---------------------------------------------------------------- the search

class FindRun {
 public:
  FindRun(const FindOptions& options, bool color)
      : options_(options),
        printer_(options.output.json ? print::FoundForm::kJson
                 : options.output.null ? print::FoundForm::kNulEnded
                                       : print::FoundForm::kLine,
                 Encoding(), color ? kColorPath : "", color ? kColorReset : "", isatty(STDOUT_FILENO) != 0),
        progress_(options.progress || isatty(STDERR_FILENO)) {}

  int Run() {
    InterruptScope interrupts;
    SearchSession session(grep_, [this] { progress_.Clear(); });
    session_ = &session;
    Setup();
    if (options_.templateText) {
      // The component lists every file for an empty template, as for none.
      if (RefuseBlankTemplate(*options_.templateText)) return kExitError;
      if (!session.SetTemplate(*options_.templateText)) {
        // The component said only that it refused the template.
        TVYNRefine refine;
        ApplyTemplateOptions(options_.match, refine);
        refine.ParseTemplate(*options_.templateText);
        DiagnoseTemplateError(refine, *options_.templateText);
        return kExitError;
      }
      DiagnoseTemplateHints(*options_.templateText, options_.match);
    }
    session.Run([this] { progress_.Tick(); }, [this] { End(); });
    progress_.Clear();
    if (options_.output.count && !options_.output.quiet) Output::Get().Line(std::to_string(found_));
    if (quitting_) return kExitMatch;
    if (InterruptScope::Interrupted()) return kExitInterrupted;
    if (failed_) return kExitError;
    return found_ > 0 ? kExitMatch : kExitNoMatch;
  }

 private:
  void Setup() {
    ApplyWalkOptions(options_.walk, options_.dirs, grep_);
    ApplyDocumentOptions(options_.documents, grep_);
    grep_.SetInternalFoundList(false);
    // Our handlers only print: the tree may be read ahead. Ctrl-C stops a
    // long content check too.
    grep_.SetListAhead(true);
    grep_.SetInterruptChecks(true);
    grep_.SetResultValues(options_.output.json ? TVYNQResults::FromBits(0x7F) : TVYNQResults{srsDir, srsFilename});
    ApplyTemplateOptions(options_.match, *grep_.SearchOptions());
    ApplyIndexSearchOptions(options_.index, grep_);

    grep_.SetOnFound(TVYNQOnFoundEvent([this](TObject*, PVYNQFileRecord record) { Found(*record); }));
    grep_.SetOnFileError(TVYNQOnFileErrorEvent([this](TObject*, std::string path, std::string why) {
      progress_.Clear();
      DiagnosePath(path, why);
      failed_ = true;
    }));
    const bool events = options_.output.json && options_.events;
    if (events || progress_.Enabled()) {
      grep_.SetOnDirChange(TVYNQOnFileChangeEvent([this, events](TObject*, std::string path) {
        session_->CheckInterrupt();
        if (events) Json({{"type", "dir"}, {"path", JsonText(path)}});
        progress_.Dir(path);
      }));
      grep_.SetOnFileChange(TVYNQOnFileChangeEvent([this, events](TObject*, std::string name) {
        if (events) Json({{"type", "file"}, {"name", JsonText(name)}});
        progress_.File();
      }));
    } else {
      grep_.SetOnDirChange(TVYNQOnFileChangeEvent([this](TObject*, std::string) { session_->CheckInterrupt(); }));
    }
  }

  void Found(const TVYNQFileRecord& record) {
    ++found_;
    progress_.Hit();
    session_->CheckInterrupt();
    if (options_.output.quiet) {
      quitting_ = true;
      session_->Stop();
      return;
    }
    if (options_.output.count) return;
    text_.clear();
    printer_.Print(print::FoundFileOf(record), text_);
    progress_.Clear();
    Output::Get().Write(text_);
    if (progress_.Enabled()) Output::Get().Flush();
    StopOnWriteError();
  }

  void Json(const nlohmann::ordered_json& line) {
    progress_.Clear();
    Output::Get().JsonLine(line);
    if (progress_.Enabled()) Output::Get().Flush();
    StopOnWriteError();
  }

  // Nothing more can be printed: the search ends, and Finish reports why.
  void StopOnWriteError() {
    if (Output::Get().Failed()) session_->Stop();
  }

  void End() {
    if (options_.output.json && !options_.output.quiet) {
      Json({{"type", "end"}, {"status", session_->Cancelled() ? "cancelled" : "finished"}, {"found", found_}});
    }
  }

  const FindOptions& options_;
  print::FoundPrinter printer_;
  // What the printer made of the last hit.
  std::string text_;
  Progress progress_;
  TVYNSearchFileGrep grep_;
  SearchSession* session_ = nullptr;
  uint64_t found_ = 0;
  bool failed_ = false;
  bool quitting_ = false;
};

}  // namespace

void AddFindCommand(CommandContext& context) {
  auto options = std::make_shared<FindOptions>();
  CLI::App* command = context.app.add_subcommand(
      "find",
      "Find files under DIRs (default: the current directory) by name masks, kind, size, "
      "attributes, dates, ignore files and, with -t, content matching a template. Prints each "
      "hit's path; exit status 0 when something was found, 1 when nothing was, 2 on an error, "
      "130 when interrupted.");
  command->add_option("DIR", options->dirs, "Directories to search (default .); a file is searched as itself")
      ->type_name("");
  CLI::Option* templateOption =
      command->add_option("-t,--template", options->templateText, "Only files whose content matches TEMPLATE")
          ->type_name("TEMPLATE");
  AddTemplateOptions(*command, options->match);
  AddIndexSearchOptions(*command, options->index)->needs(templateOption);
  AddWalkOptions(*command, options->walk);
  AddDocumentOptions(*command, options->documents);
  AddThreadedOption(*command, options->walk);
  OutputFlags output = AddOutputOptions(
      *command, options->output, kCountOption | kQuietOption | kNullOption | kJsonOption | kColorOption);
  output.count->description("Print only the number of hits");
  output.quiet->description("Print nothing; exit 0 at the first hit");
  output.json->description("One JSON object per hit ({\"type\":\"found\",...}), then {\"type\":\"end\",...}");
  output.json->excludes(output.count)->excludes(output.null);
  output.count->excludes(output.null);
  command->add_flag("--events", options->events, "With --json: also every directory and entry, in order")
      ->needs(output.json);
  command->add_flag("--progress", options->progress,
                    "Show progress on standard error (default: when it is a terminal)");
  AddEncodingOption(*command, context.common);
  WhenChosen(*command, context, &options->dirs, [options] {
    FindRun run(*options, !options->output.json && UseColor(options->output.color));
    return run.Run();
  });
}

}  // namespace vyn::cli
