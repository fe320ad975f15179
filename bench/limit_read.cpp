// The machine's limits that the side-by-side scripts print our ratios to:
// one pass of read(2) and memchr over a cached file, and a loop of threads
// that only open, read and close every file of a list, through plain system
// calls or through io_uring with direct descriptors. Nothing here searches.
//
//   limit_read memchr FILE
//   limit_read files LIST THREADS [plain|private|uring]
//
// LIST holds one path a line. Each prints what it did on standard output,
// so that a caller can check it read what it was meant to.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef VYN_HAVE_LIBURING
#include <liburing.h>
#endif

namespace {

// The read size of both passes: the content check's whole-file buffer.
constexpr size_t kBlock = size_t{128} << 10;
// Files one ring keeps in flight, each in its own direct descriptor slot.
constexpr unsigned kInFlight = 16;
// Marks the completion of an open, which only a failed one posts.
constexpr uint64_t kOpenTag = uint64_t{1} << 32;

struct alignas(64) Block {
  char bytes[kBlock];
};

int Fail(const char* what) {
  std::fprintf(stderr, "limit_read: %s: %s\n", what, std::strerror(errno));
  return 2;
}

// Reads the file once through one buffer, looking for a byte no text holds.
int MemchrPass(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(path);
  auto block = std::make_unique<Block>();
  int64_t total = 0, found = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block->bytes, kBlock);
    if (got < 0) return Fail(path);
    if (got == 0) break;
    total += got;
    if (std::memchr(block->bytes, 1, static_cast<size_t>(got)) != nullptr) ++found;
  }
  ::close(fd);
  std::printf("%lld bytes, %lld blocks with a 0x01 byte\n", static_cast<long long>(total),
              static_cast<long long>(found));
  return 0;
}

// The shared list and the counts every thread adds to.
struct Work {
  std::vector<std::string> paths;
  std::atomic<size_t> next{0};
  std::atomic<int64_t> bytes{0};
  std::atomic<int64_t> failed{0};
};

void PlainReader(Work& work) {
  auto block = std::make_unique<Block>();
  int64_t bytes = 0, failed = 0;
  for (size_t i; (i = work.next.fetch_add(1, std::memory_order_relaxed)) < work.paths.size();) {
    const int fd = ::open(work.paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      ++failed;
      continue;
    }
    for (ssize_t got; (got = ::read(fd, block->bytes, kBlock)) > 0;) bytes += got;
    ::close(fd);
  }
  work.bytes += bytes;
  work.failed += failed;
}

// The plain loop on a descriptor table of the thread's own, where the
// system gives it one: the others' opens and closes take no lock it takes.
void PrivateReader(Work& work) {
  if (::unshare(CLONE_FILES) != 0) work.failed += 1;
  PlainReader(work);
}

#ifdef VYN_HAVE_LIBURING
// Each slot opens its next file into its own direct descriptor, which
// replaces the one before, and reads it: no descriptor of the process's
// table is taken or given back.
void UringReader(Work& work) {
  io_uring ring{};
  if (io_uring_queue_init(2 * kInFlight, &ring, 0) != 0 || io_uring_register_files_sparse(&ring, kInFlight) != 0) {
    work.failed += 1;
    return;
  }
  std::vector<Block> blocks(kInFlight);
  std::vector<int64_t> offsets(kInFlight, 0);
  int64_t bytes = 0, failed = 0;
  unsigned busy = 0;
  auto read = [&](unsigned slot) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    io_uring_prep_read(sqe, static_cast<int>(slot), blocks[slot].bytes, kBlock, static_cast<uint64_t>(offsets[slot]));
    sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(sqe, slot);
  };
  auto start = [&](unsigned slot) {
    const size_t i = work.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= work.paths.size()) return false;
    offsets[slot] = 0;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    io_uring_prep_openat_direct(sqe, AT_FDCWD, work.paths[i].c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, slot);
    sqe->flags |= IOSQE_IO_LINK | IOSQE_CQE_SKIP_SUCCESS;
    io_uring_sqe_set_data64(sqe, kOpenTag | slot);
    read(slot);
    ++busy;
    return true;
  };
  for (unsigned slot = 0; slot < kInFlight && start(slot); ++slot) {
  }
  while (busy > 0) {
    io_uring_submit_and_wait(&ring, 1);
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0, seen = 0;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      const uint64_t tag = io_uring_cqe_get_data64(cqe);
      const auto slot = static_cast<unsigned>(tag & ~kOpenTag);
      if ((tag & kOpenTag) != 0) {
        ++failed;  // its read ends as cancelled
        continue;
      }
      if (cqe->res > 0) {
        bytes += cqe->res;
        offsets[slot] += cqe->res;
        read(slot);
        continue;
      }
      if (cqe->res < 0 && cqe->res != -ECANCELED) ++failed;
      --busy;
      start(slot);
    }
    io_uring_cq_advance(&ring, seen);
  }
  io_uring_queue_exit(&ring);
  work.bytes += bytes;
  work.failed += failed;
}
#endif

int FilesPass(const char* list, int threads, const std::string& how) {
  Work work;
  std::ifstream in(list);
  if (!in) return Fail(list);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) work.paths.push_back(line);
  }
  void (*reader)(Work&) = PlainReader;
  if (how == "private") reader = PrivateReader;
  if (how == "uring") {
#ifdef VYN_HAVE_LIBURING
    reader = UringReader;
#else
    std::fprintf(stderr, "limit_read: built without liburing\n");
    return 2;
#endif
  }
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(reader, std::ref(work));
  reader(work);
  for (std::thread& thread : pool) thread.join();
  std::printf("%zu files, %lld bytes, %lld failed\n", work.paths.size(), static_cast<long long>(work.bytes.load()),
              static_cast<long long>(work.failed.load()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "memchr") == 0) return MemchrPass(argv[2]);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "files") == 0) {
    return FilesPass(argv[2], std::max(1, std::atoi(argv[3])), argc == 5 ? argv[4] : "plain");
  }
  std::fprintf(stderr, "usage: limit_read memchr FILE | limit_read files LIST THREADS [plain|private|uring]\n");
  return 2;
}
