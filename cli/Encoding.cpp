// The command's text encoding: UTF-8 unless the locale's character set is
// one of one byte a character, or --encoding says otherwise; the command's
// JSON strings of bytes follow it.
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "print/JsonBytes.h"

namespace vyn::cli {
namespace {

TVYNQTextEncoding gEncoding = teCodePage;

// The character sets of one byte a character that a locale may name, as
// glibc and other C libraries spell them, folded (upper case, no '-', '_'
// or '.'): where one of these leads, the locale's text is 8-bit text.
constexpr std::string_view kEightBitSets[] = {
    "ISO8859", "LATIN",  "CP125",  "WINDOWS125", "KOI8",   "CP437",  "CP737",    "CP775",     "CP850",
    "CP852",   "CP855",  "CP857",  "CP858",      "CP860",  "CP861",  "CP862",    "CP863",     "CP864",
    "CP865",   "CP866",  "CP869",  "CP874",      "IBM437", "IBM850", "IBM852",   "IBM866",    "TIS620",
    "GEORGIAN", "PT154", "RK1048", "ARMSCII8",   "TCVN",   "VISCII", "MACINTOSH", "HPROMAN8", "NEXTSTEP",
};

std::string Folded(std::string_view codeset) {
  std::string folded;
  for (char c : codeset) {
    if (c == '-' || c == '_' || c == '.') continue;
    folded.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  return folded;
}

// True for a character set of one byte a character; UTF-8, ASCII (what C
// and POSIX name) and the sets of several bytes are not.
bool IsEightBit(std::string_view codeset) {
  const std::string folded = Folded(codeset);
  return std::any_of(std::begin(kEightBitSets), std::end(kEightBitSets),
                     [&folded](std::string_view set) { return folded.starts_with(set); });
}

// The character set of the locale the environment names, as the C library
// reads it; where that locale is not installed, the one its name spells
// (language_TERRITORY.CODESET@modifier), or "" when it spells none.
std::string LocaleCodeset() {
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view locale = value;
    const size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return "";
    locale = locale.substr(dot + 1);
    return std::string(locale.substr(0, locale.find('@')));
  }
  return "";
}

}  // namespace

TVYNQTextEncoding Encoding() { return gEncoding; }
void SetEncoding(TVYNQTextEncoding encoding) { gEncoding = encoding; }

std::string_view EncodingName(TVYNQTextEncoding encoding) {
  return encoding == teUTF8 ? "utf-8" : "cp1252";
}

LocaleChoice EncodingFromLocale() {
  const TVYNQTextEncoding encoding = IsEightBit(LocaleCodeset()) ? teCodePage : teUTF8;
  // As setlocale reads them: the first one set and not empty decides.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return {encoding, std::string(name) + "=" + value};
  }
  return {encoding, "LANG unset"};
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
