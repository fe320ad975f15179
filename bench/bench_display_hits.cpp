// The hits a view shows (grep's lines, the window's marks and hit counts)
// over 80 MB of 16 million short lines with a hit on each, beside the
// refine component's per-term details over the same bytes. Each reports
// the process's peak resident memory once it has run (peak_MiB; the
// figure only grows, so the smaller one runs first).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "components/VYNRefineUnit.h"
#include "platform/Streams.h"
#include "print/DisplayHits.h"

namespace {

constexpr const char* kTemplate = "memo OR NOT beta";
constexpr int64_t kLines = 16 << 20;

// The subject, written a block at a time so that it is the one copy held.
vyn::TMemoryStream& Subject() {
  static vyn::TMemoryStream stream = [] {
    vyn::TMemoryStream made;
    std::string block;
    for (int i = 0; i < 1 << 16; ++i) block += "memo\n";
    for (int64_t lines = 0; lines < kLines; lines += 1 << 16) {
      made.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    }
    return made;
  }();
  return stream;
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_DisplayHits(benchmark::State& state) {
  vyn::TMemoryStream& subject = Subject();
  vyn::TVYNRefine refine;
  refine.SetTextEncoding(vyn::teUTF8);
  if (!refine.ParseTemplate(kTemplate)) state.SkipWithError("the template does not compile");
  const vyn::print::HitTerms terms(refine);
  int64_t spans = 0;
  for (auto _ : state) {
    vyn::scan::Pump pump([] {});
    vyn::print::DisplayHits hits(subject, terms, pump);
    spans = 0;
    for (vyn::scan::HitSpan span; hits.NextSpan(span);) ++spans;
  }
  if (spans != kLines) state.SkipWithError("a hit a line was expected");
  state.SetBytesProcessed(state.iterations() * subject.Size());
  state.counters["peak_MiB"] = PeakMiB();
}

void BM_RefineDetails(benchmark::State& state) {
  vyn::TMemoryStream& subject = Subject();
  vyn::TVYNRefine refine;
  refine.SetTextEncoding(vyn::teUTF8);
  refine.SetTemplate(kTemplate);
  for (auto _ : state) {
    vyn::TVYNRefineDetail details;
    benchmark::DoNotOptimize(refine.SearchTemplateInStream(subject, details));
  }
  state.SetBytesProcessed(state.iterations() * subject.Size());
  state.counters["peak_MiB"] = PeakMiB();
}

}  // namespace

BENCHMARK(BM_DisplayHits)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineDetails)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
