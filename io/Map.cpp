// Guarded mappings: a table of live mappings that the SIGBUS handler reads
// without locks.
#include "io/Map.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <span>

namespace vyn::io {
namespace {

// The live mappings, read by the SIGBUS handler without locks: end is
// stored before begin, and begin cleared first, so the handler never sees a
// slot half made.
struct MapSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  // Set by the handler when it put zeros in place of a lost page.
  std::atomic<bool> lost{false};
};
MapSlot gMapSlots[kMaxGuardedMaps];
std::mutex gMapSlotsLock;  // for taking and giving back slots
std::once_flag gBusHandlerOnce;
struct sigaction gPreviousBusAction {};
uintptr_t gPageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only faults the kernel raised (si_code above 0) carry an address.
  for (MapSlot& slot : info->si_code > 0 ? gMapSlots : std::span<MapSlot>()) {
    const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
    // A page the file lost: put a page of zeros in its place and let the
    // faulting read run again.
    void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
    if (::mmap(page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      slot.lost.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not one of ours: do what would have happened without us.
  const struct sigaction& previous = gPreviousBusAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  } else {
    // Pending until the handler returns, then the default action ends the process.
    ::signal(SIGBUS, SIG_DFL);
    ::raise(signal);
  }
}

void InstallBusHandler() {
  gPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &gPreviousBusAction);
}

}  // namespace

const uint8_t* MapFile(int fd, int64_t size) {
  if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) return nullptr;
  std::call_once(gBusHandlerOnce, InstallBusHandler);
  std::lock_guard<std::mutex> hold(gMapSlotsLock);
  MapSlot* vacant = nullptr;
  for (MapSlot& slot : gMapSlots) {
    if (slot.begin.load(std::memory_order_relaxed) == 0) {
      vacant = &slot;
      break;
    }
  }
  if (vacant == nullptr) return nullptr;
  void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<uintptr_t>(map);
  vacant->lost.store(false, std::memory_order_relaxed);
  vacant->end.store(begin + static_cast<uintptr_t>(size), std::memory_order_release);
  vacant->begin.store(begin, std::memory_order_release);
  return static_cast<const uint8_t*>(map);
}

bool MappedPagesLost(const uint8_t* data) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  for (const MapSlot& slot : gMapSlots) {
    if (begin != 0 && slot.begin.load(std::memory_order_acquire) == begin) {
      return slot.lost.load(std::memory_order_acquire);
    }
  }
  return false;
}

void UnmapFile(const uint8_t* data, int64_t size) {
  if (data == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(gMapSlotsLock);
    for (MapSlot& slot : gMapSlots) {
      if (slot.begin.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(data)) {
        slot.begin.store(0, std::memory_order_release);
        slot.end.store(0, std::memory_order_release);
        break;
      }
    }
  }
  ::munmap(const_cast<uint8_t*>(data), static_cast<size_t>(size));
}

}  // namespace vyn::io
