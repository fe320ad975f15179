// The refine component end to end: every search compiles its template
// afresh, then runs it over a string or a stream.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "components/VYNRefineUnit.h"
#include "platform/Streams.h"

namespace {

// As the generated texts never contain "archive", the NOT clause rejects none of them; the outcome
// rests on "report" together with "memo" or "letter".
constexpr const char* kTemplate = "report* AND (memo OR letter) AND NOT archive";

// Lower-case prose-like words; "report", "memo" and "letter" turn up now and
// then, "archive" never.
std::string MakeText(size_t size, unsigned seed) {
  static const char* const kWords[] = {"the",   "quarterly", "sales", "figures", "were",  "sent",
                                       "to",    "board",     "with",  "a",       "short", "note",
                                       "about", "travel",    "costs", "and",     "staff", "plans"};
  // A fixed seed and plain remainders, rather than a library distribution, give the same text on
  // every run.
  std::mt19937 random(seed);
  std::string text;
  // The last pass adds at most 11 bytes, "quarterly" and ".\n", so the spare 16 avoid a
  // reallocation.
  text.reserve(size + 16);
  while (text.size() < size) {
    unsigned pick = random() % 400;
    // Each of the three searched words has a chance of 1 in 400 per word. The 18 below must equal
    // the number of entries in kWords.
    const char* word = pick == 0 ? "report" : pick == 1 ? "memo" : pick == 2 ? "letter"
                                                                 : kWords[random() % 18];
    text.append(word).append(random() % 12 == 0 ? ".\n" : " ");
  }
  // Cuts to the exact size, possibly in the middle of a word, so that the byte counts reported
  // below are right.
  text.resize(size);
  return text;
}

void BM_SearchTemplate_1MiB(benchmark::State& state) {
  const std::string text = MakeText(1 << 20, 1);
  vyn::TVYNRefine refine;
  refine.SetTemplate(kTemplate);
  for (auto _ : state) benchmark::DoNotOptimize(refine.SearchTemplate(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_SearchTemplateInStream_1MiB(benchmark::State& state) {
  // The same size and seed as in BM_SearchTemplate_1MiB, so the string and the stream search work
  // on identical text.
  const std::string text = MakeText(1 << 20, 1);
  vyn::TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  vyn::TVYNRefine refine;
  refine.SetTemplate(kTemplate);
  vyn::TVYNRefineDetail details;
  for (auto _ : state) benchmark::DoNotOptimize(refine.SearchTemplateInStream(stream, details));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// 10,000 texts of 1 KiB each: the compilation before every search dominates.
void BM_SearchTemplate_10000x1KiB(benchmark::State& state) {
  std::vector<std::string> texts;
  // The index is the seed, so the texts differ from one another, and some match the template while
  // others do not.
  for (unsigned i = 0; i < 10000; ++i) texts.push_back(MakeText(1024, i));
  vyn::TVYNRefine refine;
  refine.SetTemplate(kTemplate);
  for (auto _ : state) {
    int matches = 0;
    for (const std::string& text : texts) matches += refine.SearchTemplate(text);
    benchmark::DoNotOptimize(matches);
  }
  // One iteration covers all the texts, 10,240,000 bytes.
  state.SetBytesProcessed(state.iterations() * 10000 * 1024);
}

void BM_SearchTemplateInStream_10000x1KiB(benchmark::State& state) {
  // The streams are created in place at full count and then filled, so none has to be moved as the
  // vector grows.
  std::vector<vyn::TMemoryStream> streams(10000);
  for (unsigned i = 0; i < 10000; ++i) {
    const std::string text = MakeText(1024, i);
    streams[i].WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  vyn::TVYNRefine refine;
  refine.SetTemplate(kTemplate);
  vyn::TVYNRefineDetail details;
  for (auto _ : state) {
    int matches = 0;
    // One component and one details object serve all 10,000 searches of a pass, so their
    // construction is not part of the measured time.
    for (vyn::TMemoryStream& stream : streams) matches += refine.SearchTemplateInStream(stream, details);
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(state.iterations() * 10000 * 1024);
}

}  // namespace

// The time shown is per iteration: one search for the 1 MiB rows, a pass over all 10,000 texts for
// the others, hence the larger unit there.
BENCHMARK(BM_SearchTemplate_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchTemplateInStream_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchTemplate_10000x1KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTemplateInStream_10000x1KiB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
