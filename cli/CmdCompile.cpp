// vynsearch compile: compiles a template into template code as the refine
// component does before every search, and prints the code or the message.
#include <cstring>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "components/VYNRefineUnit.h"

namespace vyn::cli {
namespace {

struct CompileOptions {
  std::string text;
  bool matchCase = false;
  bool json = false;
};

// ORDER REFINE CODE: the names of the operation codes rcWord to rcNot.
constexpr const char* kOpcodeNames[] = {"rcWord", "rcAnd", "rcOr", "rcNear", "rcNot"};

int RunCompile(const CompileOptions& options) {
  // Exactly the compilation that runs before every search.
  TVYNRefine refine;
  refine.SetMatchCase(options.matchCase);
  const bool ok = refine.ParseTemplate(options.text);
  const TStringList& messages = refine.ParseMessages();
  const TSegment& code = refine.TemplateCode();

  if (options.json) {
    nlohmann::ordered_json cells = nlohmann::ordered_json::array();
    for (int32_t i = 0; i < code.Count(); ++i) {
      const Variant& cell = code.Cell(i);
      if (cell.IsString()) {
        cells.push_back(JsonBytes(cell.AsString()));
      } else {
        cells.push_back(cell.AsInteger());
      }
    }
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const std::string& line : messages.Lines()) lines.push_back(JsonBytes(line));
    Output::Get().JsonLine({{"ok", ok}, {"code", std::move(cells)}, {"messages", std::move(lines)}});
  } else if (ok) {
    for (int32_t i = 0; i < code.Count(); ++i) {
      const int32_t opcode = code.Cell(i).AsInteger();
      std::string line = opcode >= rcWord && opcode <= rcNot ? kOpcodeNames[opcode] : std::to_string(opcode);
      if (opcode == rcWord && i + 1 < code.Count()) line += " \"" + code.Cell(++i).AsString() + "\"";
      Output::Get().Line(line);
    }
  } else {
    for (const std::string& line : messages.Lines()) Diagnose(line);
  }
  return ok ? kExitMatch : kExitError;
}

}  // namespace

void AddCompileCommand(CommandContext& context) {
  auto options = std::make_shared<CompileOptions>();
  CLI::App* command = context.app.add_subcommand(
      "compile", "Compile TEMPLATE into template code as a search would");
  command->add_option("TEMPLATE", options->text, "The template")->required();
  command->add_flag("-c,--match-case", options->matchCase,
                    "Keep the letter case of the terms (no upper-casing)");
  command->add_flag("--json", options->json,
                    "One JSON object: {\"ok\":true,\"code\":[0,\"A\",...],\"messages\":[]}");
  command->callback([&context, options] { context.run = [options] { return RunCompile(*options); }; });
}

}  // namespace vyn::cli
