// The document options and a file's parts, for grep and match.
#include "cli/Documents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/Help.h"
#include "cli/Numbers.h"

namespace vyn::cli {

extract::Settings DocumentOptions::Settings() const {
  extract::Settings settings;
  settings.documents = documents;
  settings.archives = archives;
  settings.archiveDepth = depth;
  return settings;
}

void AddDocumentOptions(CLI::App& command, DocumentOptions& options) {
  HelpGroup group(command, kDocumentsGroup);
  // Each switch takes effect where it stands, so that one from the
  // configuration file gives way to its negation on the command line.
  // A flag that takes its list only as --documents=LIST, so that the
  // template after it stays the template.
  command
      .add_flag(
          "--documents", options.list,
          "Search the text of documents instead of their bytes: LIST of pdf, docx, xlsx, pptx, odt, ods, "
          "odp, epub, utf16 (UTF-16/32 with a byte-order mark), or all (the default without LIST); known "
          "by their content. Positions and -n count in the extracted text")
      ->type_name("[=LIST]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->trigger_on_parse()
      ->each([&options](const std::string& list) {
        std::string error;
        if (!extract::ParseFormats(list == "true" ? "all" : list, options.documents, error)) {
          throw CLI::ValidationError(error);
        }
      });
  command.add_flag_callback("--no-documents", [&options] { options.documents = 0; },
                            "Search documents as their bytes (the default)")
      ->trigger_on_parse();
  command.add_flag_callback("-z,--search-zip", [&options] { options.archives = true; },
                            "Search compressed files (gzip, bzip2, xz, zstd, lz4) and archives (zip, tar, 7z): each "
                            "member is an entry of its own, shown as ARCHIVE{MEMBER}")
      ->trigger_on_parse();
  command.add_flag_callback("--no-search-zip", [&options] { options.archives = false; },
                            "Search compressed files and archives as their bytes (the default)")
      ->trigger_on_parse();
  AddNumberOption(command, "--archive-depth", "N", 1, extract::kMaxArchiveDepth,
                  [&options](int64_t value) { options.depth = static_cast<int32_t>(value); },
                  "Enter archives inside archives N levels deep (2)");
}

void ApplyDocumentOptions(const DocumentOptions& options, TVYNSearchFileGrep& grep) {
  grep.SetDocuments(options.documents != 0 ? extract::FormatList(options.documents) : std::string());
  grep.SetSearchArchives(options.archives);
  grep.SetArchiveDepth(options.depth);
}

bool DocumentParts::IsDocument(int fd) const {
  if (!settings_.Any()) return false;
  char head[extract::kHeadBytes];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  return got > 0 && extract::Extracts(extract::KindOf(std::string_view(head, static_cast<size_t>(got))), settings_);
}

bool DocumentParts::Open(int fd, extract::DocumentFailure& failure) {
  reader_.reset();
  file_.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!file_) {
    failure.message = std::strerror(errno);
    return false;
  }
  io::IdentityOf(file_.Get(), identity_);
  char head[extract::kHeadBytes];
  const ssize_t got = ::pread(file_.Get(), head, sizeof head, 0);
  const extract::Kind kind = extract::KindOf(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
  reader_.emplace(settings_);
  if (reader_->Begin(file_.Get(), kind, failure)) return true;
  reader_.reset();
  return false;
}

bool DocumentParts::Next(extract::Part& part, extract::DocumentFailure& failure,
                         const std::function<void(const extract::Note&)>& onNote) {
  if (!reader_) return false;
  extract::Item item;
  for (;;) {
    const extract::Item::Type type = reader_->Next(item, failure);
    if (type == extract::Item::Type::kEnd) {
      reader_.reset();
      return false;
    }
    if (type == extract::Item::Type::kNote) {
      if (onNote) onNote(item.note);
      continue;
    }
    part = std::move(item.part);
    return true;
  }
}

bool DocumentParts::Find(int fd, const std::string& member, extract::Part& part,
                         extract::DocumentFailure& failure) {
  io::Identity identity;
  const bool same = reader_ && io::IdentityOf(fd, identity) && identity == identity_;
  for (int attempt = same ? 0 : 1; attempt < 2; ++attempt) {
    if (attempt == 1 && !Open(fd, failure)) return false;
    while (Next(part, failure)) {
      if (part.member == member) return true;
    }
    if (!failure.message.empty()) return false;
  }
  return false;
}

}  // namespace vyn::cli
