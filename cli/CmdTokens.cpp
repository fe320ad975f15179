// vynsearch tokens: the template lexer's token stream for a template, read
// as the components read it (the template, a line feed and two NULs).
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "compiler/VYNREFINELEX.h"

namespace vyn::cli {
namespace {

struct TokensOptions {
  std::vector<std::string> operands;
  OutputOptions output;
};

// The name a token is listed under: the keyword, WORD, PHRASE, end, error,
// or the character itself in quotes (as \xNN when it is not printable).
std::string TokenName(int32_t token) {
  switch (token) {
    case kTokenEnd: return "end";
    case kTokenError: return "error";
    case kTokenAnd: return "AND";
    case kTokenOr: return "OR";
    case kTokenNot: return "NOT";
    case kTokenNear: return "NEAR";
    case kTokenWord: return "WORD";
    case kTokenPhrase: return "PHRASE";
    default: break;
  }
  if (token > 32 && token < 127) return std::string("'") + static_cast<char>(token) + "'";
  static const char kHex[] = "0123456789abcdef";
  return std::string("'\\x") + kHex[(token >> 4) & 15] + kHex[token & 15] + "'";
}

int RunTokens(const TokensOptions& options) {
  TYVCLStream stream;
  stream.LoadTemplate(OneTemplate("tokens", options.operands));
  TVYNREFINELEXLex lex(&stream, Encoding());

  nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
  std::string refusal;
  for (;;) {
    const int32_t token = lex.yylex();
    const bool term = token == kTokenWord || token == kTokenPhrase;
    if (token == kTokenError && refusal.empty()) {
      refusal = lex.Refusal() + " at line " + std::to_string(stream.yylineno + 1);
    }
    if (options.output.json) {
      nlohmann::ordered_json entry = {token};
      if (term) entry.push_back(JsonText(lex.YYlvalText()));
      tokens.push_back(std::move(entry));
    } else {
      std::string line = std::to_string(token) + " " + TokenName(token);
      if (term) line += " " + lex.YYlvalText();
      Output::Get().Line(line);
    }
    if (token == kTokenEnd) break;
  }
  if (options.output.json) Output::Get().JsonLine({{"tokens", std::move(tokens)}});
  if (!refusal.empty()) {
    Diagnose(refusal);
    return kExitError;
  }
  return kExitMatch;
}

}  // namespace

void AddTokensCommand(CommandContext& context) {
  auto options = std::make_shared<TokensOptions>();
  CLI::App* command =
      context.app.add_subcommand("tokens", "Show the tokens the template lexer reads from TEMPLATE");
  command->add_option("TEMPLATE", options->operands, "The template, as given (no upper-casing)")->type_name("");
  AddOutputOptions(*command, options->output, kJsonOption)
      .json->description("One JSON object: {\"tokens\":[[261,\"word\"],...,[0]]}");
  AddEncodingOption(*command, context.common);
  WhenChosen(*command, context, &options->operands, [options] { return RunTokens(*options); });
}

}  // namespace vyn::cli
