// Office Open XML (.docx, .xlsx, .pptx), OpenDocument (.odt, .ods, .odp) and
// EPUB as text: which members of the zip hold the text, in reading order,
// and the rules that turn each member's XML into lines: a paragraph, a
// table row, a slide's text box ends a line; a table cell ends with a tab.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extract/Extractor.h"
#include "extract/Xml.h"

namespace vyn::extract {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const std::string* Find(const Members& members, std::string_view name) {
  for (const auto& [member, bytes] : members) {
    if (member == name) return &bytes;
  }
  return nullptr;
}

// The members under prefix that end in suffix, by the number in their names
// ("slide2.xml" before "slide10.xml").
std::vector<const std::pair<std::string, std::string>*> Numbered(const Members& members, std::string_view prefix,
                                                                 std::string_view suffix) {
  std::vector<const std::pair<std::string, std::string>*> found;
  for (const auto& member : members) {
    if (StartsWith(member.first, prefix) && EndsWith(member.first, suffix) &&
        member.first.find('/', prefix.size()) == std::string::npos) {
      found.push_back(&member);
    }
  }
  auto number = [prefix](const std::string& name) {
    return std::strtoll(name.c_str() + prefix.size() + std::strcspn(name.c_str() + prefix.size(), "0123456789"),
                        nullptr, 10);
  };
  std::stable_sort(found.begin(), found.end(), [&](const auto* a, const auto* b) {
    const long long left = number(a->first);
    const long long right = number(b->first);
    return left != right ? left < right : a->first < b->first;
  });
  return found;
}

// The text a part builds, within kMaxPartText. A paragraph's end is held
// back until more text comes, so that the last paragraph of a table cell
// ends with the cell's tab alone.
class TextOut {
 public:
  explicit TextOut(std::string& text) : text_(text) {}
  void Add(std::string_view bytes) {
    if (paragraphEnded_) {
      paragraphEnded_ = false;
      Add("\n");
    }
    if (static_cast<int64_t>(text_.size() + bytes.size()) > kMaxPartText) {
      throw Failure("its text is larger than " + std::to_string(kMaxPartText >> 20) + " MiB");
    }
    text_.append(bytes);
  }
  void EndParagraph() { paragraphEnded_ = true; }
  void EndCell() {
    paragraphEnded_ = false;
    Add("\t");
  }
  void EndRow() {
    paragraphEnded_ = false;
    Add("\n");
  }
  // Ends a line, unless the text is empty or ends one already.
  void Line() {
    paragraphEnded_ = false;
    if (!text_.empty() && text_.back() != '\n') Add("\n");
  }

 private:
  std::string& text_;
  bool paragraphEnded_ = false;
};

// ---------------------------------------------------------------- Office Open XML

// word/*.xml: runs of w:t, tabs, breaks; a paragraph ends a line, a cell a tab.
class WordText : public XmlHandler {
 public:
  explicit WordText(TextOut& out) : out_(out) {}
  void Start(std::string_view name, const char**) override {
    if (name == "w:t") inText_ = true;
    else if (name == "w:tab") out_.Add("\t");
    else if (name == "w:br" || name == "w:cr") out_.Add("\n");
    else if (name == "w:noBreakHyphen") out_.Add("-");
  }
  void End(std::string_view name) override {
    if (name == "w:t") inText_ = false;
    else if (name == "w:p") out_.EndParagraph();
    else if (name == "w:tc") out_.EndCell();
    else if (name == "w:tr") out_.EndRow();
  }
  void Text(std::string_view text) override {
    if (inText_) out_.Add(text);
  }

 private:
  TextOut& out_;
  bool inText_ = false;
};

// xl/sharedStrings.xml: each si's text, its runs joined.
class SharedStrings : public XmlHandler {
 public:
  std::vector<std::string> strings;
  void Start(std::string_view name, const char**) override {
    if (name == "si") strings.emplace_back();
    else if (name == "t") inText_ = true;
    else if (name == "rPh") inPhonetic_ = true;
  }
  void End(std::string_view name) override {
    if (name == "t") inText_ = false;
    else if (name == "rPh") inPhonetic_ = false;
  }
  void Text(std::string_view text) override {
    if (inText_ && !inPhonetic_ && !strings.empty()) {
      if (static_cast<int64_t>(strings.back().size() + text.size()) > kMaxPartText) {
        throw Failure("a shared string is larger than " + std::to_string(kMaxPartText >> 20) + " MiB");
      }
      strings.back().append(text);
    }
  }

 private:
  bool inText_ = false;
  bool inPhonetic_ = false;
};

// xl/worksheets/sheet*.xml: a row a line, each cell's value then a tab;
// shared strings by their index.
class SheetText : public XmlHandler {
 public:
  SheetText(TextOut& out, const std::vector<std::string>& shared) : out_(out), shared_(shared) {}
  void Start(std::string_view name, const char** attributes) override {
    if (name == "c") {
      const char* type = Attribute(attributes, "t");
      cellType_ = type != nullptr ? type : "";
      value_.clear();
    } else if (name == "v" || (name == "t" && cellType_ == "inlineStr")) {
      inValue_ = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "v" || name == "t") {
      inValue_ = false;
    } else if (name == "c") {
      if (cellType_ == "s") {
        char* end = nullptr;
        const unsigned long long index = std::strtoull(value_.c_str(), &end, 10);
        if (end != value_.c_str() && index < shared_.size()) out_.Add(shared_[index]);
      } else {
        out_.Add(value_);
      }
      out_.Add("\t");
    } else if (name == "row") {
      out_.Add("\n");
    }
  }
  void Text(std::string_view text) override {
    if (!inValue_) return;
    if (static_cast<int64_t>(value_.size() + text.size()) > kMaxPartText) {
      throw Failure("a cell is larger than " + std::to_string(kMaxPartText >> 20) + " MiB");
    }
    value_.append(text);
  }

 private:
  TextOut& out_;
  const std::vector<std::string>& shared_;
  std::string cellType_;
  std::string value_;
  bool inValue_ = false;
};

// Text held in t elements (a:t of slides, t of comments): a paragraph a line.
class RunText : public XmlHandler {
 public:
  RunText(TextOut& out, std::string_view text, std::string_view paragraph, std::string_view lineBreak)
      : out_(out), text_(text), paragraph_(paragraph), break_(lineBreak) {}
  void Start(std::string_view name, const char**) override {
    if (name == text_) inText_ = true;
    else if (name == break_) out_.Add("\n");
  }
  void End(std::string_view name) override {
    if (name == text_) inText_ = false;
    else if (name == paragraph_) out_.Add("\n");
  }
  void Text(std::string_view text) override {
    if (inText_) out_.Add(text);
  }

 private:
  TextOut& out_;
  std::string_view text_, paragraph_, break_;
  bool inText_ = false;
};

void Word(const Members& members, TextOut& out) {
  auto read = [&out](const std::string& name, const std::string& bytes) {
    WordText handler(out);
    ParseXml(bytes, name, handler);
    out.Line();
  };
  if (const std::string* body = Find(members, "word/document.xml")) read("word/document.xml", *body);
  // Headers, footers, notes and comments after the body.
  for (const char* prefix : {"word/header", "word/footer"}) {
    for (const auto* member : Numbered(members, prefix, ".xml")) read(member->first, member->second);
  }
  for (const char* name : {"word/footnotes.xml", "word/endnotes.xml", "word/comments.xml"}) {
    if (const std::string* bytes = Find(members, name)) read(name, *bytes);
  }
}

void Sheets(const Members& members, TextOut& out) {
  SharedStrings shared;
  if (const std::string* bytes = Find(members, "xl/sharedStrings.xml")) {
    ParseXml(*bytes, "xl/sharedStrings.xml", shared);
  }
  for (const auto* sheet : Numbered(members, "xl/worksheets/sheet", ".xml")) {
    SheetText handler(out, shared.strings);
    ParseXml(sheet->second, sheet->first, handler);
    out.Line();
  }
  // Comments: xl/comments1.xml or xl/comments/comment1.xml.
  for (const char* prefix : {"xl/comments", "xl/comments/comment"}) {
    for (const auto* comments : Numbered(members, prefix, ".xml")) {
      RunText handler(out, "t", "comment", "");
      ParseXml(comments->second, comments->first, handler);
      out.Line();
    }
  }
}

void Slides(const Members& members, TextOut& out) {
  auto read = [&out](const std::string& name, const std::string& bytes) {
    RunText handler(out, "a:t", "a:p", "a:br");
    ParseXml(bytes, name, handler);
    out.Line();
  };
  // Each slide, then its notes.
  for (const auto* slide : Numbered(members, "ppt/slides/slide", ".xml")) {
    read(slide->first, slide->second);
    const std::string number = slide->first.substr(std::string_view("ppt/slides/slide").size());
    const std::string notes = "ppt/notesSlides/notesSlide" + number;
    if (const std::string* bytes = Find(members, notes)) read(notes, *bytes);
  }
}

// ---------------------------------------------------------------- OpenDocument

// content.xml and styles.xml: every text:p and text:h a line, spaces, tabs
// and breaks as their elements say, a cell a tab, a row a line. In
// styles.xml only headers and footers hold text.
class OpenDocumentText : public XmlHandler {
 public:
  OpenDocumentText(TextOut& out, bool headersOnly) : out_(out), headersOnly_(headersOnly) {}
  void Start(std::string_view name, const char** attributes) override {
    if (headersOnly_ && IsHeader(name)) ++inHeader_;
    if (!Shown()) return;
    if (name == "text:s") {
      const char* count = Attribute(attributes, "text:c");
      const long spaces = count != nullptr ? std::clamp(std::strtol(count, nullptr, 10), 1L, 1024L) : 1L;
      out_.Add(std::string(static_cast<size_t>(spaces), ' '));
    } else if (name == "text:tab") {
      out_.Add("\t");
    } else if (name == "text:line-break") {
      out_.Add("\n");
    }
  }
  void End(std::string_view name) override {
    if (Shown()) {
      if (name == "text:p" || name == "text:h") out_.EndParagraph();
      else if (name == "table:table-cell") out_.EndCell();
      else if (name == "table:table-row") out_.EndRow();
    }
    if (headersOnly_ && IsHeader(name)) --inHeader_;
  }
  void Text(std::string_view text) override {
    if (Shown()) out_.Add(text);
  }

 private:
  static bool IsHeader(std::string_view name) {
    return name == "style:header" || name == "style:footer" || name == "style:header-left" ||
           name == "style:footer-left";
  }
  bool Shown() const { return !headersOnly_ || inHeader_ > 0; }
  TextOut& out_;
  bool headersOnly_;
  int inHeader_ = 0;
};

void OpenDocument(const Members& members, TextOut& out) {
  if (const std::string* content = Find(members, "content.xml")) {
    OpenDocumentText handler(out, false);
    ParseXml(*content, "content.xml", handler);
    out.Line();
  }
  if (const std::string* styles = Find(members, "styles.xml")) {
    OpenDocumentText handler(out, true);
    ParseXml(*styles, "styles.xml", handler);
    out.Line();
  }
}

// ---------------------------------------------------------------- EPUB

// The rootfile that container.xml names.
class RootFile : public XmlHandler {
 public:
  std::string path;
  void Start(std::string_view name, const char** attributes) override {
    if (LocalName(name) == "rootfile" && path.empty()) {
      if (const char* value = Attribute(attributes, "full-path")) path = value;
    }
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}
};

// The package: its manifest's items and its spine's order.
class Package : public XmlHandler {
 public:
  std::map<std::string, std::string> items;  // id -> href
  std::vector<std::string> spine;            // ids
  void Start(std::string_view name, const char** attributes) override {
    const std::string_view local = LocalName(name);
    const char* id = Attribute(attributes, local == "item" ? "id" : "idref");
    if (local == "item") {
      const char* href = Attribute(attributes, "href");
      if (id != nullptr && href != nullptr) items[id] = href;
    } else if (local == "itemref" && id != nullptr) {
      spine.emplace_back(id);
    }
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}
};

// An href of the package, as a member name: relative to the package's
// folder, its %-escapes decoded.
std::string Resolve(const std::string& base, const std::string& href) {
  std::string decoded;
  for (size_t i = 0; i < href.size() && href[i] != '#'; ++i) {
    if (href[i] == '%' && i + 2 < href.size() && std::isxdigit(static_cast<unsigned char>(href[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(href[i + 2]))) {
      decoded += static_cast<char>(std::stoi(href.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += href[i];
    }
  }
  std::vector<std::string> parts;
  std::string path = base + decoded;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// The text of an XHTML content document: markup left out, the blocks as
// lines, character references decoded. Read as HTML, not as XML, since
// e-books use HTML's named entities that no DTD here defines.
void HtmlText(std::string_view html, TextOut& out) {
  static const std::map<std::string, std::string, std::less<>> kEntities = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xc2\xa0"},
      {"mdash", "\xe2\x80\x94"}, {"ndash", "\xe2\x80\x93"}, {"hellip", "\xe2\x80\xa6"},
      {"lsquo", "\xe2\x80\x98"}, {"rsquo", "\xe2\x80\x99"}, {"ldquo", "\xe2\x80\x9c"}, {"rdquo", "\xe2\x80\x9d"},
      {"copy", "\xc2\xa9"}, {"reg", "\xc2\xae"}, {"deg", "\xc2\xb0"}, {"euro", "\xe2\x82\xac"},
      {"szlig", "\xc3\x9f"}, {"agrave", "\xc3\xa0"}, {"aacute", "\xc3\xa1"}, {"acirc", "\xc3\xa2"},
      {"auml", "\xc3\xa4"}, {"ccedil", "\xc3\xa7"}, {"egrave", "\xc3\xa8"}, {"eacute", "\xc3\xa9"},
      {"ecirc", "\xc3\xaa"}, {"euml", "\xc3\xab"}, {"iacute", "\xc3\xad"}, {"iuml", "\xc3\xaf"},
      {"ntilde", "\xc3\xb1"}, {"oacute", "\xc3\xb3"}, {"ocirc", "\xc3\xb4"}, {"ouml", "\xc3\xb6"},
      {"uacute", "\xc3\xba"}, {"ugrave", "\xc3\xb9"}, {"uuml", "\xc3\xbc"}, {"Auml", "\xc3\x84"},
      {"Eacute", "\xc3\x89"}, {"Ouml", "\xc3\x96"}, {"Uuml", "\xc3\x9c"}};
  static const char* const kBlocks[] = {"p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                        "blockquote", "title", "section", "dt", "dd", "pre"};
  bool inBody = html.find("<body") == std::string_view::npos;
  std::string skipUntil;  // the end tag of a script or style
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      const size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool ending = !tag.empty() && tag[0] == '/';
      if (ending) tag.remove_prefix(1);
      const size_t nameEnd = tag.find_first_of(" \t\r\n/");
      std::string name(tag.substr(0, nameEnd));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!skipUntil.empty()) {
        if (ending && name == skipUntil) skipUntil.clear();
        continue;
      }
      if (name == "body" && !ending) inBody = true;
      if (!ending && (name == "script" || name == "style" || name == "head") && tag.back() != '/') {
        skipUntil = name;
        continue;
      }
      if (inBody && std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks) &&
          (ending || name == "br")) {
        out.Add("\n");
      } else if (inBody && ending && (name == "td" || name == "th")) {
        out.Add("\t");
      }
      continue;
    }
    const size_t next = std::min(html.find_first_of("<&", i), html.size());
    if (!skipUntil.empty() || !inBody) {
      i = next == i ? i + 1 : next;
      continue;
    }
    if (html[i] != '&') {
      out.Add(html.substr(i, next - i));
      i = next;
      continue;
    }
    const size_t semicolon = html.find(';', i);
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out.Add("&");
      ++i;
      continue;
    }
    const std::string_view entity = html.substr(i + 1, semicolon - i - 1);
    i = semicolon + 1;
    if (!entity.empty() && entity[0] == '#') {
      const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
      uint32_t code = static_cast<uint32_t>(
          std::strtoul(std::string(entity.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10));
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) code = 0xFFFD;
      std::string character;
      AppendUtf8(character, code);
      out.Add(character);
    } else if (auto found = kEntities.find(entity); found != kEntities.end()) {
      out.Add(found->second);
    } else {
      out.Add(" ");
    }
  }
}

void Epub(const Members& members, TextOut& out) {
  std::string root;
  if (const std::string* container = Find(members, "META-INF/container.xml")) {
    RootFile handler;
    ParseXml(*container, "META-INF/container.xml", handler);
    root = handler.path;
  }
  std::vector<std::string> order;
  if (const std::string* opf = root.empty() ? nullptr : Find(members, root)) {
    Package package;
    ParseXml(*opf, root, package);
    const std::string base = root.find('/') == std::string::npos ? "" : root.substr(0, root.rfind('/') + 1);
    for (const std::string& id : package.spine) {
      if (auto item = package.items.find(id); item != package.items.end()) order.push_back(Resolve(base, item->second));
    }
  }
  if (order.empty()) {
    // No spine to follow: the content documents by name.
    for (const auto& [name, bytes] : members) {
      if (EndsWith(name, ".xhtml") || EndsWith(name, ".html") || EndsWith(name, ".htm")) order.push_back(name);
    }
    std::sort(order.begin(), order.end());
  }
  for (const std::string& name : order) {
    if (const std::string* bytes = Find(members, name)) {
      HtmlText(*bytes, out);
      out.Line();
    }
  }
}

// The OpenDocument or EPUB type its mimetype member names.
std::string MimeType(const Members& members) {
  const std::string* mimetype = Find(members, "mimetype");
  if (mimetype == nullptr) return {};
  std::string type = mimetype->substr(0, 100);
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  return type;
}

}  // namespace

bool OfficeMember(std::string_view name) {
  if (name == "mimetype" || name == "content.xml" || name == "styles.xml" || name == "META-INF/container.xml" ||
      name == "META-INF/manifest.xml" || name == "[Content_Types].xml") {
    return true;
  }
  if (StartsWith(name, "word/") || StartsWith(name, "xl/sharedStrings") || StartsWith(name, "xl/worksheets/sheet") ||
      StartsWith(name, "xl/comments") || StartsWith(name, "ppt/slides/slide") ||
      StartsWith(name, "ppt/notesSlides/notesSlide") || name == "xl/workbook.xml" || name == "ppt/presentation.xml") {
    return EndsWith(name, ".xml");
  }
  // An e-book's package and content documents.
  return EndsWith(name, ".opf") || EndsWith(name, ".xhtml") || EndsWith(name, ".html") || EndsWith(name, ".htm");
}

bool OfficeText(const Members& members, Formats formats, Part& part) {
  const std::string type = MimeType(members);
  Format format = kFormatCount;
  if (Find(members, "word/document.xml") != nullptr) format = kDocx;
  else if (Find(members, "xl/workbook.xml") != nullptr) format = kXlsx;
  else if (Find(members, "ppt/presentation.xml") != nullptr) format = kPptx;
  else if (type == "application/vnd.oasis.opendocument.text") format = kOdt;
  else if (type == "application/vnd.oasis.opendocument.spreadsheet") format = kOds;
  else if (type == "application/vnd.oasis.opendocument.presentation") format = kOdp;
  else if (type == "application/epub+zip") format = kEpub;
  if (format == kFormatCount || !Has(formats, format)) return false;
  part.format = kFormatNames[format];
  if (format >= kOdt && format <= kOdp) {
    // An encrypted OpenDocument keeps its manifest in clear.
    if (const std::string* manifest = Find(members, "META-INF/manifest.xml");
        manifest != nullptr && manifest->find("encryption-data") != std::string::npos) {
      throw Failure("encrypted document, skipped", true);
    }
  }
  TextOut out(part.text);
  switch (format) {
    case kDocx: Word(members, out); break;
    case kXlsx: Sheets(members, out); break;
    case kPptx: Slides(members, out); break;
    case kEpub: Epub(members, out); break;
    default: OpenDocument(members, out); break;
  }
  return true;
}

}  // namespace vyn::extract
