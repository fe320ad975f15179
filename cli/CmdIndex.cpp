// vynsearch index: builds and refreshes the index of directory trees that
// find --index answers from (update), says what an index holds and when it
// was refreshed (status), and removes it (drop).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Documents.h"
#include "cli/FileSearch.h"
#include "cli/Help.h"
#include "cli/Numbers.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "components/VYNSearchIndex.h"
#include "index/Refresh.h"
#include "index/Store.h"

namespace vyn::cli {
namespace {

struct IndexOptions {
  std::vector<std::string> dirs;
  std::string database;
  WalkOptions walk;
  DocumentOptions documents;
  int threads = 0;
  bool progress = false;
  bool noProgress = false;
  bool quiet = false;
  bool json = false;
  bool check = false;
  bool inotify = false;
};

// "3 h 5 min"; how long ago a time of the index was.
std::string Age(int64_t nanoseconds) {
  const int64_t seconds = std::max<int64_t>(0, (index::Now() - nanoseconds) / 1'000'000'000);
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  return std::to_string(seconds / 86400) + " d " + std::to_string(seconds / 3600 % 24) + " h";
}

// What state a tree of an index is in, in a few words.
std::string State(const TVYNIndexTree& tree) {
  if (tree.Updated == 0) return "never completed: vynsearch index update " + tree.Path + " builds it";
  if (tree.Started > tree.Updated) return "the last update did not finish: searches compare the tree with it";
  if (tree.Stale) return "its watcher lost track of changes: searches compare the tree with it";
  return "complete";
}

// "572.0 MiB"
std::string Bytes(int64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

// Local time with its offset, 2024-05-17T10:00:07+02:00; "never" for 0.
std::string LocalTime(int64_t nanoseconds) {
  return nanoseconds == 0 ? "never" : LocalTimeText(nanoseconds / 1'000'000'000);
}

// ---------------------------------------------------------------- Ctrl-C

TVYNSearchIndex* gRunning = nullptr;

// The first Ctrl-C cancels the update; Cancel only sets a lock-free flag,
// which a signal handler may do.
void CancelRunning() {
  if (gRunning) gRunning->Cancel();
}

// ---------------------------------------------------------------- subcommands

int RunUpdate(const IndexOptions& options) {
  TVYNSearchIndex index;
  index.SetDatabase(options.database);
  index.SetThreads(options.threads);
  ApplyWalkOptions(options.walk, options.dirs, index.Walk());
  ApplyDocumentOptions(options.documents, index.Walk());

  ProgressLine progress(!options.noProgress && (options.progress || isatty(STDERR_FILENO)));
  bool failed = false;
  index.SetOnProgress(TVYNQOnIndexProgressEvent([&progress](TObject*, const TVYNIndexProgress& state) {
    if (!progress.Due()) return;
    const TVYNIndexCounts& c = state.Counts;
    progress.Draw(std::to_string(c.Dirs) + " dirs, " + std::to_string(c.Files) + " files, " + std::to_string(c.Read) +
                      " read (" + Bytes(c.Bytes) + ")",
                  state.Dir);
  }));
  index.SetOnFileError(TVYNQOnFileErrorEvent([&](TObject*, std::string path, std::string why) {
    progress.Clear();
    DiagnosePath(path, why);
    failed = true;
  }));

  bool done = false;
  {
    gRunning = &index;
    InterruptScope interrupts(CancelRunning);
    done = index.Update();
  }
  gRunning = nullptr;
  progress.Clear();
  const TVYNIndexCounts& c = index.LastCounts();
  if (!options.quiet) {
    Output::Get().Line(std::to_string(c.Files) + " files in " + std::to_string(c.Dirs) + " directories: " +
                       std::to_string(c.Read) + " read (" + Bytes(c.Bytes) + "), " + std::to_string(c.Unchanged) +
                       " unchanged, " + std::to_string(c.Moved) + " moved, " + std::to_string(c.Removed) +
                       " removed, " + std::to_string(c.Failed) + " unreadable" +
                       (done                    ? ""
                        : index.LastUndidBatch() ? " (interrupted: the batch under way was undone)"
                                                 : " (interrupted after its last batch was written)"));
  }
  if (!done) return kExitInterrupted;
  return failed ? kExitError : kExitMatch;
}

// ---------------------------------------------------------------- watch

// SIGTERM (systemd's stop) and SIGINT stop the watcher; Cancel only sets
// flags and writes a byte, which a signal handler may do.
void StopWatching(int) { CancelRunning(); }

int RunWatch(const IndexOptions& options) {
  TVYNSearchIndex index;
  index.SetDatabase(options.database);
  index.SetThreads(options.threads);
  index.SetFilesystemMarks(!options.inotify);
  ApplyWalkOptions(options.walk, options.dirs, index.Walk());
  bool failed = false;
  index.SetOnFileError(TVYNQOnFileErrorEvent([&](TObject*, std::string path, std::string why) {
    DiagnosePath(path, why);
    failed = true;
  }));
  index.SetOnWatch(TVYNQOnIndexWatchEvent([&options](TObject*, const TVYNIndexWatchState& state) {
    if (state.Batches == 0 || state.Lost) {
      for (const std::string& tree : state.Trees) {
        if (!options.quiet) {
          Output::Get().Line("watching " + tree + ": " + std::to_string(state.Watched) + " directories, by " +
                             state.Kind + (state.Lost ? " (events were lost: compared again)" : ""));
        }
        if (state.LimitReached) {
          DiagnosePath(tree, "the watch limit was reached (fs.inotify.max_user_watches): some directories are "
                             "not watched, and searches compare the tree with the index");
        }
      }
      Output::Get().Flush();
    }
  }));
  struct sigaction action {}, oldTerm {}, oldInt {};
  action.sa_handler = StopWatching;
  sigemptyset(&action.sa_mask);
  gRunning = &index;
  sigaction(SIGTERM, &action, &oldTerm);
  sigaction(SIGINT, &action, &oldInt);
  try {
    index.Watch();
  } catch (...) {
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    gRunning = nullptr;
    throw;
  }
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  gRunning = nullptr;
  return failed ? kExitError : kExitMatch;
}

// The index component of status and drop, with its errors diagnosed.
struct IndexRun {
  explicit IndexRun(const IndexOptions& options) {
    index.SetDatabase(options.database);
    index.SetOnFileError(TVYNQOnFileErrorEvent([this](TObject*, std::string path, std::string why) {
      DiagnosePath(path, why);
      failed = true;
    }));
  }
  TVYNSearchIndex index;
  bool failed = false;
};

int RunStatus(const IndexOptions& options) {
  IndexRun run(options);
  const std::vector<TVYNIndexTree> trees = run.index.Status(options.dirs, options.check);
  Output& out = Output::Get();
  bool problems = false;
  for (const TVYNIndexTree& tree : trees) {
    problems = problems || !tree.Problems.empty();
    if (options.json) {
      nlohmann::ordered_json found = nlohmann::ordered_json::array();
      for (const std::string& problem : tree.Problems) found.push_back(JsonText(problem));
      if (tree.Path.empty()) {
        out.JsonLine({{"tree", nullptr}, {"database", JsonText(tree.Database)}, {"problems", found}});
        continue;
      }
      out.JsonLine({{"tree", JsonText(tree.Path)},
                    {"database", JsonText(tree.Database)},
                    {"updated", tree.Updated ? nlohmann::ordered_json(LocalTime(tree.Updated)) : nullptr},
                    {"complete", tree.Updated != 0 && tree.Started <= tree.Updated},
                    {"stale", tree.Stale},
                    {"dirs", tree.Dirs},
                    {"files", tree.Files},
                    {"indexed", tree.Indexed},
                    {"unreadable", tree.Files - tree.Indexed},
                    {"bytes", tree.Bytes},
                    {"database_bytes", tree.DatabaseBytes},
                    {"pending", tree.Pending},
                    {"watcher", tree.Watched},
                    {"problems", found}});
      continue;
    }
    if (tree.Path.empty()) {
      out.Line(tree.Database + " (" + Bytes(tree.DatabaseBytes) + ")");
      for (const std::string& problem : tree.Problems) out.Line("  damaged   " + problem);
      out.Line("  vynsearch index drop DIR removes it, vynsearch index update DIR builds it again");
      continue;
    }
    out.Line(tree.Path);
    out.Line("  database  " + tree.Database + " (" + Bytes(tree.DatabaseBytes) + ")");
    out.Line("  updated   " + LocalTime(tree.Updated) + (tree.Updated ? ", " + Age(tree.Updated) + " ago" : ""));
    out.Line("  state     " + State(tree));
    std::string files = "  files     " + std::to_string(tree.Files) + " in " + std::to_string(tree.Dirs) +
                        " directories, " + Bytes(tree.Bytes);
    if (tree.Indexed < tree.Files) {
      files += "; " + std::to_string(tree.Files - tree.Indexed) + " unreadable when indexed, read by every search";
    }
    out.Line(files);
    out.Line("  watcher   " + std::string(tree.Watched ? "running" : "none") + ", " + std::to_string(tree.Pending) +
             " changes pending");
    for (const std::string& problem : tree.Problems) out.Line("  check     " + problem);
    if (options.check && tree.Problems.empty()) out.Line("  check     ok");
  }
  for (const std::string& dir : options.dirs) {
    std::string reason;
    const std::string root = VYNQIndexTreePath(dir, reason);
    bool known = false;
    for (const TVYNIndexTree& tree : trees) known = known || (!root.empty() && root.starts_with(tree.Path));
    if (!known && !root.empty()) DiagnosePath(dir, "no index (vynsearch index update " + dir + " builds one)");
  }
  if (run.failed || problems) return kExitError;
  return trees.empty() ? kExitNoMatch : kExitMatch;
}

int RunDrop(const IndexOptions& options) {
  IndexRun run(options);
  const std::vector<std::string> dropped = run.index.Drop(options.dirs);
  if (!options.quiet) {
    for (const std::string& database : dropped) Output::Get().Line("removed " + database);
  }
  if (dropped.empty() && !run.failed) Diagnose("no index to remove");
  if (run.failed) return kExitError;
  return dropped.empty() ? kExitNoMatch : kExitMatch;
}

// A subcommand of index with its DIR operands and --db.
std::pair<CLI::App*, std::shared_ptr<IndexOptions>> AddIndexSubcommand(CLI::App& index, const std::string& name,
                                                                       const std::string& help,
                                                                       const std::string& dirsHelp) {
  auto options = std::make_shared<IndexOptions>();
  CLI::App* command = index.add_subcommand(name, help);
  command->add_option("DIR", options->dirs, dirsHelp)->type_name("");
  command->add_option("--db", options->database,
                      "The index: a file (default: one per tree under $XDG_CACHE_HOME/vynsearch) or a "
                      "PostgreSQL connection string (postgresql://..., service=...)")
      ->type_name("FILE")
      ->check(DatabaseCheck());
  return {command, options};
}

}  // namespace

void AddIndexCommand(CommandContext& context) {
  CLI::App* command = context.app.add_subcommand(
      "index",
      "Build, refresh, watch, show or remove the index of directory trees. 'find --index' and 'grep --index' "
      "answer from it exactly what they answer without it over the tree as it is now (the tree is compared "
      "with the index, unless 'index watch' keeps it current); --index=as-of-update answers as of the last "
      "update.");
  command->require_subcommand(1);

  auto [updateCommand, update] = AddIndexSubcommand(
      *command, "update",
      "Build or refresh the index of DIRs (default: the current directory). Reads only files that are new "
      "or whose size, times or identity changed, drops files that are gone, and writes in batches: "
      "Ctrl-C undoes only the batch under way. Exit status 0, 2 when a file or directory could not be "
      "read, 130 when interrupted.",
      "Directories to index (default .)");
  AddWalkOptions(*updateCommand, update->walk);
  AddDocumentOptions(*updateCommand, update->documents);
  AddNumberOption(*updateCommand, "--threads", "N", 0, std::numeric_limits<int>::max(),
                  [update = update](int64_t value) { update->threads = static_cast<int>(value); },
                  "Threads that read files (default: one per processor)");
  CLI::Option* progress = updateCommand->add_flag(
      "--progress", update->progress, "Show progress on standard error (default: when it is a terminal)");
  updateCommand->add_flag("--no-progress", update->noProgress, "Never show progress")->excludes(progress);
  updateCommand->add_flag("-q,--quiet", update->quiet, "Print no summary");
  ShowFirst(*updateCommand, {"--db", "--exclude-dir", "--exclude", "-z", "-q"});
  WhenChosen(*updateCommand, context, &update->dirs, [update = update] { return RunUpdate(*update); });

  auto [watchCommand, watch] = AddIndexSubcommand(
      *command, "watch",
      "Keep the index of DIRs (default: the current directory) current as files change, until SIGTERM or "
      "Ctrl-C. What changed is recorded in the database as it comes and read again within moments; a "
      "search from the index that finds the watcher live compares with the tree only the directories "
      "where changes are pending. At its start, and after it lost events, it compares the whole tree. "
      "Stopped, the database stays whole. Runs as the systemd user unit vynsearch-index-watch@.service. "
      "Exit status 0, 2 on an error.",
      "Directories to watch (default .)");
  AddWalkOptions(*watchCommand, watch->walk);
  AddNumberOption(*watchCommand, "--threads", "N", 0, std::numeric_limits<int>::max(),
                  [watch = watch](int64_t value) { watch->threads = static_cast<int>(value); },
                  "Threads that read files (default: one per processor)");
  watchCommand->add_flag("-q,--quiet", watch->quiet, "Print nothing but errors");
  watchCommand->add_flag("--inotify", watch->inotify,
                         "Watch each directory with inotify, never mark the whole file system with fanotify "
                         "(which a process with CAP_SYS_ADMIN does by default: no watch limit, but the events of "
                         "the whole file system to pass over)");
  ShowFirst(*watchCommand, {"--db", "--exclude-dir", "--exclude", "-q", "--threads"});
  WhenChosen(*watchCommand, context, &watch->dirs, [watch = watch] { return RunWatch(*watch); });

  auto [statusCommand, status] = AddIndexSubcommand(
      *command, "status",
      "Show the trees of the index that holds each DIR (default: every database under the cache directory, "
      "damaged ones too): files, unreadable files, sizes, the time of the last update and whether it "
      "finished, the changes a watcher has pending and whether one is running. Exit status 0, 1 when there "
      "is no index, 2 when a database is damaged or its check finds a fault.",
      "Directories whose index to show");
  statusCommand->add_flag("--json", status->json, "One JSON object per tree");
  statusCommand->add_flag("--check", status->check,
                          "Also check each database: SQLite's quick_check and the trigram table's integrity check "
                          "(on a server: files and directories that belong to nothing)");
  AddEncodingOption(*statusCommand, context.common);
  WhenChosen(*statusCommand, context, &status->dirs, [status = status] { return RunStatus(*status); });

  CLI::App* initCommand = command->add_subcommand(
      "init",
      "Print the SQL that a database administrator runs (psql -f) to make the index on the PostgreSQL server "
      "that --db names: a database owned by an owner role, the intarray extension, the tables, an updater "
      "role that writes trees and a searcher role that only reads. vynsearch itself never needs more than "
      "those two roles; the SQL sets no password.");
  auto init = std::make_shared<IndexOptions>();
  initCommand->add_option("--db", init->database, "The server's connection string, as updaters will give it")
      ->type_name("CONNINFO")
      ->required()
      ->check(DatabaseCheck());
  WhenChosen(*initCommand, context, nullptr, [init = init] {
    if (!index::IsServerDatabase(init->database)) {
      throw CLI::ValidationError("index init: --db names a PostgreSQL server (postgresql://... or host=... "
                                 "dbname=...); a file needs no init");
    }
    Output::Get().Write(index::SchemaScript(init->database));
    return kExitMatch;
  });

  auto [dropCommand, drop] = AddIndexSubcommand(
      *command, "drop",
      "Remove the index of each DIR (its own default database), or with --db that database (or, with DIRs, "
      "those trees from it). Exit status 0, 1 when there was nothing to remove.",
      "Directories whose index to remove");
  dropCommand->add_flag("-q,--quiet", drop->quiet, "Print nothing");
  WhenChosen(*dropCommand, context, &drop->dirs, [drop = drop] {
    if (drop->dirs.empty() && drop->database.empty()) {
      throw CLI::ValidationError("index drop: name the DIRs whose index to remove, or --db FILE");
    }
    return RunDrop(*drop);
  });
}

}  // namespace vyn::cli
