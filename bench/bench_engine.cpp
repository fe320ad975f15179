// Term search throughput: the stream search and the executer over a 64 MiB
// text, each beside glibc memmem scanning the same buffer for the same
// rare word.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/VYNBaseRefine.h"
#include "engine/VYNStrSupp.h"
#include "platform/Streams.h"

namespace {

using namespace vyn;

constexpr size_t kTextBytes = size_t{64} << 20;

// Random words of lower-case letters (one in twenty capitalised) between
// blanks and some punctuation, with a rare word planted every 8 MiB.
const std::string& Text() {
  static const std::string text = [] {
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> length(1, 10);
    std::uniform_int_distribution<int> dice(0, 99);
    std::string out;
    out.reserve(kTextBytes + 64);
    while (out.size() < kTextBytes) {
      if (out.size() % (size_t{8} << 20) < 12) out += "quixotic ";
      int n = length(random);
      bool capital = dice(random) < 5;
      for (int i = 0; i < n; ++i) {
        char c = static_cast<char>(letter(random));
        out.push_back(i == 0 && capital ? static_cast<char>(c - 32) : c);
      }
      int separator = dice(random);
      out += separator < 85 ? " " : separator < 95 ? ", " : ".\n";
    }
    out.resize(kTextBytes);
    return out;
  }();
  return text;
}

TMemoryStream& TextStream() {
  static TMemoryStream stream = [] {
    TMemoryStream s;
    s.WriteBuffer(Text().data(), static_cast<int64_t>(Text().size()));
    return s;
  }();
  return stream;
}

void Finish(benchmark::State& state, int64_t hits) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kTextBytes));
  state.counters["hits"] = static_cast<double>(hits);
}

int64_t MemmemAll(const std::string& text, std::string_view needle) {
  int64_t hits = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (const void* hit = memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size())) {
    ++hits;
    at = static_cast<const char*>(hit) + 1;
  }
  return hits;
}

void BM_Memmem(benchmark::State& state) {
  const std::string& text = Text();
  int64_t hits = 0;
  for (auto _ : state) benchmark::DoNotOptimize(hits = MemmemAll(text, "quixotic"));
  Finish(state, hits);
}
BENCHMARK(BM_Memmem)->Unit(benchmark::kMillisecond);

// The baseline of a three-term template: one memmem pass per term.
void BM_MemmemThreeWords(benchmark::State& state) {
  const std::string& text = Text();
  int64_t hits = 0;
  for (auto _ : state) {
    hits = MemmemAll(text, "quixotic") + MemmemAll(text, "zymurgy") + MemmemAll(text, "juxtapose");
    benchmark::DoNotOptimize(hits);
  }
  Finish(state, hits);
}
BENCHMARK(BM_MemmemThreeWords)->Unit(benchmark::kMillisecond);

void FindAll(benchmark::State& state, const std::string& term, bool matchCase) {
  TMemoryStream& stream = TextStream();
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    stream.SetPosition(0);
    for (int32_t at; (at = VYNQFindInStream(stream, term, matchCase, true)) >= 0;) {
      ++hits;
      stream.SetPosition(at + 1);
    }
  }
  Finish(state, hits);
}

void BM_FindInStream(benchmark::State& state) { FindAll(state, "quixotic", true); }
BENCHMARK(BM_FindInStream)->Unit(benchmark::kMillisecond);

void BM_FindInStreamNoCase(benchmark::State& state) { FindAll(state, "QUIXOTIC", false); }
BENCHMARK(BM_FindInStreamNoCase)->Unit(benchmark::kMillisecond);

// Runs code built from cells: numbers are operation codes, strings terms.
void Execute(benchmark::State& state, std::initializer_list<Variant> cells, bool matchCase,
             bool wholeWords) {
  TSegment code;
  for (const Variant& cell : cells) {
    code.AddCode(cell.IsString() ? cell : Variant::FromByte(static_cast<uint8_t>(cell.AsInteger())));
  }
  TVYNRefineExecuter executer;
  executer.MatchCase = matchCase;
  executer.WholeWordsOnly = wholeWords;
  TMemoryStream& stream = TextStream();
  int64_t hits = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(executer.ExecuteCodeByStream(code, stream));
    hits = 0;
    for (const auto& item : executer.Details) hits += static_cast<int64_t>(item.Positions.size());
  }
  Finish(state, hits);
}

void BM_ExecutePlain(benchmark::State& state) { Execute(state, {0, "quixotic"}, true, false); }
BENCHMARK(BM_ExecutePlain)->Unit(benchmark::kMillisecond);

void BM_ExecutePlainNoCase(benchmark::State& state) {
  Execute(state, {0, "QUIXOTIC"}, false, false);
}
BENCHMARK(BM_ExecutePlainNoCase)->Unit(benchmark::kMillisecond);

void BM_ExecuteWholeWords(benchmark::State& state) {
  Execute(state, {0, "QUIXOTIC"}, false, true);
}
BENCHMARK(BM_ExecuteWholeWords)->Unit(benchmark::kMillisecond);

// A literal right after the anchor: found like a plain term.
void BM_ExecuteWildcardPrefix(benchmark::State& state) {
  Execute(state, {0, "QUIX*"}, false, true);
}
BENCHMARK(BM_ExecuteWildcardPrefix)->Unit(benchmark::kMillisecond);

// A leading '*': every word start is tried.
void BM_ExecuteWildcardSuffix(benchmark::State& state) {
  Execute(state, {0, "*XOTIC"}, false, false);
}
BENCHMARK(BM_ExecuteWildcardSuffix)->Unit(benchmark::kMillisecond);

// quixotic AND zymurgy OR juxtapose, as compiled.
void BM_ExecuteTemplate(benchmark::State& state) {
  Execute(state, {0, "QUIXOTIC", 0, "ZYMURGY", 1, 0, "JUXTAPOSE", 2}, false, false);
}
BENCHMARK(BM_ExecuteTemplate)->Unit(benchmark::kMillisecond);

// 255 wildcards against one word of 1 MiB: plain backtracking would not
// finish; the failure memory keeps it linear.
void BM_WildcardManyStars(benchmark::State& state) {
  std::string term = "a";
  for (int i = 0; i < 255; ++i) term += "*a";
  term += "*b";
  TMemoryStream stream;
  std::string word(size_t{1} << 20, 'a');
  stream.WriteBuffer(word.data(), static_cast<int64_t>(word.size()));
  TSegment code;
  code.AddCode(Variant::FromByte(rcWord));
  code.AddCode(Variant(term));
  TVYNRefineExecuter executer;
  for (auto _ : state) benchmark::DoNotOptimize(executer.ExecuteCodeByStream(code, stream));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_WildcardManyStars)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
