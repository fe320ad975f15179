// A document's parts for a C++ caller, through the extractor helpers.
#include "components/VYNDocumentText.h"

#include <fcntl.h>

#include <cstring>
#include <optional>

#include "components/SearchPlan.h"
#include "components/VYNSearchFileGrep.h"
#include "extract/Client.h"
#include "io/FileReader.h"
#include "platform/Exceptions.h"

namespace vyn {

struct TVYNDocumentText::State {
  extract::Settings settings;
  io::FileReader file;
  std::optional<extract::Reader> reader;
  std::string format;
  std::vector<int64_t> pages;
  std::vector<std::string> skipped;
};

TVYNDocumentText::TVYNDocumentText(const std::string& documents, bool archives, int32_t depth)
    : state_(std::make_unique<State>()) {
  TVYNSearchFileGrep grep;
  grep.SetDocuments(documents);
  grep.SetSearchArchives(archives);
  grep.SetArchiveDepth(depth);
  state_->settings = DocumentSettings(grep);
}

TVYNDocumentText::~TVYNDocumentText() = default;

bool TVYNDocumentText::Open(const std::string& path) {
  State& state = *state_;
  state.reader.reset();
  state.skipped.clear();
  state.file.Close();
  const int opened = state.file.Open(AT_FDCWD, path.c_str());
  if (opened != 0) {
    const std::string reason = opened == io::FileReader::kNotRegular ? "not a regular file" : std::strerror(opened);
    throw EFOpenError("Cannot open file \"" + path + "\". " + reason, reason,
                      opened == io::FileReader::kNotRegular ? 0 : opened);
  }
  if (!state.settings.Any() || state.file.Size() == 0) return false;
  char head[extract::kHeadBytes];
  const int64_t got = state.file.ReadAt(head, std::min<int64_t>(state.file.Size(), extract::kHeadBytes), 0);
  const extract::Kind kind = extract::KindOf(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
  if (!extract::Extracts(kind, state.settings)) return false;
  state.reader.emplace(state.settings);
  extract::DocumentFailure failure;
  if (state.reader->Begin(state.file.Descriptor(), kind, failure)) return true;
  state.reader.reset();
  if (failure.message.empty()) return false;
  throw EReadError(failure.message);
}

bool TVYNDocumentText::Next(std::string& member, TMemoryStream& text) {
  State& state = *state_;
  if (!state.reader) return false;
  extract::Item item;
  extract::DocumentFailure failure;
  for (;;) {
    const extract::Item::Type type = state.reader->Next(item, failure);
    if (type == extract::Item::Type::kEnd) {
      state.reader.reset();
      if (!failure.message.empty()) throw EReadError(failure.message);
      return false;
    }
    if (type == extract::Item::Type::kNote) {
      state.skipped.push_back(item.note.member + ": " + item.note.message);
      continue;
    }
    member = item.part.member;
    state.format = item.part.format;
    state.pages = item.part.pages;
    text.Clear();
    text.Write(item.part.text.data(), static_cast<int64_t>(item.part.text.size()));
    text.Seek(0, TSeekOrigin::soBeginning);
    return true;
  }
}

const std::string& TVYNDocumentText::Format() const { return state_->format; }
const std::vector<int64_t>& TVYNDocumentText::Pages() const { return state_->pages; }
const std::vector<std::string>& TVYNDocumentText::Skipped() const { return state_->skipped; }

}  // namespace vyn
