// Term search throughput: the stream search and the executer over a 64 MiB
// text, each beside glibc memmem scanning the same buffer for the same
// rare word; the same templates in UTF-8 mode, a non-ASCII term over a
// UTF-8 text of several scripts, and a long OR chain over many hits.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/VYNBaseRefine.h"
#include "engine/VYNStrSupp.h"
#include "platform/Streams.h"

namespace {

using namespace vyn;

constexpr size_t kTextBytes = size_t{64} << 20;

// Random words of lower-case letters (one in twenty capitalised) between
// blanks and some punctuation, with two rare words planted every 8 MiB:
// quixotic, and kiosks, whose k and s have non-ASCII case partners.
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
      if ((out.size() + (size_t{4} << 20)) % (size_t{8} << 20) < 12) out += "kiosks ";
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

// Words of lower-case letters from French, Greek and Russian (one in twenty
// capitalised), in UTF-8, with σοφία planted every 8 MiB.
const std::string& Utf8Text() {
  static const std::string text = [] {
    static const char* const kAlphabets[][8] = {
        {"a", "e", "\xC3\xA9", "r", "\xC3\xA8", "n", "t", "\xC3\xA7"},
        {"\xCE\xB1", "\xCE\xB5", "\xCE\xBA", "\xCE\xBB", "\xCE\xBF", "\xCF\x80", "\xCF\x84", "\xCE\xBD"},
        {"\xD0\xB0", "\xD0\xB5", "\xD0\xBA", "\xD0\xBB", "\xD0\xBE", "\xD0\xBF", "\xD1\x82", "\xD0\xBD"},
    };
    static const char* const kCapitals[][8] = {
        {"A", "E", "\xC3\x89", "R", "\xC3\x88", "N", "T", "\xC3\x87"},
        {"\xCE\x91", "\xCE\x95", "\xCE\x9A", "\xCE\x9B", "\xCE\x9F", "\xCE\xA0", "\xCE\xA4", "\xCE\x9D"},
        {"\xD0\x90", "\xD0\x95", "\xD0\x9A", "\xD0\x9B", "\xD0\x9E", "\xD0\x9F", "\xD0\xA2", "\xD0\x9D"},
    };
    std::mt19937 random(2025);
    std::uniform_int_distribution<int> script(0, 2), letter(0, 7), length(1, 8), dice(0, 99);
    std::string out;
    out.reserve(kTextBytes + 64);
    while (out.size() < kTextBytes) {
      if (out.size() % (size_t{8} << 20) < 16) out += "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1 ";
      const int alphabet = script(random);
      const int n = length(random);
      const bool capital = dice(random) < 5;
      for (int i = 0; i < n; ++i) out += (i == 0 && capital ? kCapitals : kAlphabets)[alphabet][letter(random)];
      const int separator = dice(random);
      out += separator < 85 ? " " : separator < 95 ? ", " : ".\n";
    }
    out.resize(kTextBytes);
    return out;
  }();
  return text;
}

TMemoryStream& StreamOf(const std::string& text) {
  static std::vector<std::pair<const std::string*, std::unique_ptr<TMemoryStream>>> streams;
  for (auto& [of, stream] : streams) {
    if (of == &text) return *stream;
  }
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  streams.emplace_back(&text, std::move(stream));
  return *streams.back().second;
}

TMemoryStream& TextStream() { return StreamOf(Text()); }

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
             bool wholeWords, TVYNQTextEncoding encoding = teCodePage, const std::string& text = Text()) {
  TSegment code;
  for (const Variant& cell : cells) {
    code.AddCode(cell.IsString() ? cell : Variant::FromByte(static_cast<uint8_t>(cell.AsInteger())));
  }
  TVYNRefineExecuter executer;
  executer.MatchCase = matchCase;
  executer.WholeWordsOnly = wholeWords;
  executer.TextEncoding = encoding;
  TMemoryStream& stream = StreamOf(text);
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

// The rows above in UTF-8 mode, on the same ASCII text.
void BM_ExecutePlainUtf8(benchmark::State& state) { Execute(state, {0, "quixotic"}, true, false, teUTF8); }
BENCHMARK(BM_ExecutePlainUtf8)->Unit(benchmark::kMillisecond);

void BM_ExecutePlainNoCaseUtf8(benchmark::State& state) {
  Execute(state, {0, "QUIXOTIC"}, false, false, teUTF8);
}
BENCHMARK(BM_ExecutePlainNoCaseUtf8)->Unit(benchmark::kMillisecond);

void BM_ExecuteWholeWordsUtf8(benchmark::State& state) {
  Execute(state, {0, "QUIXOTIC"}, false, true, teUTF8);
}
BENCHMARK(BM_ExecuteWholeWordsUtf8)->Unit(benchmark::kMillisecond);

void BM_ExecuteWildcardPrefixUtf8(benchmark::State& state) {
  Execute(state, {0, "QUIX*"}, false, true, teUTF8);
}
BENCHMARK(BM_ExecuteWildcardPrefixUtf8)->Unit(benchmark::kMillisecond);

void BM_ExecuteWildcardSuffixUtf8(benchmark::State& state) {
  Execute(state, {0, "*XOTIC"}, false, false, teUTF8);
}
BENCHMARK(BM_ExecuteWildcardSuffixUtf8)->Unit(benchmark::kMillisecond);

void BM_ExecuteTemplateUtf8(benchmark::State& state) {
  Execute(state, {0, "QUIXOTIC", 0, "ZYMURGY", 1, 0, "JUXTAPOSE", 2}, false, false, teUTF8);
}
BENCHMARK(BM_ExecuteTemplateUtf8)->Unit(benchmark::kMillisecond);

// K and S ignoring case also match the Kelvin sign and ſ.
void BM_ExecuteKS(benchmark::State& state) { Execute(state, {0, "KIOSKS"}, false, false); }
BENCHMARK(BM_ExecuteKS)->Unit(benchmark::kMillisecond);

void BM_ExecuteKSUtf8(benchmark::State& state) { Execute(state, {0, "KIOSKS"}, false, false, teUTF8); }
BENCHMARK(BM_ExecuteKSUtf8)->Unit(benchmark::kMillisecond);

// A Greek term over the UTF-8 text of three scripts, beside memmem for its
// bytes.
void BM_MemmemUtf8Text(benchmark::State& state) {
  const std::string& text = Utf8Text();
  int64_t hits = 0;
  for (auto _ : state) benchmark::DoNotOptimize(hits = MemmemAll(text, "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"));
  Finish(state, hits);
}
BENCHMARK(BM_MemmemUtf8Text)->Unit(benchmark::kMillisecond);

void BM_ExecuteNonAsciiUtf8(benchmark::State& state) {
  Execute(state, {0, "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"}, true, false, teUTF8, Utf8Text());
}
BENCHMARK(BM_ExecuteNonAsciiUtf8)->Unit(benchmark::kMillisecond);

void BM_ExecuteNonAsciiNoCaseUtf8(benchmark::State& state) {
  Execute(state, {0, "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"}, false, false, teUTF8, Utf8Text());
}
BENCHMARK(BM_ExecuteNonAsciiNoCaseUtf8)->Unit(benchmark::kMillisecond);

void BM_ExecuteNonAsciiWholeWordsUtf8(benchmark::State& state) {
  Execute(state, {0, "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"}, false, true, teUTF8, Utf8Text());
}
BENCHMARK(BM_ExecuteNonAsciiWholeWordsUtf8)->Unit(benchmark::kMillisecond);

// A left-leaning chain of 1,000 ORs of one term with 20,000 hits: every
// operator joins its operands' arrays, 20 million positions in the end.
void BM_OrChain1000(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "a ";
  TSegment code;
  for (int i = 0; i < 1000; ++i) {
    code.AddCode(Variant::FromByte(rcWord));
    code.AddCode(Variant("A"));
    if (i > 0) code.AddCode(Variant::FromByte(rcOr));
  }
  TVYNRefineExecuter executer;
  executer.MatchCase = false;
  for (auto _ : state) benchmark::DoNotOptimize(executer.ExecuteCode(code, text));
  state.counters["positions"] = static_cast<double>(executer.Stack.Cell(0).Array().size());
}
BENCHMARK(BM_OrChain1000)->Unit(benchmark::kMillisecond);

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
