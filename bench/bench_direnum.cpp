// Directory enumeration over one directory of 100,000 entries: every entry
// admitted (one status query each), and a mask that matches none (names
// only), against a bare readdir loop for scale.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/DirEnum.h"

namespace {

constexpr int kEntries = 100'000;

// The fixture directory, made once per run and removed at exit.
const std::string& BigDirectory() {
  // On the heap, so that it outlives the exit handler that removes it.
  static const std::string& path = *new std::string([] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vyn-bench-direnum-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    for (int i = 0; i < kEntries; ++i) {
      std::string name = pattern + "/entry" + std::to_string(i) + ".txt";
      int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) std::abort();
      close(fd);
    }
    std::atexit([] { std::filesystem::remove_all(BigDirectory()); });
    return pattern;
  }());
  return path;
}

void Enumerate(benchmark::State& state, const char* mask) {
  std::string path = BigDirectory() + "/" + mask;
  for (auto _ : state) {
    vyn::TSearchRec rec;
    int64_t count = 0;
    for (int answer = vyn::FindFirst(path, vyn::kAttrAnyFile, rec); answer == 0;
         answer = vyn::FindNext(rec)) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_FindEveryEntry(benchmark::State& state) { Enumerate(state, "*"); }
void BM_FindNoEntry(benchmark::State& state) { Enumerate(state, "*.none"); }

void BM_BareReaddir(benchmark::State& state) {
  for (auto _ : state) {
    DIR* dir = opendir(BigDirectory().c_str());
    int64_t count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_FindEveryEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNoEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReaddir)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
