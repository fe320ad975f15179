// The option groups the subcommands share, so that every option letter is
// defined once and means the same everywhere: how a template matches, the
// file walk's filters, the output forms, and the command-wide encoding.
// A subcommand adds the groups it needs and hands the values to its
// components with the Apply functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "components/VYNSearchFileGrep.h"
#include "engine/StreamMatch.h"
#include "platform/DateTime.h"

namespace vyn {
class TVYNRefine;
}

namespace vyn::cli {

// ---------------------------------------------------------------- operands

// The one TEMPLATE a subcommand takes; a usage error naming the subcommand
// when there is none or more than one.
const std::string& OneTemplate(std::string_view command, const std::vector<std::string>& operands);

// ---------------------------------------------------------------- encoding

// Adds --encoding=utf-8|cp1252 (the app has it too, for --version).
void AddEncodingOption(CLI::App& command, CommonOptions& common);

// ---------------------------------------------------------------- template

// -i/--ignore-case (the default) and -s/--case-sensitive (--match-case),
// the last one given winning; -w/--whole-words (--word-regexp); --near N;
// --no-hints.
struct TemplateOptions {
  bool matchCase = false;
  // -S/--smart-case given last of -i, -s and -S: the template's terms
  // decide matchCase.
  bool smartCase = false;
  bool wholeWords = false;
  int32_t nearest = kVYNDefaultNearestLength;
  // Remarks on a template that compiles go to standard error.
  bool hints = true;
};
enum TemplateOptionSet : unsigned {
  kCaseOptions = 1,
  kWholeWordsOption = 2,
  kNearOption = 4,
  kHintsOption = 8,
  kSmartCaseOption = 16,
  kAllTemplateOptions = 31,
};
// Adds the members of which. A negative --near is a usage error.
void AddTemplateOptions(CLI::App& command, TemplateOptions& options, unsigned which = kAllTemplateOptions);
// True, after "vynsearch: the template is empty" on standard error, when
// text holds no token at all: a search for nothing has no one answer.
bool RefuseBlankTemplate(const std::string& text);
// Compiles text with refine as a search compiles it; false, after the
// compiler's message and where and why on standard error, when it is blank
// or does not compile. A template that compiles gets its remarks on
// standard error, unless options say --no-hints.
bool CompileTemplate(TVYNRefine& refine, const std::string& text, const TemplateOptions& options);
// Writes the remarks on text, which compiles, on standard error: each its
// excerpt, caret and hint.
void DiagnoseTemplateHints(const std::string& text, const TemplateOptions& options);
// Writes the explanation of a failed compilation of text on standard
// error: the compiler's messages, placed as the template has it
// ("vynsearch: syntax error at column 6"; after "label: " when one is
// given), the excerpt with its caret, the hint.
void DiagnoseTemplateError(const TVYNRefine& refine, const std::string& text, const std::string& label = {});
// Hands the options and the command's encoding to a component.
void ApplyTemplateOptions(const TemplateOptions& options, TVYNRefine& refine);
void ApplyTemplateOptions(const TemplateOptions& options, TVYNSearchOptions& search);

// ---------------------------------------------------------------- walk

// The file search's walk and filters, for every subcommand that walks
// directories. Values are checked as they are parsed: a bad one is a usage
// error naming its option.
struct WalkOptions {
  // -g/--glob and --iglob, in the order given: globs as ripgrep takes them
  // (the component's PathGlobs), each option a ';' list; with
  // globsOverride (grep) a glob that selects an entry passes it whatever
  // the hidden and ignore-file filters say, as ripgrep has it, while find's
  // filter names as fd's do.
  std::vector<TVYNQSelectGlob> globs;
  bool globsOverride = false;
  // --masks, repeatable, each a ';' list: the component's FileMasks, case
  // ignored; none given: "*".
  std::vector<std::string> masks;
  // --exclude, --exclude-dir: likewise, the names that are no hits, the
  // directories that are not entered.
  std::vector<std::string> excludes;
  std::vector<std::string> excludeDirs;
  bool noRecurse = false;
  int32_t maxDepth = 0;  // --max-depth; 0: no limit
  // -L/--follow, -P/--no-follow (the last one given winning); a
  // subcommand may change the default before adding the options, as it
  // may the three that follow.
  bool followLinks = true;
  bool oneFileSystem = false;  // -x/--one-file-system
  // --hidden / --skip-hidden, --ignore / --no-ignore, -a/--text /
  // --skip-binary (each the last one given winning), -u/--unrestricted
  // (once: --no-ignore, twice: also --hidden, three times: also --text).
  bool skipHidden = false;
  bool useIgnoreFiles = false;
  // --require-git (the default) / --no-require-git: .gitignore files count
  // only inside a git work tree.
  bool requireGit = true;
  bool skipBinary = false;
  // -a/--text was given last of it and --skip-binary: binary files are
  // text (grep then prints their lines as they are).
  bool text = false;
  int unrestricted = 0;  // the -u given so far
  std::optional<TVYNQEntryKind> kind;  // --kind f|d (find: also --type)
  // Set by the subcommand: file types (grep's -t and -T) and a walk in
  // the byte order of names (--sort path).
  std::vector<TVYNQSelectGlob> typeGlobs;
  bool sortedWalk = false;
  // --min-size, --max-size: bytes, with k, M or G (powers of 1024).
  int64_t minSize = 0;
  int64_t maxSize = 0;
  // --attr: the attributes a hit must have.
  std::optional<TVYNQFileAttributes> attributes;
  // --created-after ... --modified-before, local time; a date alone is
  // that day's start at the lower ends, its end at the upper ones.
  // ORDER TVYNQCheckDate
  std::optional<TDateTime> limits[6];
  // --created-within, --created-older ... --modified-older: seconds before
  // the search. ORDER TVYNQCheckDate
  std::array<int64_t, 6> relative{};
  bool threaded = false;

  // The component's FileMasks: the masks joined by ';'.
  std::string Masks() const;
};
// With grepLetters, as a subcommand that reads like grep takes them: -P
// and -x, which grep and ripgrep give other meanings (Perl regular
// expressions, whole lines), are errors that name --no-follow and
// --one-file-system, and only those long names do their work; --type is
// left to the file types and --kind, which grep's walk has no use for,
// left out.
void AddWalkOptions(CLI::App& command, WalkOptions& options, bool grepLetters = false);
// The globs of one -g or --iglob value: its ';' parts (a ';' inside braces
// or brackets, or after '\', is part of its glob).
std::vector<std::string> GlobList(const std::string& value);
// --threaded, for the searches: an index update reads on threads of its
// own (--threads) and has no worker thread to choose.
void AddThreadedOption(CLI::App& command, WalkOptions& options);
// Sets up the file search: dirs (each one a directory or a file; none: the
// current directory), masks, recursion and the walk's filters, threaded
// mode. A directory name holding ';' and a mask holding '/' cannot be
// passed: usage errors, before any work.
void ApplyWalkOptions(const WalkOptions& options, const std::vector<std::string>& dirs,
                      TVYNSearchFileGrep& grep);

// ---------------------------------------------------------------- index

// --index[=exact|as-of-update] (answer from the index of each directory,
// see vynsearch index), --db FILE (its database) and --verbose (which
// index answers, and how).
struct IndexSearchOptions {
  std::string mode;  // empty: no --index
  std::string database;
  std::vector<std::string> rootMap;  // --root-map FROM=TO, for an index on a server
  bool verbose = false;
};
// Checks a --db value: a file, or a server's connection string without a
// password (which would show in the process list; libpq reads it from
// ~/.pgpass, PGPASSFILE or the service file instead).
CLI::Validator DatabaseCheck();
// Adds both; answers --index, so that a subcommand can say what it needs.
CLI::Option* AddIndexSearchOptions(CLI::App& command, IndexSearchOptions& options);
void ApplyIndexSearchOptions(const IndexSearchOptions& options, TVYNSearchFileGrep& grep);

// ---------------------------------------------------------------- streams

// --scope line|paragraph|file, --max-buffer SIZE, --line-buffered.
struct StreamOptions {
  TVYNQSubjectScope scope = ssFile;
  // What a search may hold in memory for lines it may still print.
  int64_t maxBuffer = int64_t{256} << 20;
  // Unset: per line on a terminal, in blocks into anything else.
  std::optional<bool> lineBuffered;
};
enum StreamOptionSet : unsigned { kScopeOption = 1, kMaxBufferOption = 2, kLineBufferedOption = 4 };
void AddStreamOptions(CLI::App& command, StreamOptions& options, unsigned which);

// ---------------------------------------------------------------- output

enum class ColorMode { kAuto, kAlways, kNever };
// Whether hits are coloured on standard output (auto: it is a terminal,
// TERM is set and not dumb, NO_COLOR is unset).
bool UseColor(ColorMode mode);
// The escape sequences around a highlighted hit, a path, a line number or
// column, and a separator, in grep's default colours.
inline constexpr std::string_view kColorHit = "\x1b[01;31m";
inline constexpr std::string_view kColorPath = "\x1b[35m";
inline constexpr std::string_view kColorLineNumber = "\x1b[32m";
inline constexpr std::string_view kColorSeparator = "\x1b[36m";
inline constexpr std::string_view kColorReset = "\x1b[0m";

// -c/--count, -l/--files-with-matches, --files-without-match, -q/--quiet,
// -0/--null, -H/--with-filename and --no-filename (the last one given
// winning), --json, --color=auto|always|never.
struct OutputOptions {
  bool count = false;
  bool filesWithMatches = false;
  bool filesWithoutMatch = false;
  bool quiet = false;
  bool null = false;
  bool json = false;
  // Unset: the subcommand's default (a path when there is more than one).
  std::optional<bool> withFilename;
  ColorMode color = ColorMode::kAuto;

  // Whether paths are printed for subjects, given how many there are.
  bool WithFilename(size_t subjects) const { return withFilename.value_or(subjects > 1); }
  // "\0" with --null, else the line end.
  std::string_view PathEnd() const { return null ? std::string_view("\0", 1) : "\n"; }
};
enum OutputOptionSet : unsigned {
  kCountOption = 1,
  kFilesWithMatchesOption = 2,
  kFilesWithoutMatchOption = 4,
  kQuietOption = 8,
  kNullOption = 16,
  kWithFilenameOptions = 32,
  kJsonOption = 64,
  kColorOption = 128,
};
// The options added, so that a subcommand can say what they do there and
// which exclude each other; the members not added stay null.
struct OutputFlags {
  CLI::Option* count = nullptr;
  CLI::Option* filesWithMatches = nullptr;
  CLI::Option* filesWithoutMatch = nullptr;
  CLI::Option* quiet = nullptr;
  CLI::Option* null = nullptr;
  CLI::Option* json = nullptr;
};
OutputFlags AddOutputOptions(CLI::App& command, OutputOptions& options, unsigned which);

}  // namespace vyn::cli
