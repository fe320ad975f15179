// vynsearch compile: compiles a template into template code as the refine
// component does before every search, and prints the code or the message.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "components/VYNRefineUnit.h"
#include "print/TemplateError.h"

namespace vyn::cli {
namespace {

struct CompileOptions {
  std::vector<std::string> operands;
  TemplateOptions match;
  OutputOptions output;
};

// ORDER REFINE CODE: the names of the operation codes rcWord to rcNot.
constexpr const char* kOpcodeNames[] = {"rcWord", "rcAnd", "rcOr", "rcNear", "rcNot"};

int RunCompile(const CompileOptions& options) {
  // Exactly the compilation that runs before every search.
  TVYNRefine refine;
  ApplyTemplateOptions(options.match, refine);
  const std::string& source = OneTemplate("compile", options.operands);
  if (RefuseBlankTemplate(source)) return kExitError;
  const bool ok = refine.ParseTemplate(source);
  const TStringList& messages = refine.ParseMessages();
  const TSegment& code = refine.TemplateCode();

  if (options.output.json) {
    nlohmann::ordered_json cells = nlohmann::ordered_json::array();
    for (int32_t i = 0; i < code.Count(); ++i) {
      const Variant& cell = code.Cell(i);
      if (cell.IsString()) {
        cells.push_back(JsonText(cell.AsString()));
      } else {
        cells.push_back(cell.AsInteger());
      }
    }
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const std::string& line : messages.Lines()) lines.push_back(JsonText(line));
    nlohmann::ordered_json answer = {{"ok", ok}, {"code", std::move(cells)}, {"messages", std::move(lines)}};
    if (!ok) answer["error"] = print::TemplateErrorJson(print::ExplainTemplateError(refine, source));
    Output::Get().JsonLine(answer);
  } else if (ok) {
    for (int32_t i = 0; i < code.Count(); ++i) {
      const int32_t opcode = code.Cell(i).AsInteger();
      std::string line = opcode >= rcWord && opcode <= rcNot ? kOpcodeNames[opcode] : std::to_string(opcode);
      if (opcode == rcWord && i + 1 < code.Count()) line += " \"" + code.Cell(++i).AsString() + "\"";
      Output::Get().Line(line);
    }
  } else {
    DiagnoseTemplateError(refine, source);
  }
  if (ok) DiagnoseTemplateHints(source, options.match);
  return ok ? kExitMatch : kExitError;
}

}  // namespace

void AddCompileCommand(CommandContext& context) {
  auto options = std::make_shared<CompileOptions>();
  CLI::App* command = context.app.add_subcommand(
      "compile", "Compile TEMPLATE into template code as a search would");
  command->add_option("TEMPLATE", options->operands, "The template")->type_name("");
  // Only the case changes the code: the terms are upper-cased unless -s.
  AddTemplateOptions(*command, options->match, kCaseOptions | kHintsOption);
  AddOutputOptions(*command, options->output, kJsonOption)
      .json->description("One JSON object: {\"ok\":true,\"code\":[0,\"A\",...],\"messages\":[]}");
  AddEncodingOption(*command, context.common);
  WhenChosen(*command, context, &options->operands, [options] { return RunCompile(*options); });
}

}  // namespace vyn::cli
