// The multi-literal finder over 256 MiB of random words: sets of 1, 5, 20
// and 200 literals, matching case and folding a..z, every occurrence
// counted; beside it glibc's memchr and memmem over the same buffer, and
// one memmem pass per literal, which is what a search term by term costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/LiteralSet.h"

namespace {

using vyn::scan::LiteralSet;

constexpr size_t kTextBytes = size_t{256} << 20;
// Each literal of a set is planted this often.
constexpr size_t kPlantEvery = size_t{8} << 20;

// Random words of 6 to 9 letters, each set the first count of the largest;
// planted, and otherwise mostly absent from the text.
std::vector<std::string> Literals(size_t count, bool upper) {
  std::mt19937 random(29);
  std::uniform_int_distribution<int> letter('a', 'z'), length(6, 9);
  std::vector<std::string> literals(count);
  for (std::string& literal : literals) {
    const int n = length(random);
    for (int i = 0; i < n; ++i) literal += static_cast<char>(upper ? letter(random) - 32 : letter(random));
  }
  return literals;
}

// Random words of lower-case letters (one in twenty capitalised) between
// blanks and some punctuation, with the literals of the largest set planted.
const std::string& Text() {
  static const std::string text = [] {
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> letter('a', 'z'), length(1, 10), dice(0, 99);
    const std::vector<std::string> planted = Literals(200, false);
    std::string out;
    out.reserve(kTextBytes + 64);
    size_t next = 0;
    while (out.size() < kTextBytes) {
      if (out.size() % kPlantEvery < 12) out += planted[next++ % planted.size()] + " ";
      const int n = length(random);
      const bool capital = dice(random) < 5;
      for (int i = 0; i < n; ++i) {
        const auto c = static_cast<char>(letter(random));
        out.push_back(i == 0 && capital ? static_cast<char>(c - 32) : c);
      }
      const int separator = dice(random);
      out += separator < 85 ? " " : separator < 95 ? ", " : ".\n";
    }
    out.resize(kTextBytes);
    return out;
  }();
  return text;
}

void Count(benchmark::State& state, const LiteralSet& set) {
  const std::string& text = Text();
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int64_t>(text.size());
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    set.Find(data, size, 0, size, [&found](int64_t, uint32_t) {
      ++found;
      return true;
    });
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Args: the count of literals, whether a..z fold.
void BM_LiteralSet(benchmark::State& state) {
  const bool fold = state.range(1) != 0;
  const LiteralSet set(Literals(static_cast<size_t>(state.range(0)), fold),
                       fold ? LiteralSet::Fold::kAscii : LiteralSet::Fold::kExact);
  Count(state, set);
}
BENCHMARK(BM_LiteralSet)
    ->ArgsProduct({{1, 5, 20, 200}, {0, 1}})
    ->ArgNames({"literals", "fold"})
    ->Unit(benchmark::kMillisecond);

// The two matchers where either may run, for the choice between them.
void BM_LiteralSetAutomaton(benchmark::State& state) {
  const LiteralSet set(Literals(static_cast<size_t>(state.range(0)), false), LiteralSet::Fold::kExact,
                       LiteralSet::Engine::kAutomaton);
  Count(state, set);
}
BENCHMARK(BM_LiteralSetAutomaton)->Arg(5)->Arg(20)->Arg(32)->Arg(64)->Arg(96)->Arg(128)->ArgName("literals")->Unit(benchmark::kMillisecond);
void BM_LiteralSetVector(benchmark::State& state) {
  const LiteralSet set(Literals(static_cast<size_t>(state.range(0)), false), LiteralSet::Fold::kExact,
                       LiteralSet::Engine::kVectorAvx2);
  Count(state, set);
}
BENCHMARK(BM_LiteralSetVector)->Arg(32)->Arg(48)->Arg(64)->Arg(96)->Arg(128)->ArgName("literals")->Unit(benchmark::kMillisecond);
// The vector matcher on a processor without AVX2.
void BM_LiteralSetTable(benchmark::State& state) {
  const LiteralSet set(Literals(static_cast<size_t>(state.range(0)), false), LiteralSet::Fold::kExact,
                       LiteralSet::Engine::kVectorTable);
  Count(state, set);
}
BENCHMARK(BM_LiteralSetTable)->Arg(1)->Arg(5)->Arg(20)->ArgName("literals")->Unit(benchmark::kMillisecond);

// The limit: one memchr pass for a byte the text does not hold.
void BM_Memchr(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);

// One memmem pass per literal, every occurrence counted.
void BM_MemmemPasses(benchmark::State& state) {
  const std::string& text = Text();
  const std::vector<std::string> literals = Literals(static_cast<size_t>(state.range(0)), false);
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::string& literal : literals) {
      const char* at = text.data();
      const char* end = text.data() + text.size();
      while (const void* hit = memmem(at, static_cast<size_t>(end - at), literal.data(), literal.size())) {
        ++found;
        at = static_cast<const char*>(hit) + 1;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MemmemPasses)->Arg(1)->Arg(5)->Arg(20)->ArgName("literals")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
