// Directory enumeration over one directory of 100,000 entries: every entry
// admitted (one status query each), and a mask that matches none (names
// only); the walk's way, all names read by descriptor and an entry
// examined only when asked (none, every one); a bare readdir loop for
// scale.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "io/DirLister.h"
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

// All names by descriptor, then examined every stride-th entry (0: none).
void ReadNames(benchmark::State& state, size_t stride) {
  for (auto _ : state) {
    int fd = open(BigDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<vyn::io::DirName> names;
    vyn::io::ListDirectory(fd, names);
    int64_t examined = 0;
    for (size_t i = 0; stride != 0 && i < names.size(); i += stride) {
      vyn::TFileEntry entry;
      examined += vyn::ExamineEntry(fd, names[i].Name, names[i].Type, entry) ? 1 : 0;
    }
    close(fd);
    benchmark::DoNotOptimize(examined);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ReadNamesOnly(benchmark::State& state) { ReadNames(state, 0); }
void BM_ReadNamesExamineAll(benchmark::State& state) { ReadNames(state, 1); }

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
BENCHMARK(BM_ReadNamesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNamesExamineAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReaddir)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
