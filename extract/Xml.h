// One XML part of a document, read with expat as a stream of elements and
// character data. No DTD is expanded: a part that declares an entity is
// refused (a billion laughs never grows), nothing external is loaded, and
// expat's own amplification limits stay on.
#pragma once

#include <string_view>

namespace vyn::extract {

// Told of each element and run of character data; names are as the part
// spells them, prefix and all ("w:t").
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // attributes: name, value pairs, null-ended.
  virtual void Start(std::string_view name, const char** attributes) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view text) = 0;
};

// Parses xml whole; raises Failure naming part and the parser's reason
// when it is malformed, declares entities or is larger than kMaxXmlBytes.
void ParseXml(std::string_view xml, std::string_view part, XmlHandler& handler);

// The local part of a name: "t" of "w:t".
inline std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
// The value of attribute name (as spelled), or null.
const char* Attribute(const char** attributes, std::string_view name);

}  // namespace vyn::extract
