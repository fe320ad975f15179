// The office and e-book extractors on arbitrary XML: the first byte picks
// the format and the part the rest of the input stands for (a Word body, a
// sheet with its shared strings, a slide, an OpenDocument body or header,
// an e-book's package and chapter). Every input ends in text within
// kMaxPartText or in a Failure, never in more memory than the caps allow.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "extract/Extractor.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyn::extract;
  if (size == 0) return 0;
  const std::string xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::pair<std::string, std::string>> members;
  switch (data[0] % 7) {
    case 0: members = {{"word/document.xml", xml}}; break;
    case 1: members = {{"xl/workbook.xml", ""}, {"xl/sharedStrings.xml", xml}, {"xl/worksheets/sheet1.xml", xml}}; break;
    case 2: members = {{"ppt/presentation.xml", ""}, {"ppt/slides/slide1.xml", xml}}; break;
    case 3: members = {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", xml}}; break;
    case 4: members = {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"styles.xml", xml}}; break;
    case 5:
      members = {{"mimetype", "application/epub+zip"},
                 {"META-INF/container.xml", "<container><rootfiles><rootfile full-path=\"a/b.opf\"/></rootfiles></container>"},
                 {"a/b.opf", xml},
                 {"a/c.xhtml", xml}};
      break;
    default: members = {{"mimetype", "application/epub+zip"}, {"x.xhtml", xml}}; break;
  }
  Part part;
  try {
    FUZZ_CHECK(OfficeText(members, kAllFormats, part));
    FUZZ_CHECK(static_cast<int64_t>(part.text.size()) <= kMaxPartText);
    FUZZ_CHECK(!part.format.empty());
  } catch (const Failure& failure) {
    FUZZ_CHECK(failure.what()[0] != '\0');
  }
  return 0;
}
