// Formats by name, kinds by their first bytes.
#include "extract/Document.h"

#include <algorithm>

namespace vyn::extract {
namespace {

bool StartsWith(std::string_view head, std::string_view magic) { return head.substr(0, magic.size()) == magic; }

}  // namespace

bool ParseFormats(std::string_view text, Formats& formats, std::string& error) {
  formats = 0;
  if (text.empty() || text == "all") {
    formats = kAllFormats;
    return true;
  }
  for (bool more = true; more;) {
    const size_t comma = text.find(',');
    const std::string_view word = text.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) text.remove_prefix(comma + 1);
    if (word == "all") {
      formats = kAllFormats;
      continue;
    }
    const auto* found = std::find(std::begin(kFormatNames), std::end(kFormatNames), word);
    if (found == std::end(kFormatNames)) {
      std::string known;
      for (const char* name : kFormatNames) known += std::string(known.empty() ? "" : ", ") + name;
      error = word.empty() ? "an empty name in the list of document formats"
                           : "unknown document format '" + std::string(word) + "' (known: " + known + ")";
      return false;
    }
    formats |= 1u << (found - std::begin(kFormatNames));
  }
  return true;
}

std::string FormatList(Formats formats) {
  if (formats == kAllFormats) return "all";
  std::string list;
  for (int format = 0; format < kFormatCount; ++format) {
    if (!Has(formats, static_cast<Format>(format))) continue;
    if (!list.empty()) list += ',';
    list += kFormatNames[format];
  }
  return list;
}

Kind KindOf(std::string_view head) {
  if (StartsWith(head, "%PDF-")) return Kind::kPdf;
  if (StartsWith(head, "PK\x03\x04") || StartsWith(head, "PK\x05\x06")) return Kind::kZip;
  if (StartsWith(head, "\x1f\x8b") || StartsWith(head, "BZh") || StartsWith(head, "\xfd" "7zXZ\x00") ||
      StartsWith(head, "\x28\xb5\x2f\xfd") || StartsWith(head, "\x04\x22\x4d\x18")) {
    return Kind::kCompressed;
  }
  if (StartsWith(head, "7z\xbc\xaf\x27\x1c") || (head.size() >= 262 && head.substr(257, 5) == "ustar")) {
    return Kind::kArchive;
  }
  if (StartsWith(head, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1")) return Kind::kOle;
  // UTF-32 before UTF-16: FF FE 00 00 starts both.
  if (StartsWith(head, std::string_view("\xff\xfe\x00\x00", 4)) ||
      StartsWith(head, std::string_view("\x00\x00\xfe\xff", 4)) || StartsWith(head, "\xff\xfe") ||
      StartsWith(head, "\xfe\xff")) {
    return Kind::kUnicode;
  }
  return Kind::kPlain;
}

bool Extracts(Kind kind, const Settings& settings) {
  constexpr Formats kZipFormats = 1u << kDocx | 1u << kXlsx | 1u << kPptx | 1u << kOdt | 1u << kOds |
                                  1u << kOdp | 1u << kEpub;
  switch (kind) {
    case Kind::kPlain: return false;
    case Kind::kPdf: return Has(settings.documents, kPdf);
    // A zip is read for the documents it may be, or as an archive.
    case Kind::kZip: return settings.archives || (settings.documents & kZipFormats) != 0;
    case Kind::kCompressed:
    case Kind::kArchive: return settings.archives;
    // Encrypted Office documents are OLE files; old binary ones stay bytes.
    case Kind::kOle: return (settings.documents & (1u << kDocx | 1u << kXlsx | 1u << kPptx)) != 0;
    case Kind::kUnicode: return Has(settings.documents, kUtf16);
  }
  return false;
}

int64_t PageAt(const PageStarts& pages, int64_t offset) {
  if (pages.empty()) return 0;
  return std::upper_bound(pages.begin(), pages.end(), offset) - pages.begin();
}

}  // namespace vyn::extract
