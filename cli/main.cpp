// The vynsearch command: one binary with a subcommand per component.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/Revision.h"
#include "io/Descriptor.h"

namespace {

std::string UsageText(const std::string& message) {
  return "vynsearch: " + message + "\nTry 'vynsearch --help'\n";
}

// One error line and a pointer to the help, then exit status 2.
std::string UsageFailure(const CLI::App*, const CLI::Error& error) { return UsageText(error.what()); }

std::string VersionText(const vyn::cli::CommonOptions& common) {
  using namespace vyn::cli;
  const LocaleChoice locale = EncodingFromLocale();
  const std::string source = common.encoding ? std::string("--encoding") : locale.source;
  std::string text = std::string("vynsearch ") + VYN_VERSION + "\n";
  if (!std::string_view(VYN_REVISION).empty()) text += std::string("git revision: ") + VYN_REVISION + "\n";
  return text + "encoding: " + std::string(EncodingName(common.encoding.value_or(locale.encoding))) + " (" +
         source + ")";
}

using AddCommand = void (*)(vyn::cli::CommandContext&);
struct Subcommand {
  std::string_view name;
  AddCommand add;
};

// The subcommands the command line needs: setting up the options of all
// of them costs more than the rest of start-up. The first argument without
// a leading '-' names the subcommand; only that one is set up, and none for
// a plain --version. Help, a "--" or anything else (a name that is no
// subcommand, the value of "--encoding utf-8") gets them all, so that help
// and errors read as always.
std::vector<Subcommand> Needed(const std::vector<Subcommand>& all, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool option = !arg.empty() && arg.front() == '-';
    if (option && arg != "-h" && arg != "--help" && arg != "--") continue;
    for (const Subcommand& command : all) {
      if (!option && command.name == arg) return {command};
    }
    return all;
  }
  return {};
}

}  // namespace

namespace vyn::cli {

void WhenChosen(CLI::App& command, CommandContext& context, std::vector<std::string>* operands, CommandRunner run) {
  command.callback([&context, operands, run = std::move(run)] {
    context.operands = operands;
    context.run = run;
  });
}

}  // namespace vyn::cli

int main(int argc, char** argv) {
  using namespace vyn::cli;
  GuardStandardDescriptors();
  // Descriptors up to the hard limit, as a walk over many directories and
  // files at once wants them.
  vyn::io::RaiseDescriptorLimit();
  CLI::App app{"Boolean template search: templates such as "
               "'report* AND (memo OR letter) AND NOT old' over texts, streams and files.",
               "vynsearch"};
  CommonOptions common;
  AddEncodingOption(app, common);
  app.set_version_flag("-V,--version", [&common] { return VersionText(common); });
  app.require_subcommand(1);
  app.failure_message(UsageFailure);
  app.footer(
      "Text is read as utf-8 unless the locale's character set (the first of LC_ALL, LC_CTYPE "
      "and LANG that is set) is one of one byte a character, such as ISO-8859-1, CP1252 or "
      "KOI8-R: then as the 8-bit code page cp1252. C, POSIX and no locale at all mean utf-8. "
      "--encoding overrides the locale, and --version says which is in force.\n"
      "JSON output (--json) is one object per line. In utf-8 mode its strings are text, and a "
      "value that is not well-formed UTF-8 (a file name, a term, a found text) is written as "
      "{\"bytes\":\"BASE64\"} holding its bytes in standard base64. In cp1252 mode each "
      "character of a string is the byte of the same code (0x80 to 0xFF as \\u0080 to \\u00ff). "
      "--code reads strings the same way (in utf-8 mode also {\"bytes\":...} and {\"text\":...}).\n"
      "'--' ends the options wherever it stands. 'man vynsearch' tells the whole of it.");

  CommandContext context{app, common, nullptr};
  // In the order --help lists them.
  const std::vector<Subcommand> subcommands = {
      {"match", AddMatchCommand}, {"tokens", AddTokensCommand},   {"compile", AddCompileCommand},
      {"find", AddFindCommand},   {"grep", AddGrepCommand},       {"builder", AddBuilderCommand},
      {"gui", AddGuiCommand},     {"index", AddIndexCommand},
  };
  for (const Subcommand& command : Needed(subcommands, argc, argv)) command.add(context);

  // CLI11 refuses operands after "--" once a subcommand's operand list has
  // one: take them off here and hand them to the subcommand as they are.
  std::vector<std::string> operands;
  int parsed = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      operands.assign(argv + i + 1, argv + argc);
      parsed = i;
      break;
    }
  }
  int status = kExitError;
  try {
    app.parse(parsed, argv);
    if (context.operands != nullptr) {
      context.operands->insert(context.operands->end(), operands.begin(), operands.end());
    } else if (!operands.empty()) {
      throw CLI::ExtrasError(operands);
    }
    SetEncoding(common.encoding.value_or(EncodingFromLocale().encoding));
    status = context.run ? context.run() : kExitError;
  } catch (const CLI::ParseError& error) {
    // Help and the version go through the command's own output, so that a
    // failed write is reported with its reason.
    std::ostringstream out;
    std::ostringstream err;
    int code = app.exit(error, out, err);
    Output::Get().Write(out.str());
    std::fputs(err.str().c_str(), stderr);
    return Output::Get().Finish(code == 0 ? kExitMatch : kExitError);
  } catch (const std::bad_alloc&) {
    Diagnose(std::strerror(ENOMEM));
    status = kExitError;
  } catch (const std::exception& error) {
    Diagnose(error.what());
    status = kExitError;
  }
  return Output::Get().Finish(status);
}
