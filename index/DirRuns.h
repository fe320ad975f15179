// A list of directories compared on several threads, each thread taking a
// run of neighbours at a time: how the quick check and the stamp pass
// share the work of listing a tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vyn::index {

// The threads take the directories in runs of this many: neighbours in
// the order changed together and mostly share their holders, so that each
// opens from a descriptor its thread holds. Python's standard library's
// 8,252 directories take some 10,400 opens so, 15,300 one at a time.
inline constexpr size_t kDirRun = 16;
inline constexpr int kMaxDirThreads = 32;

// Runs work on the calling thread and on helpers, as many in all as wanted
// (0: one a processor), but no more than count directories make runs of
// kDirRun, nor kMaxDirThreads; where no more threads are to be had, those
// there are do the work. Each work takes runs until none is left.
template <typename Work>
void OnDirThreads(int wanted, size_t count, const Work& work) {
  int threads = wanted > 0 ? wanted : static_cast<int>(std::thread::hardware_concurrency());
  const size_t runs = (count + kDirRun - 1) / kDirRun;
  threads = std::clamp(threads, 1, static_cast<int>(std::clamp<size_t>(runs, 1, kMaxDirThreads)));
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // no more threads to be had: those there are do the work
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace vyn::index
