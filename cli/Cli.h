// Shared pieces of the vynsearch command: how subcommands are registered,
// the output conventions (exit status, diagnostics, write errors) and the
// text encoding with the JSON strings that follow from it.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/VYNSearchBase.h"

namespace vyn::cli {

// Exit statuses, as grep has them.
constexpr int kExitMatch = 0;
constexpr int kExitNoMatch = 1;
constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;

// Settings of the whole command, whatever the subcommand.
struct CommonOptions {
  // --encoding; unset: the locale decides.
  std::optional<TVYNQTextEncoding> encoding;
};

// Subcommands register themselves with the app and store the function that
// runs them; main runs the one the user chose.
using CommandRunner = std::function<int()>;
struct CommandContext {
  CLI::App& app;
  CommonOptions& common;
  // Set by the chosen subcommand's parse callback.
  CommandRunner run;
  // Where the chosen subcommand takes its operands: main appends those that
  // follow "--" here before it calls run. Null: the subcommand takes none.
  std::vector<std::string>* operands = nullptr;
};

// Makes command, once the user has chosen it, take its operands into
// operands (null: it takes none) and run run.
void WhenChosen(CLI::App& command, CommandContext& context, std::vector<std::string>* operands, CommandRunner run);

// One Add function per subcommand, each in its own file.
void AddMatchCommand(CommandContext& context);
void AddTokensCommand(CommandContext& context);
void AddCompileCommand(CommandContext& context);
void AddFindCommand(CommandContext& context);
void AddGrepCommand(CommandContext& context);
void AddBuilderCommand(CommandContext& context);
void AddGuiCommand(CommandContext& context);
void AddIndexCommand(CommandContext& context);

// Writes "vynsearch: message" on standard error.
void Diagnose(std::string_view message);
// Writes "vynsearch: path: reason" on standard error.
void DiagnosePath(std::string_view path, std::string_view reason);
// Why reading or searching a subject failed, as a person reads it: the
// system's reason of an open error, "Cannot allocate memory" for exhausted
// memory, else the message.
std::string FailureReason(const std::exception& failure);
// The local time of a moment, to the second, with the zone's offset at that
// moment: 2021-05-05T10:00:07+02:00; "" when the zone cannot express it.
std::string LocalTimeText(int64_t unixSeconds);

// Standard output through one buffer. The first failed write is remembered
// with its reason and reported once, by Finish; later writes are dropped.
// A broken pipe ends the process at once and quietly, as the default
// SIGPIPE action does, also when SIGPIPE is ignored. Output to a terminal
// goes out line by line; elsewhere it is gathered into blocks, and a
// failed write may show only once a block is written.
class Output {
 public:
  static Output& Get();
  void Write(std::string_view text);
  void Line(std::string_view text);
  // Writes an ordered JSON object as one line; its strings come from
  // JsonText. Answers the bytes written, the line feed included.
  size_t JsonLine(const nlohmann::ordered_json& object);
  void Flush();
  // Each line goes out as soon as it is written (on a terminal stdio does
  // that already).
  void SetLineBuffered(bool on) { lineBuffered_ = on; }
  // True once a write failed: a long run may stop early.
  bool Failed() const { return error_ != 0; }
  // Flushes; on a write error reports it and answers kExitError, else status.
  int Finish(int status);

 private:
  Output();
  void Fail(int error);
  // Hands the gathered block to the stream.
  void Drain();
  int error_ = 0;
  bool gather_ = false;
  bool lineBuffered_ = false;
  std::string block_;
};

// Gives descriptors 0, 1 and 2 something to point at when the command was
// started with one closed, so that no file the command opens takes its
// place; a write to a closed standard output still fails with EBADF.
void GuardStandardDescriptors();

// ---------------------------------------------------------------- text encoding

// The encoding the command runs in, set once before a subcommand runs;
// every component it drives gets it through its TextEncoding setting.
TVYNQTextEncoding Encoding();
void SetEncoding(TVYNQTextEncoding encoding);

// The encoding the locale asks for: the 8-bit code page when the locale's
// character set (nl_langinfo's CODESET; for a locale that is not installed,
// the one its name spells) is one of one byte a character, ISO-8859-x,
// CP1252, KOI8-R and the like; else UTF-8, also for C, POSIX and no locale
// at all. source says which variable decided, as "LANG=en_US.UTF-8" or
// "LANG unset".
struct LocaleChoice {
  TVYNQTextEncoding encoding = teCodePage;
  std::string source;
};
LocaleChoice EncodingFromLocale();
// "utf-8" or "cp1252", as --encoding spells them.
std::string_view EncodingName(TVYNQTextEncoding encoding);


// The JSON value that carries bytes without loss in the command's encoding,
// and its reading back (in UTF-8 mode also from a {"text":...} object);
// print/JsonBytes.h says how each encoding carries them.
nlohmann::ordered_json JsonText(std::string_view bytes);
bool BytesFromJson(const nlohmann::json& value, std::string& bytes, std::string& reason);

// The message of a JSON library error without its "[json.exception...] " tag.
std::string JsonErrorText(const nlohmann::json::exception& error);

}  // namespace vyn::cli
