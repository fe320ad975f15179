// Documents and archives in the command: -z/--search-zip, --documents[=LIST],
// their negations and --archive-depth for the subcommands that read files, and a reader of
// one file's parts that grep and match show as subjects of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "components/VYNSearchFileGrep.h"
#include "extract/Client.h"
#include "extract/Document.h"
#include "io/Descriptor.h"

namespace vyn::cli {

struct DocumentOptions {
  extract::Formats documents = 0;  // --documents[=LIST]
  std::string list;                // as given
  bool archives = false;           // -z/--search-zip
  int32_t depth = extract::kDefaultArchiveDepth;
  extract::Settings Settings() const;
};
// Adds the options (a bad format name is a usage error naming it).
void AddDocumentOptions(CLI::App& command, DocumentOptions& options);
void ApplyDocumentOptions(const DocumentOptions& options, TVYNSearchFileGrep& grep);

// The parts of one file, in order; a member asked for again later in the
// same file continues the reading instead of starting it over.
class DocumentParts {
 public:
  explicit DocumentParts(extract::Settings settings) : settings_(std::move(settings)) {}

  // Whether the file open as fd is read through the extractor; false: its
  // bytes are its text.
  bool IsDocument(int fd) const;
  // Starts on the file open as fd (duplicated, so the caller may close
  // it); false, failure set or not, as extract::Reader::Begin answers.
  bool Open(int fd, extract::DocumentFailure& failure);
  // The next part (notes go to onNote); false at the end, failure set when
  // the file ended in one.
  bool Next(extract::Part& part, extract::DocumentFailure& failure,
            const std::function<void(const extract::Note&)>& onNote = {});
  // The part named member of the file open as fd, from the reading under
  // way where it is that file's and has not passed member; false when it
  // is not there (failure set when the file failed).
  bool Find(int fd, const std::string& member, extract::Part& part, extract::DocumentFailure& failure);

 private:
  extract::Settings settings_;
  io::Fd file_;
  io::Identity identity_;
  std::optional<extract::Reader> reader_;
};

}  // namespace vyn::cli
