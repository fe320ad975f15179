// The help formatter: the layout of --help, its groups and its wrapping.
#include "cli/Help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace vyn::cli {
namespace {

// Where the text of an option starts, and the least room it keeps for
// that text on a narrow terminal.
constexpr size_t kOptionColumn = 30;
constexpr size_t kLeastTextRoom = 24;

// The order of the groups after kMostUsed. ORDER HELPGROUPS
const std::vector<std::string>& GroupOrder() {
  static const std::vector<std::string> order = {kTemplateGroup, kFilesGroup, kDocumentsGroup, kLimitsGroup,
                                                 kOutputGroup,   kIndexGroup, kOtherGroup};
  return order;
}

// One formatter serves an app and its subcommands, and holds what they
// set: their synopses, and the order of their kMostUsed options.
class HelpFormatter : public CLI::Formatter {
 public:
  std::map<const CLI::App*, std::string> synopses;
  std::map<const CLI::App*, std::vector<const CLI::Option*>> firstShown;

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    const size_t width = HelpWidth();
    std::ostringstream out;
    out << make_usage(app, name);
    if (!app->get_description().empty()) out << "\n" << Wrap(app->get_description(), width);
    out << Positionals(app, width);
    out << Groups(app, width);
    out << make_subcommands(app, mode);
    if (!app->get_footer().empty()) out << "\n" << Wrap(app->get_footer(), width);
    return out.str();
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    auto found = synopses.find(app);
    const std::string usage =
        found != synopses.end() ? "Usage: " + found->second : CLI::Formatter::make_usage(app, name);
    // Continued lines start under the synopsis.
    return Wrap(usage, HelpWidth(), std::string_view("Usage: ").size());
  }

  // The first sentence of each: the subcommand's own help says the rest.
  std::string make_subcommand(const CLI::App* sub) const override {
    const std::string& description = sub->get_description();
    const size_t stop = description.find(". ");
    return Entry("  " + sub->get_display_name(true),
                 stop == std::string::npos ? description : description.substr(0, stop + 1), HelpWidth());
  }

  std::string make_option_opts(const CLI::Option* option) const override {
    // What needs and excludes what is the usage errors' to say.
    if (option->get_type_size() == 0 || option->get_type_name().empty()) return {};
    return " " + option->get_type_name();
  }

 private:
  // One entry of a list: its names, then its text in the column (on the
  // next line when the names reach into it), wrapped.
  static std::string Entry(const std::string& names, const std::string& text, size_t width) {
    const size_t column = width >= kOptionColumn + kLeastTextRoom ? kOptionColumn : width / 3;
    std::string entry = names;
    if (text.empty()) return entry + "\n";
    if (entry.size() + 2 > column) {
      entry += "\n" + std::string(column, ' ');
    } else {
      entry.append(column - entry.size(), ' ');
    }
    std::string wrapped = Wrap(text, width - column, 0);
    // Each line of the text after the first starts at the column.
    for (size_t at = wrapped.find('\n'); at != std::string::npos && at + 1 < wrapped.size();
         at = wrapped.find('\n', at + column + 1)) {
      wrapped.insert(at + 1, column, ' ');
    }
    return entry + wrapped;
  }

  std::string Option(const CLI::Option* option, bool positional, size_t width) const {
    return Entry("  " + make_option_name(option, positional) + make_option_opts(option), make_option_desc(option),
                 width);
  }

  std::string Positionals(const CLI::App* app, size_t width) const {
    const std::vector<const CLI::Option*> positionals = app->get_options(
        [](const CLI::Option* option) { return !option->get_group().empty() && option->get_positional(); });
    if (positionals.empty()) return {};
    std::string text = "\nOperands:\n";
    for (const CLI::Option* option : positionals) text += Option(option, true, width);
    return text;
  }

  std::string Groups(const CLI::App* app, size_t width) const {
    std::vector<std::string> groups = {kMostUsed};
    for (const std::string& group : GroupOrder()) groups.push_back(group);
    // Groups of no name of ours come after ours; CLI11's own "Options" is
    // our kOtherGroup, and options of no group are hidden.
    for (const std::string& group : app->get_groups()) {
      if (!group.empty() && group != "Options" && std::find(groups.begin(), groups.end(), group) == groups.end()) {
        groups.push_back(group);
      }
    }
    std::string text;
    for (const std::string& group : groups) {
      std::vector<const CLI::Option*> options = app->get_options([&group](const CLI::Option* option) {
        const std::string& own = option->get_group() == "Options" ? kOtherGroup : option->get_group();
        return option->nonpositional() && own == group;
      });
      if (group == kMostUsed) {
        auto order = firstShown.find(app);
        if (order != firstShown.end()) options = order->second;
      }
      if (options.empty()) continue;
      text += "\n" + group + ":\n";
      for (const CLI::Option* option : options) text += Option(option, false, width);
    }
    return text;
  }
};

}  // namespace

std::shared_ptr<CLI::FormatterBase> MakeHelpFormatter() { return std::make_shared<HelpFormatter>(); }

size_t HelpWidth() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return std::max<size_t>(size.ws_col, kNarrowestHelp);
  }
  return kHelpWidth;
}

std::string Wrap(const std::string& text, size_t width, size_t indent) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t column = 0;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (column > 0 && column + 1 + word.size() > width) {
        out += "\n" + std::string(indent, ' ');
        column = indent;
      } else if (column > 0) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
    }
    out += '\n';
  }
  return out;
}

namespace {

// The formatter command prints its help with, when it is ours.
HelpFormatter* FormatterOf(CLI::App& command) {
  return dynamic_cast<HelpFormatter*>(command.get_formatter().get());
}

}  // namespace

void SetSynopsis(CLI::App& command, const std::string& synopsis) {
  if (HelpFormatter* formatter = FormatterOf(command)) formatter->synopses[&command] = synopsis;
}

void ShowFirst(CLI::App& command, const std::vector<std::string>& names) {
  std::vector<const CLI::Option*> first;
  for (const std::string& name : names) {
    CLI::Option* option = command.get_option_no_throw(name);
    if (option == nullptr) continue;
    option->group(kMostUsed);
    first.push_back(option);
  }
  if (HelpFormatter* formatter = FormatterOf(command)) formatter->firstShown[&command] = std::move(first);
}

}  // namespace vyn::cli
