// Found files as paths and as JSON.
#include "print/FoundFile.h"

#include "print/JsonBytes.h"
#include "print/LocalTime.h"
#include "print/Names.h"

namespace vyn::print {
namespace {

nlohmann::ordered_json JsonTime(const TFileTime& universal) {
  std::string text = LocalTimeText(universal);
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(std::move(text));
}

}  // namespace

FoundFile FoundFileOf(const TVYNQFileRecord& record) {
  return {record.Dir,        record.Filename,      record.AttrLetters,   record.Size,
          record.CreateTime, record.LastAccessTime, record.LastModifiedTime};
}

nlohmann::ordered_json FoundFileJson(const FoundFile& file, TVYNQTextEncoding encoding) {
  std::string path(file.dir);
  path += file.filename;
  nlohmann::ordered_json line;
  line["type"] = "found";
  line["path"] = JsonBytes(path, encoding);
  line["dir"] = JsonBytes(file.dir, encoding);
  line["filename"] = JsonBytes(file.filename, encoding);
  line["attr"] = std::string(file.attr);
  line["size"] = file.size;
  line["created"] = JsonTime(file.created);
  line["accessed"] = JsonTime(file.accessed);
  line["modified"] = JsonTime(file.modified);
  return line;
}

FoundPrinter::FoundPrinter(FoundForm form, TVYNQTextEncoding encoding, std::string_view colorOn,
                           std::string_view colorOff, bool escapeNames)
    : form_(form), encoding_(encoding), colorOn_(colorOn), colorOff_(colorOff), escapeNames_(escapeNames) {}

void FoundPrinter::Print(const FoundFile& file, std::string& out) const {
  if (form_ == FoundForm::kJson) {
    // In UTF-8 mode the strings are well-formed text and go out as they are.
    out += FoundFileJson(file, encoding_).dump(-1, ' ', encoding_ != teUTF8);
    out += '\n';
    return;
  }
  out += colorOn_;
  if (escapeNames_ && form_ == FoundForm::kLine) {
    out += TerminalName(file.dir);
    out += TerminalName(file.filename);
  } else {
    out += file.dir;
    out += file.filename;
  }
  out += colorOff_;
  out += form_ == FoundForm::kNulEnded ? '\0' : '\n';
}

}  // namespace vyn::print
