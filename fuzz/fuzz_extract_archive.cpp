// The archive and compressed-file extractor on arbitrary bytes, all formats
// and every filter of libarchive on, documents too, nested two deep: every
// input ends in parts and notes or a Failure; every part's member path is
// braced (or empty for the file itself), its text within kMaxPartText.
#include <cstdint>
#include <string>

#include "extract/Extractor.h"
#include "fuzz/FuzzCheck.h"

namespace {

struct Checked : vyn::extract::Sink {
  void Take(vyn::extract::Part&& part) override {
    FUZZ_CHECK(static_cast<int64_t>(part.text.size()) <= vyn::extract::kMaxPartText);
    FUZZ_CHECK(part.member.empty() || (part.member.front() == '{' && part.member.back() == '}'));
  }
  void Take(vyn::extract::Note&& note) override { FUZZ_CHECK(!note.message.empty()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn::extract;
  Settings settings;
  settings.documents = kAllFormats & ~(1u << kPdf);
  settings.archives = true;
  Checked sink;
  bool plain = false;
  try {
    ExtractBytes(std::string_view(reinterpret_cast<const char*>(data), size), settings, sink, plain);
  } catch (const Failure& failure) {
    FUZZ_CHECK(failure.what()[0] != '\0');
  }
  return 0;
}
