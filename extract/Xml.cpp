// XML parts through expat, with entity declarations refused.
#include "extract/Xml.h"

#include <expat.h>

#include <memory>
#include <string>

#include "extract/Extractor.h"

namespace vyn::extract {
namespace {

struct Context {
  XML_Parser parser;
  XmlHandler& handler;
  bool declaresEntity = false;
};

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  static_cast<Context*>(data)->handler.Start(name, attributes);
}
void OnEnd(void* data, const XML_Char* name) { static_cast<Context*>(data)->handler.End(name); }
void OnText(void* data, const XML_Char* text, int length) {
  static_cast<Context*>(data)->handler.Text(std::string_view(text, static_cast<size_t>(length)));
}
// Any entity declaration ends the part: no DTD of a document is needed to
// read its text, and none is expanded.
void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                  const XML_Char*, const XML_Char*) {
  auto* context = static_cast<Context*>(data);
  context->declaresEntity = true;
  XML_StopParser(context->parser, XML_FALSE);
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

void ParseXml(std::string_view xml, std::string_view part, XmlHandler& handler) {
  const std::string where = std::string(part) + ": ";
  if (static_cast<int64_t>(xml.size()) > kMaxXmlBytes) {
    throw Failure(where + "larger than " + std::to_string(kMaxXmlBytes >> 20) + " MiB");
  }
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) throw Failure(where + "out of memory");
  Context context{parser.get(), handler};
  XML_SetUserData(parser.get(), &context);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetEntityDeclHandler(parser.get(), OnEntityDecl);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // In slices: expat takes an int length.
  constexpr size_t kSlice = size_t{1} << 24;
  for (size_t at = 0;;) {
    const size_t length = std::min(kSlice, xml.size() - at);
    const bool last = at + length == xml.size();
    if (XML_Parse(parser.get(), xml.data() + at, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      if (context.declaresEntity) throw Failure(where + "declares XML entities (no DTD is expanded)");
      throw Failure(where + "malformed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                    ": " + XML_ErrorString(XML_GetErrorCode(parser.get())));
    }
    at += length;
    if (last) break;
  }
}

const char* Attribute(const char** attributes, std::string_view name) {
  for (; attributes != nullptr && *attributes != nullptr; attributes += 2) {
    if (name == attributes[0]) return attributes[1];
  }
  return nullptr;
}

}  // namespace vyn::extract
