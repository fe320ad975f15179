// The PDF extractor on arbitrary bytes, as a search runs it: in the helper
// process, through the pool. Whatever poppler does with the input (reads
// it, refuses it, crashes or hangs on it), the search's side ends the
// document with its text or a one-line failure, and goes on with the next.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "extract/Client.h"
#include "fuzz/FuzzCheck.h"
#include "io/Descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn::extract;
  static const Settings settings = [] {
    Settings pdf;
    pdf.documents = 1u << kPdf;
    pdf.helper = VYN_FUZZ_HELPER;
    pdf.wallMilliseconds = 5000;
    return pdf;
  }();
  // As a file: "%PDF-" first, so that it is taken for one.
  vyn::io::Fd file(memfd_create("fuzz.pdf", MFD_CLOEXEC));
  FUZZ_CHECK(file.Valid());
  const std::string bytes = "%PDF-" + std::string(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(::write(file.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  Reader reader(settings);
  DocumentFailure failure;
  if (!reader.Begin(file.Get(), Kind::kPdf, failure)) {
    FUZZ_CHECK(!failure.message.empty());
    return 0;
  }
  Item item;
  int parts = 0;
  while (reader.Next(item, failure) != Item::Type::kEnd) {
    FUZZ_CHECK(item.type == Item::Type::kPart && item.part.format == "pdf");
    ++parts;
  }
  FUZZ_CHECK(parts == 1 || !failure.message.empty());
  return 0;
}
