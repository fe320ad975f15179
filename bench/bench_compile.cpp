// Compiling a template as the refine component does before every search:
// stream, lexer and parser created, the template compiled, all freed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "platform/StringList.h"

namespace {

using namespace vyn;

// A template of n terms mixing the operators, words, wildcards and phrases.
std::string MakeTemplate(int terms) {
  static const char* const kTerms[] = {"report*", "memo", "\"annual letter\"", "budget", "q?arter"};
  static const char* const kOperators[] = {" AND ", " OR ", " AND NOT ", " + ", " | "};
  std::string text;
  for (int i = 0; i < terms; ++i) {
    if (i > 0) text += kOperators[i % 5];
    text += kTerms[i % 5];
  }
  return text;
}

void BM_Compile(benchmark::State& state) {
  const std::string text = MakeTemplate(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TYVCLStream stream;
    stream.LoadTemplate(text);
    TVYNREFINELEXLex lex(&stream);
    auto parser = std::make_unique<TVYNREFINEParser>(&lex);
    int32_t result = parser->yyparse();
    TStringList messages;
    stream.SaveToStrings(messages);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(parser->Segment().Count());
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_Compile)->Arg(1)->Arg(5)->Arg(20);

}  // namespace

BENCHMARK_MAIN();
