// Where a subcommand's template comes from, as grep, ripgrep and fd users
// give patterns: -e TEMPLATE (repeatable), -f FILE (one template a line),
// -F (each one literal phrase) and -S (case ignored unless a term holds an
// upper-case letter). Several templates become one, joined by OR, after
// each was compiled alone so that an error names the one it is in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Options.h"

namespace vyn::cli {

// The most templates -e and -f may give together.
inline constexpr size_t kMaxTemplates = 10000;

// What template files that hold no template (only blank lines, or none)
// search for: nothing, as grep and ripgrep take an empty pattern file, so
// that nothing matches and --files-without-match lists every file.
inline constexpr const char* kMatchesNothing = "\"x\" AND NOT \"x\"";

struct TemplateSources {
  // -e (grep, match) or -t (find), in order.
  std::vector<std::string> given;
  // -f: files of templates, one a line ('-': standard input).
  std::vector<std::string> files;
  // -F/--fixed-strings.
  bool fixed = false;
  // The letter of given, for messages ("-e", "-t"); AddTemplateSources sets it.
  std::string givenOption = "-e";

  bool Any() const { return !given.empty() || !files.empty(); }
};

// Adds -e,NAMES (repeatable), -f and -F: given names the option that
// gives one template ("-e,--template,--regexp" or "-t,--template"), which
// is answered.
CLI::Option* AddTemplateSources(CLI::App& command, TemplateSources& sources, const std::string& given);

// The text that searches for the bytes of text as one phrase: the bytes
// in double quotes, or in single quotes when they hold a double one.
// nullopt when they hold both, which no phrase can.
std::optional<std::string> FixedTemplate(const std::string& text);

// True when a term of text (a word or phrase; operators do not count)
// holds an upper-case letter, in the command's encoding: -S then compares
// with case distinction.
bool HasUpperCaseTerm(const std::string& text);

// Settles the one template the subcommand runs: the sources' when they
// give any, else what text holds (the TEMPLATE operand, or nothing for a
// subcommand that may run without one). With -F each template becomes a
// phrase; with several, each is compiled alone first (an error, or a
// blank template, names where it came from: "-e 'x y'", "FILE:3"), its
// remarks written, and match's hints turned off for the joined one. -S
// then settles match's case. Template files that hold none match nothing
// (kMatchesNothing). False, explained on standard error, when a template
// is refused.
bool FinalTemplate(const TemplateSources& sources, std::optional<std::string>& text, TemplateOptions& match);

}  // namespace vyn::cli
