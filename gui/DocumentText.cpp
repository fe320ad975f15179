// The text the window shows and counts for a document or an archive's
// member: extracted as the search extracted it, through the same helpers.
#include <fcntl.h>

#include "components/SearchPlan.h"
#include "extract/Client.h"
#include "gui/VYNSearchWindow.h"
#include "io/FileReader.h"
#include "platform/Exceptions.h"

namespace vyn {

bool DocumentText(const std::string& path, const TVYNMatchSettings& settings, std::string& text,
                  std::vector<int64_t>& pages, std::string& format) {
  TVYNSearchFileGrep grep;
  grep.SetDocuments(settings.documents);
  grep.SetSearchArchives(settings.archives);
  const extract::Settings documents = DocumentSettings(grep);
  if (!documents.Any()) return false;
  // The file, and the member the name goes on to: the longest part of the
  // name before a '{' that is a regular file.
  io::FileReader file;
  std::string member;
  if (file.Open(AT_FDCWD, path.c_str()) != 0) {
    for (size_t brace = path.find('{'); brace != std::string::npos; brace = path.find('{', brace + 1)) {
      if (path.back() == '}' && file.Open(AT_FDCWD, path.substr(0, brace).c_str()) == 0) {
        member = path.substr(brace);
        break;
      }
    }
    if (!file.IsOpen()) return false;
  }
  char head[extract::kHeadBytes];
  const int64_t got = file.ReadAt(head, std::min<int64_t>(file.Size(), extract::kHeadBytes), 0);
  const extract::Kind kind = extract::KindOf(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
  if (!extract::Extracts(kind, documents)) return false;
  extract::Reader reader(documents);
  extract::DocumentFailure failure;
  if (!reader.Begin(file.Descriptor(), kind, failure)) {
    if (failure.message.empty()) return false;
    throw EReadError(failure.message);
  }
  extract::Item item;
  while (reader.Next(item, failure) != extract::Item::Type::kEnd) {
    if (item.type != extract::Item::Type::kPart || item.part.member != member) continue;
    text = std::move(item.part.text);
    pages = std::move(item.part.pages);
    format = item.part.format.empty() ? "member" : item.part.format;
    return true;
  }
  throw EReadError(failure.message.empty() ? std::string(io::kChangedWhileRead) : failure.message);
}

}  // namespace vyn
