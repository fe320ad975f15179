// The command's text encoding: chosen from the locale or --encoding; the
// command's JSON strings of bytes follow it.
#include <cstdlib>
#include <string>

#include "cli/Cli.h"
#include "print/JsonBytes.h"

namespace vyn::cli {
namespace {

TVYNQTextEncoding gEncoding = teCodePage;

// True when a locale name (language_TERRITORY.CODESET@modifier) names the
// UTF-8 character set, spelt UTF-8 or utf8 in any case.
bool NamesUtf8(std::string_view locale) {
  const size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = locale.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (char c : codeset) {
    if (c != '-') folded.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  return folded == "utf8";
}

}  // namespace

TVYNQTextEncoding Encoding() { return gEncoding; }
void SetEncoding(TVYNQTextEncoding encoding) { gEncoding = encoding; }

std::string_view EncodingName(TVYNQTextEncoding encoding) {
  return encoding == teUTF8 ? "utf-8" : "cp1252";
}

LocaleChoice EncodingFromLocale() {
  // As setlocale reads them: the first one set and not empty decides.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return {NamesUtf8(value) ? teUTF8 : teCodePage, std::string(name) + "=" + value};
  }
  return {teCodePage, "LANG unset"};
}

nlohmann::ordered_json JsonText(std::string_view bytes) { return print::JsonBytes(bytes, gEncoding); }

bool BytesFromJson(const nlohmann::json& value, std::string& bytes, std::string& reason) {
  return print::BytesFromJson(value, gEncoding, bytes, reason);
}

std::string JsonErrorText(const nlohmann::json::exception& error) {
  std::string what = error.what();
  if (size_t tag = what.find("] "); what.rfind("[json.", 0) == 0 && tag != std::string::npos) {
    what.erase(0, tag + 2);
  }
  return what;
}

}  // namespace vyn::cli
