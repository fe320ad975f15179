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
#include "cli/Help.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/Sort.h"
#include "cli/Templates.h"
#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "print/FoundFile.h"

namespace vyn::cli {
namespace {

struct FindOptions {
  std::vector<std::string> dirs;
  // -t, -f and -F, and the template they come to.
  TemplateSources templates;
  std::optional<std::string> templateText;
  TemplateOptions match;
  WalkOptions walk;
  DocumentOptions documents;
  OutputOptions output;
  // -e/--extension, as fd takes them.
  std::vector<std::string> extensions;
  SortOptions sort;
  bool progress = false;
  bool noProgress = false;
  bool events = false;
  IndexSearchOptions index;
  StreamOptions stream;
};

// The masks of -e: "*.EXT" for each, a leading '.' taken off, case ignored
// as the component's masks ignore it.
std::string ExtensionMasks(const std::vector<std::string>& extensions) {
  std::string masks;
  for (const std::string& given : extensions) {
    const std::string extension = given.starts_with('.') ? given.substr(1) : given;
    if (extension.empty() || extension.find_first_of("/;") != std::string::npos) {
      throw CLI::ValidationError("--extension: not an extension: " + given);
    }
    masks += (masks.empty() ? "*." : ";*.") + extension;
  }
  return masks;
}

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
  // Only counts: the new number shows with the next directory, entry or tick that draws.
  void Hit() { ++hits_; }

  void Tick() {
    // Called for every directory and entry, so the text is built only when a redraw is due.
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
        // The line is drawn where results go to the same terminal, never
        // beside output into a pipe that it would garble.
        progress_(!options.noProgress && (options.progress || (isatty(STDERR_FILENO) && isatty(STDOUT_FILENO)))),
        sorted_(options.sort) {}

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
    session.Run([this] { progress_.Tick(); }, [this] {
      sorted_.Finish();
      End();
    });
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
    grep_.SetResultValues(options_.sort.Results(options_.output.json ? TVYNQResults::FromBits(0x7F)
                                                                     : TVYNQResults{srsDir, srsFilename}));
    ApplyTemplateOptions(options_.match, *grep_.SearchOptions());
    ApplyIndexSearchOptions(options_.index, grep_);
    grep_.SetContentScope(options_.stream.scope);

    grep_.SetOnFound(TVYNQOnFoundEvent([this](TObject*, PVYNQFileRecord record) { Found(*record); }));
    grep_.SetOnFileError(TVYNQOnFileErrorEvent([this](TObject*, std::string path, std::string why) {
      progress_.Clear();
      DiagnosePath(path, why);
      failed_ = true;
    }));
    const bool events = options_.output.json && options_.events;
    if (events || progress_.Enabled() || options_.sort.Sorted()) {
      grep_.SetOnDirChange(TVYNQOnFileChangeEvent([this, events](TObject*, std::string path) {
        session_->CheckInterrupt();
        sorted_.EnterDir(path);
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
    // Under the default directory, paths read as fd and grep print them.
    if (options_.dirs.empty() && record.Dir.starts_with("./")) {
      TVYNQFileRecord shown = record;
      shown.Dir.erase(0, 2);
      printer_.Print(print::FoundFileOf(shown), text_);
    } else {
      printer_.Print(print::FoundFileOf(record), text_);
    }
    if (options_.sort.Sorted()) {
      sorted_.Add(FactsOf(record), [this, text = text_] { Write(text); });
      return;
    }
    Write(text_);
  }

  void Write(const std::string& text) {
    progress_.Clear();
    Output::Get().Write(text);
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
    // The closing object is written for a cancelled search too, with its status, so a reader can
    // tell a full list from one cut short.
    if (options_.output.json && !options_.output.quiet) {
      Json({{"type", "end"}, {"status", session_->Cancelled() ? "cancelled" : "finished"}, {"found", found_}});
    }
  }

  const FindOptions& options_;
  print::FoundPrinter printer_;
  // What the printer made of the last hit.
  std::string text_;
  Progress progress_;
  SortedHits sorted_;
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
  SetSynopsis(*command, "vynsearch find [DIR...] [OPTIONS]");
  command->add_option("DIR", options->dirs, "Directories to search (default .); a file is searched as itself")
      ->type_name("");
  CLI::Option* templateOption = AddTemplateSources(*command, options->templates, "-t,--template");
  templateOption->description("Only files whose content matches TEMPLATE; repeatable: one of them");
  AddTemplateOptions(*command, options->match);
  AddStreamOptions(*command, options->stream, kScopeOption);
  AddIndexSearchOptions(*command, options->index)->needs(templateOption);
  // Links are not followed unless -L says so, as GNU find and fd walk.
  options->walk.followLinks = false;
  AddWalkOptions(*command, options->walk);
  command->add_option("-e,--extension", options->extensions,
                      "Only names that end in .EXT, case ignored (-e md, -e tar.gz); repeatable")
      ->type_name("EXT")
      ->allow_extra_args(false);
  const auto [sort, sortDescending] = AddSortOptions(*command, options->sort);
  AddDocumentOptions(*command, options->documents);
  AddThreadedOption(*command, options->walk);
  OutputFlags output = AddOutputOptions(
      *command, options->output, kCountOption | kQuietOption | kNullOption | kJsonOption | kColorOption);
  output.count->description("Print only the number of hits");
  output.quiet->description("Print nothing; exit 0 at the first hit");
  output.json->description("One JSON object per hit ({\"type\":\"found\",...}), then {\"type\":\"end\",...}");
  output.json->excludes(output.count)->excludes(output.null);
  output.count->excludes(output.null);
  HelpGroup outputGroup(*command, kOutputGroup);
  // Events come in the walk's order, which sorting gives up.
  command->add_flag("--events", options->events, "With --json: also every directory and entry, in order")
      ->needs(output.json)
      ->excludes(sort)
      ->excludes(sortDescending);
  CLI::Option* progress = command->add_flag(
      "--progress", options->progress,
      "Show progress on standard error (default: when both standard output and standard error are terminals)");
  command->add_flag("--no-progress", options->noProgress, "Never show progress")->excludes(progress);
  command->option_defaults()->group(kOtherGroup);
  AddEncodingOption(*command, context.common);
  ShowFirst(*command, {"-t", "-g", "-e", "--kind", "--max-depth"});
  WhenChosen(*command, context, &options->dirs, [options] {
    if (!FinalTemplate(options->templates, options->templateText, options->match)) return kExitError;
    if (!options->extensions.empty()) {
      if (!options->walk.masks.empty()) throw CLI::ValidationError("--extension cannot be combined with --masks");
      options->walk.masks = {ExtensionMasks(options->extensions)};
    }
    options->walk.sortedWalk = options->sort.Sorted();
    FindRun run(*options, !options->output.json && UseColor(options->output.color));
    return run.Run();
  });
}

}  // namespace vyn::cli
