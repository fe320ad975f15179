// vynsearch find: the file search component from the terminal. Options
// become its settings, its events become output lines (plain paths, NUL-
// separated paths, a count or JSON objects), a progress line on standard
// error, and per-entry diagnostics; Ctrl-C cancels through Cancel.
#include <sys/ioctl.h>
#include <unistd.h>

#include <date/date.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "components/VYNSearchFileGrep.h"
#include "platform/Application.h"
#include "platform/MessageBox.h"

namespace vyn::cli {
namespace {

// The size limits are the component's 32-bit properties.
constexpr int64_t kMaxSizeLimit = std::numeric_limits<int32_t>::max();
// Dates before this year would be taken as "no limit" by the component.
constexpr int kFirstYear = 1900;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr std::string_view kColorPath = "\x1b[35m";

struct FindOptions {
  std::vector<std::string> dirs;
  std::string masks = "*";
  std::optional<std::string> templateText;
  bool matchCase = false;
  bool wholeWords = false;
  int32_t nearest = 50;
  bool noRecurse = false;
  int32_t minSize = 0;
  int32_t maxSize = 0;
  std::optional<TVYNQFileAttributes> attributes;
  // ORDER TVYNQCheckDate
  std::optional<TDateTime> limits[6];
  bool threaded = false;
  bool null = false;
  bool count = false;
  bool progress = false;
  bool json = false;
  bool events = false;
  bool quiet = false;
};

// ---------------------------------------------------------------- option values

// "123", "4k", "2M", "1G" (powers of 1024).
int32_t ParseSize(const std::string& option, const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::string suffix = text.substr(digits);
  int64_t unit = suffix.empty()                     ? 1
                 : suffix == "k" || suffix == "K" ? int64_t{1} << 10
                 : suffix == "M" || suffix == "m" ? int64_t{1} << 20
                 : suffix == "G" || suffix == "g" ? int64_t{1} << 30
                                                  : 0;
  if (digits == 0 || unit == 0 || digits > 12) {
    throw CLI::ValidationError(option + ": not a size (bytes, or a number with k, M or G): " + text);
  }
  int64_t value = std::stoll(text.substr(0, digits)) * unit;
  if (value > kMaxSizeLimit) {
    throw CLI::ValidationError(option + ": size too large (at most 2147483647 bytes): " + text);
  }
  return static_cast<int32_t>(value);
}

// Local time as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]. (The date library's
// parser reads seconds into a variable that g++ cannot see set on every
// path.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TDateTime ParseDate(const std::string& option, const std::string& text) {
  static const char* const kFormats[] = {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d"};
  for (const char* format : kFormats) {
    std::istringstream in(text);
    date::local_seconds when;
    in >> date::parse(format, when);
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) continue;
    const date::local_days day = date::floor<date::days>(when);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<std::chrono::seconds> time(when - day);
    const int year = static_cast<int>(ymd.year());
    if (year < kFirstYear || year > kMaxYear) {
      throw CLI::ValidationError(option + ": date out of range (1900-01-01 to 9999-12-31): " + text);
    }
    return EncodeDateTime(year, static_cast<int>(static_cast<unsigned>(ymd.month())),
                          static_cast<int>(static_cast<unsigned>(ymd.day())),
                          static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                          static_cast<int>(time.seconds().count()), 0);
  }
  throw CLI::ValidationError(option + ": not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]): " + text);
}
#pragma GCC diagnostic pop

TVYNQFileAttributes ParseAttributes(const std::string& letters) {
  TVYNQFileAttributes attributes;
  for (char letter : letters) {
    switch (letter) {
      case 'r':
        attributes.Include(fmReadOnly);
        break;
      case 'h':
        attributes.Include(fmHidden);
        break;
      case 's':
        attributes.Include(fmSystem);
        break;
      case 'a':
        attributes.Include(fmArchive);
        break;
      default:
        throw CLI::ValidationError("--attr: unknown attribute letter '" + std::string(1, letter) +
                                   "' (r, h, s or a)");
    }
  }
  return attributes;
}

// A record's local time as the JSON output writes it; null for no time.
nlohmann::ordered_json JsonTime(TDateTime value) {
  if (value == 0) return nullptr;
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{y}, unsigned{mo}, unsigned{d},
                unsigned{h}, unsigned{mi}, unsigned{s});
  return text;
}

// ---------------------------------------------------------------- Ctrl-C

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// Catches the first Ctrl-C (a second one ends the process as usual).
class InterruptScope {
 public:
  InterruptScope() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_);
  }
  ~InterruptScope() { sigaction(SIGINT, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

// ---------------------------------------------------------------- progress

// One line on standard error, redrawn at most ten times a second and
// erased before anything else is written.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}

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
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < kProgressInterval) return;
    last_ = now;
    std::string line = std::to_string(dirs_) + " dirs, " + std::to_string(files_) + " entries, " +
                       std::to_string(hits_) + " found  ";
    size_t width = Width();
    if (line.size() + current_.size() >= width) {
      size_t room = width > line.size() + 4 ? width - line.size() - 4 : 0;
      line += "..." + current_.substr(current_.size() - std::min(room, current_.size()));
    } else {
      line += current_;
    }
    if (line.size() >= width) line.resize(width - 1);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

  bool Enabled() const { return enabled_; }

 private:
  static size_t Width() {
    winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
  }

  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
  uint64_t dirs_ = 0, files_ = 0, hits_ = 0;
  std::string current_;
};

// ---------------------------------------------------------------- the search

class FindRun {
 public:
  FindRun(const FindOptions& options, bool color)
      : options_(options), color_(color), progress_(options.progress || isatty(STDERR_FILENO)) {}

  int Run() {
    InterruptScope interrupts;
    invalidTemplate_ = false;
    TMessageBoxService oldService = SetMessageBoxService([this](const TMessageBoxRequest& request) {
      progress_.Clear();
      Diagnose(request.text);
      invalidTemplate_ = true;
      return static_cast<int>(mrYes);
    });
    struct RestoreService {
      TMessageBoxService service;
      ~RestoreService() { SetMessageBoxService(service); }
    } restore{oldService};

    Setup();
    if (invalidTemplate_) return kExitError;
    TApplication::Pump oldPump = Application().SetPump([this] {
      CheckInterrupt();
      progress_.Tick();
    });
    struct RestorePump {
      TApplication::Pump pump;
      ~RestorePump() { Application().SetPump(pump); }
    } restorePump{oldPump};

    grep_.Execute();
    while (!ended_) {
      // The threaded search runs here, when the worker's request arrives.
      Application().WaitForWork(kProgressInterval);
      Application().ProcessMessages();
      CheckInterrupt();
    }
    progress_.Clear();
    if (options_.count && !options_.quiet) Output::Get().Line(std::to_string(found_));
    if (gInterrupted != 0 && !quitting_) return kExitInterrupted;
    if (quitting_) return kExitMatch;
    if (failed_) return kExitError;
    return found_ > 0 ? kExitMatch : kExitNoMatch;
  }

 private:
  void Setup() {
    std::string dirs;
    for (size_t i = 0; i < options_.dirs.size(); ++i) dirs += (i > 0 ? ";" : "") + options_.dirs[i];
    grep_.SetDirs(dirs);
    grep_.SetFileMasks(options_.masks);
    grep_.SetRecurseSubDirs(!options_.noRecurse);
    grep_.SetMinSize(options_.minSize);
    grep_.SetMaxSize(options_.maxSize);
    if (options_.attributes) grep_.SetAttributes(*options_.attributes);
    TVYNQCheckDates checkDates;
    for (int which = 0; which < 6; ++which) {
      if (!options_.limits[which]) continue;
      TVYNQDateTime limit;
      limit.SetDateTime(*options_.limits[which]);
      grep_.SetDateTime(which, &limit);
      checkDates.Include(static_cast<TVYNQCheckDate>(which));
    }
    grep_.SetCheckDates(checkDates);
    grep_.SetThreadedSearch(options_.threaded);
    grep_.SetInternalFoundList(false);
    // Our handlers only print: the tree may be read ahead. Ctrl-C stops a
    // long content check too.
    grep_.SetListAhead(true);
    grep_.SetInterruptChecks(true);
    grep_.SetResultValues(options_.json ? TVYNQResults::FromBits(0x7F) : TVYNQResults{srsDir, srsFilename});
    TVYNSearchOptions& search = *grep_.SearchOptions();
    search.SetMatchCase(options_.matchCase);
    search.SetWholeWordsOnly(options_.wholeWords);
    search.SetNearestLength(options_.nearest);
    if (options_.templateText) grep_.SetTemplate(*options_.templateText);

    grep_.SetOnFound(TVYNQOnFoundEvent([this](TObject*, PVYNQFileRecord record) { Found(*record); }));
    grep_.SetOnFileError(TVYNQOnFileErrorEvent([this](TObject*, std::string path, std::string why) {
      progress_.Clear();
      DiagnosePath(path, why);
      failed_ = true;
    }));
    grep_.SetOnCancel(TNotifyEvent([this](TObject*) { cancelled_ = true; }));
    grep_.SetOnEnd(TNotifyEvent([this](TObject*) { End(); }));
    const bool events = options_.json && options_.events;
    if (events || progress_.Enabled()) {
      grep_.SetOnDirChange(TVYNQOnFileChangeEvent([this, events](TObject*, std::string path) {
        CheckInterrupt();
        if (events) Json({{"type", "dir"}, {"path", JsonBytes(path)}});
        progress_.Dir(path);
      }));
      grep_.SetOnFileChange(TVYNQOnFileChangeEvent([this, events](TObject*, std::string name) {
        if (events) Json({{"type", "file"}, {"name", JsonBytes(name)}});
        progress_.File();
      }));
    } else {
      grep_.SetOnDirChange(TVYNQOnFileChangeEvent([this](TObject*, std::string) { CheckInterrupt(); }));
    }
  }

  void CheckInterrupt() {
    if (gInterrupted != 0 && !cancelling_) {
      cancelling_ = true;
      grep_.Cancel();
    }
  }

  void Found(const TVYNQFileRecord& record) {
    ++found_;
    progress_.Hit();
    CheckInterrupt();
    if (options_.quiet) {
      quitting_ = true;
      cancelling_ = true;
      grep_.Cancel();
      return;
    }
    if (options_.count) return;
    const std::string path = record.Dir + record.Filename;
    if (options_.json) {
      nlohmann::ordered_json line;
      line["type"] = "found";
      line["path"] = JsonBytes(path);
      line["dir"] = JsonBytes(record.Dir);
      line["filename"] = JsonBytes(record.Filename);
      line["attr"] = record.AttrLetters;
      line["size"] = record.Size;
      line["created"] = JsonTime(record.CreateDate);
      line["accessed"] = JsonTime(record.LastAccessDate);
      line["modified"] = JsonTime(record.LastModifiedDate);
      Json(line);
      return;
    }
    progress_.Clear();
    Output& out = Output::Get();
    if (color_) {
      out.Write(kColorPath);
      out.Write(path);
      out.Write(kColorReset);
    } else {
      out.Write(path);
    }
    out.Write(options_.null ? std::string_view("\0", 1) : std::string_view("\n"));
    if (progress_.Enabled()) out.Flush();
  }

  void Json(const nlohmann::ordered_json& line) {
    progress_.Clear();
    Output::Get().JsonLine(line);
    if (progress_.Enabled()) Output::Get().Flush();
  }

  void End() {
    ended_ = true;
    if (options_.json && !options_.quiet) {
      Json({{"type", "end"}, {"status", cancelled_ ? "cancelled" : "finished"}, {"found", found_}});
    }
  }

  const FindOptions& options_;
  bool color_;
  Progress progress_;
  TVYNSearchFileGrep grep_;
  uint64_t found_ = 0;
  bool failed_ = false;
  bool cancelled_ = false;
  bool cancelling_ = false;
  bool quitting_ = false;
  bool ended_ = false;
  bool invalidTemplate_ = false;
};

}  // namespace

void AddFindCommand(CommandContext& context) {
  auto options = std::make_shared<FindOptions>();
  auto raw = std::make_shared<std::vector<std::string>>(6);
  auto sizes = std::make_shared<std::pair<std::string, std::string>>();
  auto attr = std::make_shared<std::optional<std::string>>();
  CLI::App* command = context.app.add_subcommand(
      "find",
      "Find files under DIRs (default: the current directory) by name masks, size, attributes, "
      "dates and, with -t, content matching a template. Prints each hit's path; exit status 0 "
      "when something was found, 1 when nothing was, 2 on an error, 130 when interrupted.");
  command->add_option("DIR", options->dirs, "Directories to search (default .)")->type_name("");
  command->add_option("-m,--masks", options->masks, "Name masks separated by ';' (default *)")
      ->type_name("MASKS");
  command->add_option("-t,--template", options->templateText, "Only files whose content matches TEMPLATE")
      ->type_name("TEMPLATE");
  command->add_flag("-c,--match-case", options->matchCase, "Compare the template with case distinction");
  command->add_flag("-w,--whole-words", options->wholeWords, "Terms must stand as whole words");
  command->add_option("-n,--near", options->nearest, "NEAR distance in bytes (default 50)")->type_name("N");
  command->add_flag("--no-recurse", options->noRecurse, "Do not descend into subdirectories");
  command->add_option("--min-size", sizes->first, "Smallest size (bytes, or with k, M, G)")->type_name("SIZE");
  command->add_option("--max-size", sizes->second, "Largest size (bytes, or with k, M, G)")->type_name("SIZE");
  command->add_option("--attr", *attr, "Attributes a hit must have: r(ead-only), h(idden), s(ystem), a(rchive)")
      ->type_name("LETTERS");
  // ORDER TVYNQCheckDate
  static const char* const kDateOptions[] = {"--created-after",  "--created-before",  "--accessed-after",
                                             "--accessed-before", "--modified-after", "--modified-before"};
  for (int which = 0; which < 6; ++which) {
    command->add_option(kDateOptions[which], (*raw)[static_cast<size_t>(which)],
                        "Local time, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]; both ends included")
        ->type_name("DATE");
  }
  command->add_flag("--threaded", options->threaded, "Run the search through the worker thread");
  CLI::Option* null = command->add_flag("-0,--null", options->null, "End each path with a NUL byte");
  CLI::Option* count = command->add_flag("--count", options->count, "Print only the number of hits");
  command->add_flag("--progress", options->progress,
                    "Show progress on standard error (default: when it is a terminal)");
  CLI::Option* json = command->add_flag(
      "--json", options->json,
      "One JSON object per hit ({\"type\":\"found\",...}), then {\"type\":\"end\",...}");
  command->add_flag("--events", options->events, "With --json: also every directory and entry, in order")
      ->needs(json);
  command->add_flag("-q,--quiet", options->quiet, "Print nothing; exit 0 at the first hit");
  json->excludes(count)->excludes(null);
  count->excludes(null);
  AddColorOption(*command, context.common);
  command->callback([&context, options, raw, sizes, attr] {
    if (options->dirs.empty()) options->dirs.push_back(".");
    for (const std::string& dir : options->dirs) {
      if (dir.find(';') != std::string::npos) {
        throw CLI::ValidationError("find: a directory name holding ';' cannot be searched: " + dir);
      }
    }
    if (!sizes->first.empty()) options->minSize = ParseSize("--min-size", sizes->first);
    if (!sizes->second.empty()) options->maxSize = ParseSize("--max-size", sizes->second);
    if (*attr) options->attributes = ParseAttributes(**attr);
    for (int which = 0; which < 6; ++which) {
      const std::string& text = (*raw)[static_cast<size_t>(which)];
      if (!text.empty()) options->limits[which] = ParseDate(kDateOptions[which], text);
    }
    context.run = [options, &context] {
      FindRun run(*options, !options->json && UseColor(context.common.color));
      return run.Run();
    };
  });
}

}  // namespace vyn::cli
