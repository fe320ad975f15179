// --help as the command writes it: wrapped at the terminal's width (80
// columns when standard output is no terminal), each subcommand's
// synopsis first, then the options people use most, then the rest in
// groups (templates, walk, output...), each option's text in a column of
// its own beside its names.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace vyn::cli {

// The width help is wrapped at when standard output is no terminal, and
// the narrowest it is ever wrapped at (the longest line of option names
// and choices fits in it).
inline constexpr size_t kHelpWidth = 80;
inline constexpr size_t kNarrowestHelp = 60;

// The groups of options, in the order --help shows them after kMostUsed.
// ORDER HELPGROUPS
inline constexpr const char* kMostUsed = "Most used";
inline constexpr const char* kTemplateGroup = "Templates";
inline constexpr const char* kFilesGroup = "Which files";
inline constexpr const char* kDocumentsGroup = "Documents and archives";
inline constexpr const char* kLimitsGroup = "Sizes, attributes and dates";
inline constexpr const char* kOutputGroup = "Output";
inline constexpr const char* kIndexGroup = "Index";
inline constexpr const char* kOtherGroup = "Other options";

// The formatter; set on the app before subcommands are added, which take
// it over.
std::shared_ptr<CLI::FormatterBase> MakeHelpFormatter();

// The columns help is wrapped at now.
size_t HelpWidth();

// Text wrapped at width: words moved to the next line, which starts with
// indent blanks; lines of text stay lines.
std::string Wrap(const std::string& text, size_t width, size_t indent = 0);

// The synopsis --help shows for command ("vynsearch grep [OPTIONS]
// TEMPLATE [PATH...]"), in place of one made from its options.
void SetSynopsis(CLI::App& command, const std::string& synopsis);

// While one lives, the options added to command go to the help group.
class HelpGroup {
 public:
  HelpGroup(CLI::App& command, const std::string& group)
      : command_(command), previous_(command.option_defaults()->get_group()) {
    command.option_defaults()->group(group);
  }
  ~HelpGroup() { command_.option_defaults()->group(previous_); }
  HelpGroup(const HelpGroup&) = delete;
  HelpGroup& operator=(const HelpGroup&) = delete;

 private:
  CLI::App& command_;
  std::string previous_;
};

// Moves the options of command named in names ("-n", "--glob") into
// kMostUsed, in that order.
void ShowFirst(CLI::App& command, const std::vector<std::string>& names);

}  // namespace vyn::cli
