// The shared option groups: their letters, the checks of their values, and
// how they reach the components.
#include "cli/Options.h"

#include <unistd.h>

#include <date/date.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "cli/Help.h"
#include "cli/Numbers.h"
#include "components/VYNRefineUnit.h"
#include "index/Store.h"
#include "print/TemplateError.h"
#include "walk/ignore/Selection.h"

namespace vyn::cli {
namespace {

// Sizes go to the component's 64-bit limits; a number of more digits could
// overflow on its way there.
constexpr size_t kMaxSizeDigits = 15;
// Dates before this year would be taken as "no limit" by the component.
constexpr int kFirstYear = 1900;

// "123", "4k", "2M", "3G" (powers of 1024).
int64_t ParseSize(const std::string& option, const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::string suffix = text.substr(digits);
  int64_t unit = suffix.empty()                     ? 1
                 : suffix == "k" || suffix == "K" ? int64_t{1} << 10
                 : suffix == "M" || suffix == "m" ? int64_t{1} << 20
                 : suffix == "G" || suffix == "g" ? int64_t{1} << 30
                                                  : 0;
  if (digits == 0 || unit == 0 || digits > kMaxSizeDigits) {
    throw CLI::ValidationError(option + ": not a size (bytes, or a number with k, M or G): " + text);
  }
  const int64_t number = std::stoll(text.substr(0, digits));
  if (number > std::numeric_limits<int64_t>::max() / unit) {
    throw CLI::ValidationError(option + ": size too large (at most " +
                               std::to_string(std::numeric_limits<int64_t>::max()) + " bytes): " + text);
  }
  return number * unit;
}

// "45s", "30m", "3h", "2d", "1w": seconds.
int64_t ParseAge(const std::string& option, const std::string& text) {
  static constexpr std::pair<char, int64_t> kUnits[] = {
      {'s', 1}, {'m', 60}, {'h', 60 * 60}, {'d', 24 * 60 * 60}, {'w', 7 * 24 * 60 * 60}};
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const auto* unit = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& entry) {
    return digits + 1 == text.size() && text[digits] == entry.first;
  });
  if (digits == 0 || digits > kMaxSizeDigits || unit == std::end(kUnits)) {
    throw CLI::ValidationError(option + ": not an age (a number with s, m, h, d or w): " + text);
  }
  const int64_t number = std::stoll(text.substr(0, digits));
  if (number > std::numeric_limits<int64_t>::max() / unit->second) {
    throw CLI::ValidationError(option + ": age too large: " + text);
  }
  return number * unit->second;
}

// Local time as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]; a date alone is the
// day's start, or with endOfDay its last millisecond. (The date library's
// parser reads seconds into a variable that g++ cannot see set on every
// path.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TDateTime ParseDate(const std::string& option, const std::string& text, bool endOfDay) {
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
    if (endOfDay && std::strcmp(format, "%Y-%m-%d") == 0) {
      return EncodeDateTime(year, static_cast<int>(static_cast<unsigned>(ymd.month())),
                            static_cast<int>(static_cast<unsigned>(ymd.day())), 23, 59, 59, 999);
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
  static constexpr std::pair<char, TVYNQFileAttribute> kLetters[] = {
      {'r', fmReadOnly}, {'h', fmHidden}, {'s', fmSystem}, {'a', fmArchive}};
  TVYNQFileAttributes attributes;
  for (char letter : letters) {
    const auto* known = std::find_if(std::begin(kLetters), std::end(kLetters),
                                     [letter](const auto& entry) { return entry.first == letter; });
    if (known == std::end(kLetters)) {
      throw CLI::ValidationError("--attr: unknown attribute letter '" + std::string(1, letter) +
                                 "' (r, h, s or a)");
    }
    attributes.Include(known->second);
  }
  return attributes;
}

// Lines of a diagnostic after its first, which Diagnose writes.
void WriteStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A flag that sets target to value when it is given; with another such flag
// on the same target, the last one on the command line wins.
CLI::Option* AddSwitch(CLI::App& command, const std::string& names, bool& target, bool value,
                       const std::string& help) {
  return command.add_flag_callback(names, [&target, value] { target = value; }, help)->trigger_on_parse();
}

}  // namespace

// ---------------------------------------------------------------- operands

const std::string& OneTemplate(std::string_view command, const std::vector<std::string>& operands) {
  if (operands.size() != 1) {
    throw CLI::ValidationError(std::string(command) + ": give one TEMPLATE" +
                               (operands.empty() ? "" : " (quote a template that holds blanks)"));
  }
  return operands.front();
}

// ---------------------------------------------------------------- encoding

void AddEncodingOption(CLI::App& command, CommonOptions& common) {
  command
      .add_option_function<std::string>(
          "--encoding",
          [&common](const std::string& name) {
            common.encoding = name == "utf-8" || name == "utf8" ? teUTF8 : teCodePage;
          },
          "Read templates and subjects as utf-8 or as the 8-bit code page cp1252 (default: utf-8 "
          "unless the locale's character set is an 8-bit one)")
      ->transform(CLI::IsMember({"utf-8", "utf8", "cp1252"}, CLI::ignore_case))
      ->type_name("ENCODING");
}

// ---------------------------------------------------------------- template

void AddTemplateOptions(CLI::App& command, TemplateOptions& options, unsigned which) {
  HelpGroup group(command, kTemplateGroup);
  if (which & kCaseOptions) {
    const auto caseSwitch = [&](const std::string& names, bool matchCase, bool smartCase, const std::string& help) {
      command.add_flag_callback(names, [&options, matchCase, smartCase] {
        options.matchCase = matchCase;
        options.smartCase = smartCase;
      }, help)->trigger_on_parse();
    };
    caseSwitch("-i,--ignore-case", false, false, "Ignore letter case (the default)");
    caseSwitch("-s,--case-sensitive,--match-case", true, false, "Compare with case distinction");
    if (which & kSmartCaseOption) {
      caseSwitch("-S,--smart-case", false, true,
                 "Ignore letter case unless a term of the template holds an upper-case letter");
    }
  }
  if (which & kWholeWordsOption) {
    command.add_flag("-w,--whole-words,--word-regexp", options.wholeWords,
                     "Terms must stand as whole words");
  }
  if (which & kNearOption) {
    AddNumberOption(command, "--near", "N", 0, std::numeric_limits<int32_t>::max(),
                    [&options](int64_t distance) { options.nearest = static_cast<int32_t>(distance); },
                    "NEAR distance in bytes (default 50)");
  }
  if (which & kHintsOption) {
    AddSwitch(command, "--no-hints", options.hints, false,
              "Write no remarks on a template that compiles (a hyphen between two words is AND NOT)");
    AddSwitch(command, "--hints", options.hints, true, "Write them (the default)");
  }
}

bool RefuseBlankTemplate(const std::string& text) {
  if (!print::IsBlankTemplate(text, Encoding())) return false;
  Diagnose(print::kEmptyTemplate);
  return true;
}

bool CompileTemplate(TVYNRefine& refine, const std::string& text, const TemplateOptions& options) {
  if (RefuseBlankTemplate(text)) return false;
  if (!refine.ParseTemplate(text)) {
    DiagnoseTemplateError(refine, text);
    return false;
  }
  DiagnoseTemplateHints(text, options);
  return true;
}

void DiagnoseTemplateHints(const std::string& text, const TemplateOptions& options) {
  if (!options.hints) return;
  for (const print::TemplateHint& hint : print::TemplateHints(text, Encoding())) {
    WriteStandardError(print::ExplanationText(hint.place, hint.hint));
  }
}

void DiagnoseTemplateError(const TVYNRefine& refine, const std::string& text, const std::string& label) {
  const print::TemplateError error = print::ExplainTemplateError(refine, text);
  for (const std::string& message : error.messages) {
    Diagnose((label.empty() ? "" : label + ": ") + print::PlacedMessage(message, error.place));
  }
  WriteStandardError(print::ExplanationText(error.place, error.hint));
}

void ApplyTemplateOptions(const TemplateOptions& options, TVYNRefine& refine) {
  refine.SetMatchCase(options.matchCase);
  refine.SetWholeWordsOnly(options.wholeWords);
  refine.SetNearestLength(options.nearest);
  refine.SetTextEncoding(Encoding());
}

void ApplyTemplateOptions(const TemplateOptions& options, TVYNSearchOptions& search) {
  search.SetMatchCase(options.matchCase);
  search.SetWholeWordsOnly(options.wholeWords);
  search.SetNearestLength(options.nearest);
  search.SetTextEncoding(Encoding());
}

// ---------------------------------------------------------------- walk

void AddWalkOptions(CLI::App& command, WalkOptions& options, bool grepLetters) {
  HelpGroup group(command, kFilesGroup);
  const auto globOption = [&](const std::string& names, bool foldCase, const std::string& help) {
    command
        .add_option_function<std::string>(
            names,
            [&options, foldCase](const std::string& value) {
              for (std::string& glob : GlobList(value)) {
                // Refused as it is read, so that one from the configuration
                // file is refused at its line.
                std::string reason;
                if (!walk::GlobSelection::Make({{glob, foldCase}}, reason)) {
                  throw CLI::ValidationError("--glob: " + reason);
                }
                options.globs.push_back({std::move(glob), foldCase});
              }
            },
            help)
        ->type_name("GLOB")
        ->trigger_on_parse()
        ->allow_extra_args(false);
  };
  globOption("-g,--glob", false,
             "Only paths that match ripgrep's GLOB (*.{md,csv}, src/**; !*.min.js leaves out), case counting; "
             "repeatable, ';' lists, the last match deciding" +
                 std::string(options.globsOverride ? ", over --hidden and the ignore files" : ""));
  globOption("--iglob", true, "As --glob, letter case ignored");
  command.add_option("--masks", options.masks,
                     "Name masks with * and ?, case ignored, *.* every name; repeatable, each may hold a ';' list "
                     "(default *)")
      ->type_name("MASKS")
      ->allow_extra_args(false);
  command.add_option("--exclude", options.excludes, "Names that are no hits, masks as for --masks; repeatable")
      ->type_name("MASKS")
      ->allow_extra_args(false);
  command.add_option("--exclude-dir", options.excludeDirs,
                     "Directories not entered (nor hits), masks as for --masks; repeatable")
      ->type_name("MASKS")
      ->allow_extra_args(false);
  command.add_flag("--no-recurse", options.noRecurse, "Do not descend into subdirectories");
  AddNumberOption(command, "--max-depth", "N", 1, std::numeric_limits<int32_t>::max(),
                  [&options](int64_t depth) { options.maxDepth = static_cast<int32_t>(depth); },
                  "Descend at most N levels: 1 only the named directories' own entries");
  AddSwitch(command, "-L,--follow", options.followLinks, true,
            "Follow links: enter linked directories, read linked files" +
                std::string(options.followLinks ? " (the default)" : ""));
  AddSwitch(command, grepLetters ? "--no-follow" : "-P,--no-follow", options.followLinks, false,
            "Never follow links: a link is an entry of its own" + std::string(options.followLinks ? "" : " (the default)"));
  command.add_flag(grepLetters ? "--one-file-system" : "-x,--one-file-system", options.oneFileSystem,
                   "Do not enter directories on other file systems than the named ones");
  if (grepLetters) {
    static constexpr struct {
      const char* letter;
      const char* there;
      const char* instead;
    } kOtherMeanings[] = {
        {"-P", "take Perl regular expressions", "--no-follow to follow no links"},
        {"-x", "match whole lines", "--one-file-system to stay on one file system"},
    };
    for (const auto& other : kOtherMeanings) {
      // No group: the letter is no option of ours, and --help leaves it out.
      command
          .add_flag_callback(
              other.letter,
              [other] {
                throw CLI::ValidationError(std::string(other.letter) + ": grep and ripgrep " + other.there +
                                           " with it, which vynsearch grep does not; write " + other.instead);
              },
              "")
          ->group("")
          ->trigger_on_parse();
    }
  }
  if (!grepLetters) {
    command
        .add_option_function<std::string>(
            "--kind,--type",
            [&options](const std::string& kind) { options.kind = kind == "d" ? ekDirs : ekFiles; },
            "Only regular files (f) or only directories (d)")
        ->check(CLI::IsMember({"f", "d"}))
        ->type_name("f|d");
  }
  AddSwitch(command, "--hidden", options.skipHidden, false,
            "Search hidden entries (names starting with '.')" + std::string(options.skipHidden ? "" : " (the default)"));
  AddSwitch(command, "--skip-hidden,--no-hidden", options.skipHidden, true,
            "Skip hidden entries and directories" + std::string(options.skipHidden ? " (the default)" : ""));
  AddSwitch(command, "--ignore", options.useIgnoreFiles, true,
            "Skip what .ignore, .gitignore and .git/info/exclude ignore (git's rules)" +
                std::string(options.useIgnoreFiles ? " (the default)" : ""));
  AddSwitch(command, "--no-ignore", options.useIgnoreFiles, false,
            "Read no ignore files" + std::string(options.useIgnoreFiles ? "" : " (the default)"));
  AddSwitch(command, "--require-git", options.requireGit, true,
            "Read .gitignore files only inside a git work tree (the default; .ignore files count everywhere)");
  AddSwitch(command, "--no-require-git", options.requireGit, false,
            "Read .gitignore files outside git work trees too");
  command
      .add_flag_callback(
          "--skip-binary",
          [&options] {
            options.skipBinary = true;
            options.text = false;
          },
          "Skip binary files (a NUL byte in the first 64 KiB)" + std::string(options.skipBinary ? " (the default)" : ""))
      ->trigger_on_parse();
  command
      .add_flag_callback(
          "-a,--text",
          [&options] {
            options.skipBinary = false;
            options.text = true;
          },
          "Search binary files too, as text" + std::string(options.skipBinary ? "" : " (the default)"))
      ->trigger_on_parse();
  command
      .add_flag_callback(
          "-u,--unrestricted",
          [&options] {
            // Each one given lifts one more restriction.
            bool& lifted = ++options.unrestricted == 1 ? options.useIgnoreFiles
                           : options.unrestricted == 2 ? options.skipHidden
                                                       : options.skipBinary;
            lifted = false;
          },
          "Once: --no-ignore; twice: also --hidden; three times: also binary files")
      ->trigger_on_parse();
  command.option_defaults()->group(kLimitsGroup);
  const struct {
    const char* name;
    int64_t* size;
    const char* help;
  } sizes[] = {{"--min-size", &options.minSize, "Smallest size (bytes, or with k, M, G)"},
               {"--max-size", &options.maxSize, "Largest size (bytes, or with k, M, G)"}};
  for (const auto& option : sizes) {
    command
        .add_option_function<std::string>(
            option.name,
            [name = std::string(option.name), size = option.size](const std::string& text) {
              *size = ParseSize(name, text);
            },
            option.help)
        ->type_name("SIZE");
  }
  command
      .add_option_function<std::string>(
          "--attr", [&options](const std::string& letters) { options.attributes = ParseAttributes(letters); },
          "Attributes a hit must have: r(ead-only), h(idden), s(ystem), a(rchive)")
      ->type_name("LETTERS");
  // ORDER TVYNQCheckDate: the lower limits are even, the upper ones odd.
  static const char* const kDateOptions[] = {"--created-after",  "--created-before",  "--accessed-after",
                                             "--accessed-before", "--modified-after", "--modified-before"};
  static const char* const kAgeOptions[] = {"--created-within",  "--created-older",  "--accessed-within",
                                            "--accessed-older", "--modified-within", "--modified-older"};
  for (int which = 0; which < 6; ++which) {
    const std::string name = kDateOptions[which];
    const bool upper = which % 2 == 1;
    command
        .add_option_function<std::string>(
            name,
            [&options, which, name, upper](const std::string& text) {
              options.limits[which] = ParseDate(name, text, upper);
            },
            std::string("Local time, YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], included; a date alone is ") +
                (upper ? "the end of that day" : "the start of that day"))
        ->type_name("DATE");
  }
  for (int which = 0; which < 6; ++which) {
    const std::string name = kAgeOptions[which];
    command
        .add_option_function<std::string>(
            name, [&options, which, name](const std::string& text) { options.relative[which] = ParseAge(name, text); },
            which % 2 == 0 ? "Within AGE before now: a number with s, m, h, d or w (2d)"
                           : "AGE or more before now: a number with s, m, h, d or w (3h)")
        ->type_name("AGE");
  }
}

void AddThreadedOption(CLI::App& command, WalkOptions& options) {
  command.add_flag("--threaded", options.threaded, "Run the search through the worker thread");
}

namespace {

// The masks of a repeatable option joined by ';', refused when one holds '/'.
std::string MaskList(const char* option, const std::vector<std::string>& lists) {
  std::string joined;
  for (const std::string& list : lists) {
    if (!TVYNSearchFileGrep::ValidMasks(list)) {
      throw CLI::ValidationError(std::string(option) + ": a mask names entries and cannot hold '/': " + list);
    }
    joined += (joined.empty() ? "" : ";") + list;
  }
  return joined;
}

}  // namespace

std::vector<std::string> GlobList(const std::string& value) {
  std::vector<std::string> globs{std::string()};
  int braces = 0;
  bool inClass = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char byte = value[i];
    if (byte == '\\' && i + 1 < value.size()) {
      globs.back() += value.substr(i++, 2);
      continue;
    }
    if (byte == ';' && braces == 0 && !inClass) {
      globs.emplace_back();
      continue;
    }
    if (!inClass && byte == '{') ++braces;
    if (!inClass && byte == '}' && braces > 0) --braces;
    if (byte == '[' && !inClass) {
      inClass = true;
    } else if (byte == ']' && inClass) {
      inClass = false;
    }
    globs.back() += byte;
  }
  std::erase(globs, std::string());
  return globs;
}

std::string WalkOptions::Masks() const { return masks.empty() ? "*" : MaskList("--masks", masks); }

void ApplyWalkOptions(const WalkOptions& options, const std::vector<std::string>& dirs,
                      TVYNSearchFileGrep& grep) {
  std::string joined;
  for (const std::string& dir : dirs) {
    if (dir.find(';') != std::string::npos) {
      throw CLI::ValidationError("a directory name holding ';' cannot be searched: " + dir);
    }
    joined += (joined.empty() ? "" : ";") + dir;
  }
  grep.SetDirs(dirs.empty() ? std::string(".") : joined);
  grep.SetFileMasks(options.Masks());
  grep.SetExcludeMasks(MaskList("--exclude", options.excludes));
  grep.SetExcludeDirMasks(MaskList("--exclude-dir", options.excludeDirs));
  grep.SetRecurseSubDirs(!options.noRecurse);
  grep.SetMaxDepth(options.maxDepth);
  grep.SetFollowLinks(options.followLinks);
  grep.SetOneFileSystem(options.oneFileSystem);
  grep.SetEntryKind(options.kind.value_or(ekAny));
  grep.SetSkipHidden(options.skipHidden);
  grep.SetUseIgnoreFiles(options.useIgnoreFiles);
  grep.SetGitignoreNeedsWorkTree(options.requireGit);
  grep.SetSkipBinary(options.skipBinary);
  std::string reason;
  if (!grep.SetPathGlobs(options.globs, &reason)) throw CLI::ValidationError("--glob: " + reason);
  grep.SetPathGlobsOverride(options.globsOverride);
  if (!grep.SetTypeGlobs(options.typeGlobs, &reason)) throw CLI::ValidationError("--type: " + reason);
  grep.SetSortedWalk(options.sortedWalk);
  grep.SetMinSize64(options.minSize);
  grep.SetMaxSize64(options.maxSize);
  if (options.attributes) grep.SetAttributes(*options.attributes);
  TVYNQCheckDates checkDates;
  for (int which = 0; which < 6; ++which) {
    grep.SetRelativeDate(which, options.relative[static_cast<size_t>(which)]);
    if (!options.limits[which]) continue;
    TVYNQDateTime limit;
    limit.SetDateTime(*options.limits[which]);
    grep.SetDateTime(which, &limit);
    checkDates.Include(static_cast<TVYNQCheckDate>(which));
  }
  grep.SetCheckDates(checkDates);
  grep.SetThreadedSearch(options.threaded);
}

// ---------------------------------------------------------------- index

CLI::Option* AddIndexSearchOptions(CLI::App& command, IndexSearchOptions& options) {
  HelpGroup group(command, kIndexGroup);
  CLI::Option* index = command.add_flag(
      "--index", options.mode,
      "Answer from the index of each directory (see 'vynsearch index'). --index (=exact) answers exactly "
      "what the search without it answers over the tree as it is now: the tree's directories are listed "
      "and compared with the index, files that are new, changed or not indexed are checked, and of the "
      "rest only those the index says may match (a live 'index watch' with nothing pending spares the "
      "listing). --index=as-of-update answers as of the last update, for the last milliseconds: only the "
      "files the index says may match are checked, as they are now, and a file added since is not found");
  // Alone, the flag gives "true": the exact mode.
  index
      ->transform(CLI::Validator(
          [](std::string& mode) -> std::string {
            if (mode == "true") {
              mode = "exact";
            }
            return mode == "exact" || mode == "as-of-update" ? "" : mode + " not in {exact,as-of-update}";
          },
          "{exact,as-of-update}"))
      ->type_name("[=MODE]");
  command.add_option("--db", options.database,
                     "With --index: the index database, a file or a PostgreSQL server's connection string "
                     "(postgresql://..., host=... dbname=..., service=...) (default: each directory's own)")
      ->type_name("FILE")
      ->check(DatabaseCheck())
      ->needs(index);
  // Not tied to --index, so that the configuration file may hold it.
  command
      .add_option("--root-map", options.rootMap,
                  "With --index and a database on a server: the trees a crawler indexed under FROM are "
                  "searched under TO on this machine (HOST:FROM=TO for one host's); repeatable")
      ->type_name("FROM=TO")
      ->check(CLI::Validator(
          [](std::string& text) {
            index::RootMapping mapping;
            std::string reason;
            return index::ParseRootMapping(text, mapping, reason) ? std::string() : reason;
          },
          "FROM=TO"));
  command.add_flag("--verbose", options.verbose, "With --index: say which index answers for each directory, and how")
      ->needs(index);
  return index;
}

CLI::Validator DatabaseCheck() {
  return CLI::Validator(
      [](std::string& database) -> std::string {
        if (!index::HasPassword(database)) return "";
        return "the connection string holds a password, which other users see in the process list: put it in "
               "~/.pgpass (or the file PGPASSFILE names) instead";
      },
      "");
}

void ApplyIndexSearchOptions(const IndexSearchOptions& options, TVYNSearchFileGrep& grep) {
  grep.SetUseIndex(!options.mode.empty());
  grep.SetIndexAsOfUpdate(options.mode == "as-of-update");
  grep.SetIndexDatabase(options.database);
  grep.SetIndexRootMap(options.rootMap);
  // Warnings always, the notes with --verbose; neither changes the exit
  // status.
  grep.SetOnIndexNote(TVYNQOnIndexNoteEvent([verbose = options.verbose](TObject*, std::string dir, std::string text,
                                                                         bool warning) {
    if (warning) {
      DiagnosePath(dir, "warning: " + text);
    } else if (verbose) {
      DiagnosePath(dir, text);
    }
  }));
}

// ---------------------------------------------------------------- output

bool UseColor(ColorMode mode) {
  if (mode == ColorMode::kAlways) return true;
  if (mode == ColorMode::kNever) return false;
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr && term != nullptr &&
         std::strcmp(term, "dumb") != 0;
}

void AddStreamOptions(CLI::App& command, StreamOptions& options, unsigned which) {
  if (which & kScopeOption) {
    // What the template answers for sits with the template's options.
    HelpGroup group(command, kTemplateGroup);
    command
        .add_option_function<std::string>(
            "--scope",
            [&options](const std::string& scope) {
              options.scope = scope == "line" ? ssLine : scope == "paragraph" ? ssParagraph : ssFile;
            },
            "What the template answers for: the whole file (the default), each line, or each "
            "paragraph (lines between blank ones); NEAR and phrases stay inside one")
        ->check(CLI::IsMember({"file", "line", "paragraph"}))
        ->type_name("SCOPE");
  }
  HelpGroup outputGroup(command, kOutputGroup);
  if (which & kMaxBufferOption) {
    command
        .add_option_function<std::string>(
            "--max-buffer", [&options](const std::string& text) { options.maxBuffer = ParseSize("--max-buffer", text); },
            "Memory a search of standard input or a pipe may hold for lines it may still print (bytes, or with "
            "k, M, G; default 256M); past it the search stops with an error")
        ->type_name("SIZE");
  }
  if (which & kLineBufferedOption) {
    command.add_flag_callback(
        "--line-buffered", [&options] { options.lineBuffered = true; },
        "Write each line as soon as it is found (the default on a terminal)");
    command.add_flag_callback(
        "--block-buffered", [&options] { options.lineBuffered = false; },
        "Write output in blocks (the default into a pipe or file)");
  }
}

OutputFlags AddOutputOptions(CLI::App& command, OutputOptions& options, unsigned which) {
  HelpGroup group(command, kOutputGroup);
  OutputFlags flags;
  if (which & kCountOption) flags.count = command.add_flag("-c,--count", options.count, "Print counts");
  if (which & kFilesWithMatchesOption) {
    flags.filesWithMatches =
        command.add_flag("-l,--files-with-matches", options.filesWithMatches, "Print the matching files' names");
  }
  if (which & kFilesWithoutMatchOption) {
    flags.filesWithoutMatch = command.add_flag("--files-without-match", options.filesWithoutMatch,
                                               "Print the names of the files that do not match");
  }
  if (which & kQuietOption) {
    flags.quiet = command.add_flag("-q,--quiet", options.quiet, "Print nothing; exit 0 at the first match");
  }
  if (which & kNullOption) {
    flags.null = command.add_flag("-0,--null", options.null, "End each printed path with a NUL byte");
  }
  if (which & kWithFilenameOptions) {
    command.add_flag_callback("-H,--with-filename", [&options] { options.withFilename = true; },
                              "Print the path with each result, also for a single subject")
        ->trigger_on_parse();
    command.add_flag_callback("--no-filename", [&options] { options.withFilename = false; },
                              "Never print the path with a result")
        ->trigger_on_parse();
  }
  if (which & kJsonOption) flags.json = command.add_flag("--json", options.json, "One JSON object per line");
  if (which & kColorOption) {
    command
        .add_option_function<std::string>(
            "--color",
            [&options](const std::string& when) {
              options.color = when == "always" ? ColorMode::kAlways
                              : when == "never" ? ColorMode::kNever
                                                : ColorMode::kAuto;
            },
            "Highlight hits: auto, always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->type_name("WHEN");
  }
  return flags;
}

}  // namespace vyn::cli
