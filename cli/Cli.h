// Shared pieces of the vynsearch command: how subcommands are registered,
// the output conventions (exit status, diagnostics, colour, write errors)
// and the byte-for-byte JSON string mapping.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vyn::cli {

// Exit statuses, as grep has them.
constexpr int kExitMatch = 0;
constexpr int kExitNoMatch = 1;
constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;

enum class ColorMode { kAuto, kAlways, kNever };

// Settings every subcommand shares.
struct CommonOptions {
  ColorMode color = ColorMode::kAuto;
};

// Subcommands register themselves with the app and store the function that
// runs them; main runs the one the user chose.
using CommandRunner = std::function<int()>;
struct CommandContext {
  CLI::App& app;
  CommonOptions& common;
  // Set by the chosen subcommand's parse callback.
  CommandRunner run;
};

// One Add function per subcommand, each in its own file.
void AddMatchCommand(CommandContext& context);
void AddTokensCommand(CommandContext& context);
void AddCompileCommand(CommandContext& context);
void AddFindCommand(CommandContext& context);
void AddBuilderCommand(CommandContext& context);
void AddGuiCommand(CommandContext& context);

// Writes "vynsearch: message" on standard error.
void Diagnose(std::string_view message);
// Writes "vynsearch: path: reason" on standard error.
void DiagnosePath(std::string_view path, std::string_view reason);

// Standard output through one buffer. A failed write is remembered and
// reported once, by Finish; a broken pipe ends the process quietly (the
// default SIGPIPE action).
class Output {
 public:
  static Output& Get();
  void Write(std::string_view text);
  void Line(std::string_view text);
  // Writes an ordered JSON object as one line, bytes mapped as JsonBytes says.
  void JsonLine(const nlohmann::ordered_json& object);
  void Flush();
  // Flushes; on a write error reports it and answers kExitError, else status.
  int Finish(int status);

 private:
  bool failed_ = false;
};

// Decides whether hits are coloured on standard output.
bool UseColor(ColorMode mode);
// The escape sequences around a highlighted hit.
inline constexpr std::string_view kColorHit = "\x1b[01;31m";
inline constexpr std::string_view kColorReset = "\x1b[0m";

// JSON strings stand for bytes: each character is the byte of the same code.
// Converts bytes to the UTF-8 text of that string (for nlohmann::json).
std::string JsonBytes(std::string_view bytes);
// Converts a parsed JSON string back to bytes; false when it holds a
// character above \u00ff.
bool BytesFromJson(const std::string& utf8, std::string& bytes);

// Adds --color to a subcommand.
void AddColorOption(CLI::App& command, CommonOptions& common);

}  // namespace vyn::cli
