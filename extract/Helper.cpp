// The extractor helper's loop: limits, requests, answers.
#include "extract/Helper.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "extract/Extractor.h"
#include "extract/PdfModule.h"
#include "extract/Protocol.h"

namespace vyn::extract {
namespace {

// Sanitizers reserve far more address space than a document may take.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

// Parts as frames, as they come.
class SocketSink : public Sink {
 public:
  SocketSink(int socket, PartHook hook) : socket_(socket), hook_(hook) {}
  // A part's frames go out in one write, gathered, up to kGathered bytes
  // of text; a longer text goes slice by slice.
  void Take(Part&& part) override {
    if (hook_ != nullptr) hook_(part);
    Payload header;
    header.PutText(part.member);
    header.PutText(part.format);
    header.PutNumber(static_cast<uint64_t>(part.size));
    out_.clear();
    AppendFrame(out_, Frame::kPart, header.Bytes());
    for (size_t at = 0; at < part.text.size(); at += kTextSlice) {
      AppendFrame(out_, Frame::kText, std::string_view(part.text).substr(at, kTextSlice));
      if (out_.size() >= kGathered) Flush();
    }
    for (size_t at = 0; at < part.pages.size(); at += kTextSlice / 8) {
      Payload pages;
      for (size_t i = at; i < part.pages.size() && i < at + kTextSlice / 8; ++i) {
        pages.PutNumber(static_cast<uint64_t>(part.pages[i]));
      }
      AppendFrame(out_, Frame::kPages, pages.Bytes());
    }
    AppendFrame(out_, Frame::kPartEnd, {});
    Flush();
  }
  void Take(Note&& note) override {
    Payload payload;
    payload.PutNumber(note.encrypted ? 1 : 0);
    payload.PutText(note.member);
    payload.PutText(note.message);
    Send(Frame::kNote, payload.Bytes());
  }

 private:
  void Send(Frame type, std::string_view bytes) {
    // The search went: so does the helper.
    if (!WriteFrame(socket_, type, bytes)) _exit(0);
  }
  void Flush() {
    if (!WriteAll(socket_, out_)) _exit(0);
    out_.clear();
  }
  static constexpr size_t kGathered = size_t{1} << 20;
  int socket_;
  PartHook hook_;
  std::string out_;
};

// Each document gets kDocumentCpuSeconds of processor time from where the
// helper stands; past it the system ends the helper.
void LimitProcessorTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  rlimit limit{};
  ::getrlimit(RLIMIT_CPU, &limit);
  const rlim_t soft = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1 + kDocumentCpuSeconds);
  if (limit.rlim_max == RLIM_INFINITY || soft <= limit.rlim_max) {
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_CPU, &limit);
  }
}

void Fail(int socket, const std::string& message, bool encrypted) {
  Payload payload;
  payload.PutNumber(encrypted ? 1 : 0);
  payload.PutText(message);
  if (!WriteFrame(socket, Frame::kFailed, payload.Bytes())) _exit(0);
}

}  // namespace

std::string ProgramDir() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool LoadPdfModule(const std::string& dir, std::string& error) {
  const std::string path = dir + "/" + kPdfModuleFileName;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = ::dlerror();
    return false;
  }
  using Entry = PdfExtractor (*)(int);
  auto entry = reinterpret_cast<Entry>(::dlsym(module, "vyn_pdf_module_entry"));
  PdfExtractor extractor = entry != nullptr ? entry(kPdfModuleAbi) : nullptr;
  if (extractor == nullptr) {
    error = path + " belongs to another version of vynsearch";
    return false;
  }
  SetPdfExtractor(extractor);
  return true;
}

int Serve(int socket, const std::string& moduleDir, PartHook hook) {
  // Ctrl-C is the search's to answer; a helper it leaves ends at its socket.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // The PDF module before the memory limit: loading it maps its libraries.
  std::string moduleError;
  LoadPdfModule(moduleDir, moduleError);
  if (kLimitAddressSpace) {
    const rlimit memory{static_cast<rlim_t>(kDocumentMemory), static_cast<rlim_t>(kDocumentMemory)};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  for (;;) {
    Frame type{};
    std::string payload;
    int document = -1;
    const int got = ReadFrame(socket, type, payload, &document);
    if (got <= 0) return got == 0 ? 0 : 1;
    Settings settings;
    if (type != Frame::kRequest || document < 0 || !ReadRequest(payload, settings)) {
      if (document >= 0) ::close(document);
      Fail(socket, "the extractor received a request it cannot read", false);
      continue;
    }
    LimitProcessorTime();
    SocketSink sink(socket, hook);
    try {
      bool plain = false;
      ExtractFile(document, settings, sink, plain);
      if (!WriteFrame(socket, plain ? Frame::kPlain : Frame::kDone, {})) return 0;
    } catch (const Failure& failure) {
      Fail(socket, failure.what(), failure.Encrypted());
    } catch (const std::bad_alloc&) {
      Fail(socket, "needs more than " + std::to_string(kDocumentMemory >> 20) + " MiB of memory", false);
    } catch (const std::exception& failure) {
      Fail(socket, failure.what(), false);
    }
    ::close(document);
  }
}

}  // namespace vyn::extract
