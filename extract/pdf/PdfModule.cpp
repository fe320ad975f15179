// The PDF module: the text of every page of a PDF, in reading order, through
// Debian's poppler. Poppler is GPL-2.0-or-later, so this file is built as a
// module of its own (vynsearch-pdf.so) that only the extractor helper loads
// at run time; nothing else of vynsearch links poppler.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <string>

#include "extract/Extractor.h"
#include "extract/PdfModule.h"

namespace {

// Poppler's complaints about a damaged file go nowhere: the failure, if
// any, is the answer.
void Quiet(const std::string&, void*) {}

// Poppler keeps what it parsed of a document until the document goes: a
// long one is opened again every kPagesPerLoad pages, so that its memory
// stays that of so many pages.
constexpr int kPagesPerLoad = 256;

std::unique_ptr<poppler::document> Load(const char* path, std::string_view bytes) {
  return std::unique_ptr<poppler::document>(
      path != nullptr ? poppler::document::load_from_file(path)
                      : poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
}

std::string PageTexts(const char* path, std::string_view bytes, std::string& text, vyn::extract::PageStarts& pages,
                      bool& encrypted) {
  poppler::set_debug_error_function(Quiet, nullptr);
  std::unique_ptr<poppler::document> document = Load(path, bytes);
  if (!document) return "not a readable PDF (damaged or truncated)";
  if (document->is_locked()) {
    encrypted = true;
    return {};
  }
  const int count = document->pages();
  for (int number = 0; number < count && number < vyn::extract::kMaxPages; ++number) {
    if (number > 0 && number % kPagesPerLoad == 0) {
      document.reset();
      document = Load(path, bytes);
      if (!document) return "not a readable PDF (damaged or truncated)";
    }
    pages.push_back(static_cast<int64_t>(text.size()));
    std::unique_ptr<poppler::page> page(document->create_page(number));
    if (!page) continue;
    // Reading order, as pdftotext gives it: columns one after the other,
    // where the order of the content stream may be any.
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (static_cast<int64_t>(text.size() + utf8.size()) + 1 > vyn::extract::kMaxPartText) {
      return "its text is larger than " + std::to_string(vyn::extract::kMaxPartText >> 20) + " MiB";
    }
    // Poppler ends a page with a form feed: the page's end is a line's end.
    size_t length = utf8.size();
    while (length > 0 && (utf8[length - 1] == '\f' || utf8[length - 1] == '\n')) --length;
    text.append(utf8.data(), length);
    if (length > 0) text += '\n';
  }
  return {};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vyn::extract::PdfExtractor vyn_pdf_module_entry(int abiVersion) {
  return abiVersion == vyn::extract::kPdfModuleAbi ? PageTexts : nullptr;
}
