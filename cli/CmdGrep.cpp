// vynsearch grep: the lines of matching files that hold hits of the
// template's terms, as grep prints them. The file search component decides
// which files under the directories match, as find -t does; files named
// on the command line and standard input are decided by the same compiled
// code. For each matching subject the terms outside every NOT are searched
// again for their hits, the line view turns them into lines, and a printer
// writes them in grep's form or as ripgrep's JSON Lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/mman.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Documents.h"
#include "cli/FileSearch.h"
#include "cli/FileTypes.h"
#include "cli/Help.h"
#include "cli/JsonPrinter.h"
#include "cli/LinePrinter.h"
#include "cli/Numbers.h"
#include "cli/Options.h"
#include "cli/StreamGrep.h"
#include "cli/Sort.h"
#include "cli/Subject.h"
#include "cli/Templates.h"
#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "engine/ContentMatch.h"
#include "io/FileReader.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "print/DisplayHits.h"
#include "print/LineView.h"
#include "walk/FileCheck.h"

namespace vyn::cli {
namespace {

constexpr std::string_view kStandardInputJson = "<stdin>";
// Files found by the walk up to this size are read into one buffer for
// their lines, larger ones mapped (unmapping costs every thread of the
// search a flush of its address translations); the buffer keeps the room
// of the largest, so it stays small.
constexpr int64_t kReadIntoBuffer = int64_t{256} << 10;

struct GrepOptions {
  // TEMPLATE, then the paths.
  std::vector<std::string> operands;
  TemplateOptions match;
  WalkOptions walk;
  IndexSearchOptions index;
  DocumentOptions documents;
  OutputOptions output;
  StreamOptions stream;
  bool invert = false;
  bool lineNumbers = false;
  bool column = false;
  bool onlyMatching = false;
  std::optional<int64_t> after, before, context;
  std::optional<uint64_t> maxCount;
  TemplateSources templates;
  FileTypeOptions types;
  SortOptions sort;
  bool heading = false;
  bool byteOffset = false;
};

// Raised from the scans' pump when Ctrl-C came: the subject is abandoned.
struct Interruption {};
// Raised while a subject's lines are shown when its mapping lost pages to
// the file's shrinking: what follows would be zeros the file never held.
struct Changed {};

// The lines a printer is handed, while the subject they come from still
// holds them.
class IntactLines : public print::LineSink {
 public:
  IntactLines(print::LineSink& printer, const TFileStream* file) : printer_(printer), file_(file) {}
  void Matched(const print::LineBlock& block) override {
    Check();
    printer_.Matched(block);
  }
  void Context(const print::LineBlock& line) override {
    Check();
    printer_.Context(line);
  }
  void Break() override { printer_.Break(); }

 private:
  void Check() const {
    if (file_ != nullptr && file_->LostPages()) throw Changed{};
  }
  print::LineSink& printer_;
  const TFileStream* file_;
};

// Standard input holds data to search (a pipe, a file, a socket), not a
// terminal or a device such as /dev/null.
bool StandardInputHoldsData() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

class GrepRun {
 public:
  explicit GrepRun(const GrepOptions& options)
      : options_(options), output_(options.output), documents_(options.documents.Settings()) {}

  int Run() {
    const std::string& templateText = options_.operands.front();
    if (!Compile(templateText)) return kExitError;
    if (options_.maxCount == uint64_t{0}) return kExitNoMatch;
    std::vector<std::string> paths(options_.operands.begin() + 1, options_.operands.end());
    const bool defaulted = paths.empty();
    // Standard input that gave the templates (-f -) holds no subject.
    const bool inputGaveTemplates =
        std::find(options_.templates.files.begin(), options_.templates.files.end(), "-") != options_.templates.files.end();
    if (defaulted) paths.push_back(StandardInputHoldsData() && !inputGaveTemplates ? "-" : ".");
    // Which operands are directories, and so whether paths are shown.
    std::vector<bool> isDir;
    bool anyDir = false;
    for (const std::string& path : paths) {
      struct stat info {};
      isDir.push_back(path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
      anyDir = anyDir || isDir.back();
    }
    // An archive's members are subjects of their own.
    withPath_ = output_.WithFilename(paths.size() > 1 || anyDir || options_.documents.archives ? 2 : 1);
    Output::Get().SetLineBuffered(options_.stream.lineBuffered.value_or(isatty(STDOUT_FILENO) != 0));
    MakePrinter();

    InterruptScope interrupts;
    std::vector<std::string> dirs;
    for (size_t i = 0; i <= paths.size() && !Stopped(); ++i) {
      if (i < paths.size() && isDir[i]) {
        dirs.push_back(paths[i]);
        continue;
      }
      // Consecutive directories are walked in one search, in their order.
      if (!dirs.empty()) SearchDirs(templateText, dirs, defaulted);
      dirs.clear();
      if (i < paths.size() && !Stopped()) SearchNamed(paths[i]);
    }
    if (!output_.quiet) printer_->Finish();
    if (output_.quiet && matchedAny_) return kExitMatch;
    if (InterruptScope::Interrupted()) return kExitInterrupted;
    if (failed_) return kExitError;
    if (output_.filesWithoutMatch) return listedAny_ ? kExitMatch : kExitNoMatch;
    // With -v the file scope's answer is the lines selected, as grep's.
    const bool invertedLines = options_.invert && content_.scope == ssFile && !output_.filesWithMatches;
    return (invertedLines ? selectedAny_ : matchedAny_) ? kExitMatch : kExitNoMatch;
  }

 private:
  // Compiles the template as the file search does; false, explained on
  // standard error, when it is blank or does not compile.
  bool Compile(const std::string& templateText) {
    ApplyTemplateOptions(options_.match, refine_);
    if (!CompileTemplate(refine_, templateText, options_.match)) return false;
    program_ = scan::ContentProgram(refine_.TemplateCode());
    content_ = {options_.match.matchCase, options_.match.wholeWords, options_.match.nearest, Encoding()};
    content_.scope = options_.stream.scope;
    terms_ = print::HitTerms(program_, content_);
    return true;
  }

  void MakePrinter() {
    const int64_t context = options_.context.value_or(0);
    lines_.before = options_.before.value_or(context);
    lines_.after = options_.after.value_or(context);
    if (options_.maxCount) lines_.maxLines = *options_.maxCount;
    lines_.lineNumbers = options_.lineNumbers || options_.column || output_.json;
    lines_.invert = options_.invert;
    if (output_.json) {
      printer_ = std::make_unique<JsonPrinter>();
      return;
    }
    PlainFormat format;
    format.withPath = withPath_;
    // A column alone would read as a line number, as ripgrep knows.
    format.lineNumbers = options_.lineNumbers || options_.column;
    format.column = options_.column;
    format.onlyMatching = options_.onlyMatching;
    format.color = UseColor(output_.color);
    format.null = output_.null;
    format.context = lines_.before > 0 || lines_.after > 0;
    format.escapeNames = !output_.null && isatty(STDOUT_FILENO);
    format.heading = options_.heading;
    format.byteOffset = options_.byteOffset;
    auto plain = std::make_unique<PlainPrinter>(format);
    plain_ = plain.get();
    printer_ = std::move(plain);
  }

  bool Stopped() const { return quitting_ || InterruptScope::Interrupted() || Output::Get().Failed(); }

  // Scans stop at Ctrl-C and once nothing more can be written; between,
  // they run the message pump as every scan does.
  scan::Pump ScanPump() const {
    return scan::Pump([] {
      if (InterruptScope::Interrupted() || Output::Get().Failed()) throw Interruption{};
      Application().ProcessMessages();
    });
  }

  bool Matches(TStream& subject) {
    ReleaseMappedPages release(subject);
    const std::string_view bytes = SubjectBytes(subject);
    scan::Pump pump = ScanPump();
    return program_.Matches(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                            content_, pump);
  }

  // A file named on the command line, or standard input.
  void SearchNamed(const std::string& path) {
    const bool input = path == "-";
    const std::string shown(input ? (output_.json ? kStandardInputJson : kStandardInput) : path);
    if (!input && SearchNamedDocument(path)) return;
    try {
      NamedSubject subject = OpenNamed(path);
      // What cannot be mapped whole is searched as it is read, and so is
      // every subject of lines or paragraphs.
      if (!subject.whole || content_.scope != ssFile) return Streamed(shown, subject.fd);
      const std::unique_ptr<TFileStream>& file = subject.file;
      const bool matched = Matches(*file);
      if (file->Changed()) throw Changed{};
      if (output_.filesWithoutMatch) {
        if (!matched) List(shown);
        return;
      }
      if (matched && !Answered(shown)) Show(shown, *file, file.get());
    } catch (const Interruption&) {
    } catch (const Changed&) {
      DiagnosePath(path, io::kChangedWhileRead);
      failed_ = true;
    } catch (const std::exception& e) {
      DiagnosePath(input ? kStandardInput : std::string_view(path), FailureReason(e));
      failed_ = true;
    }
  }

  // A subject searched as it is read from fd, shown as shown.
  void Streamed(const std::string& shown, int fd) {
    const auto started = std::chrono::steady_clock::now();
    StreamSearch search;
    search.program = &program_;
    search.terms = &terms_;
    search.content = content_;
    search.lines = lines_;
    // With -v, the lines and paragraphs shown are those that do not match.
    search.answerOnly = (output_.quiet || output_.filesWithMatches || output_.filesWithoutMatch) &&
                        !(options_.invert && content_.scope != ssFile);
    search.probeBinary = !options_.walk.text && !output_.count;
    search.maxBuffer = options_.stream.maxBuffer;
    scan::Pump pump = ScanPump();
    const std::function<void()> begin = [this, &shown] { printer_->Begin(shown); };
    print::LineSink* sink = output_.count || search.answerOnly ? nullptr : printer_.get();
    const StreamResult result = SearchStream(fd, search, sink, begin, pump, [this] { return Stopped(); });
    if (InterruptScope::Interrupted()) return;
    if (output_.filesWithoutMatch) {
      if (!result.matched) List(shown);
      return;
    }
    if (!result.matched || Answered(shown)) return;
    Selected(result.counts.matchedLines, result.binaryOffset.has_value());
    if (output_.count) {
      plain_->Count(shown, content_.scope == ssFile ? result.counts.matchedLines : result.subjects);
      return;
    }
    if (!result.began) begin();
    SubjectSummary summary;
    summary.bytesSearched = result.bytes;
    summary.counts = result.counts;
    summary.binaryOffset = result.binaryOffset;
    summary.elapsed = std::chrono::steady_clock::now() - started;
    printer_->End(summary);
  }

  // A named file that is a document or an archive the options ask for:
  // each of its parts a subject of its own. False when it is none.
  bool SearchNamedDocument(const std::string& path) {
    if (!options_.documents.Settings().Any()) return false;
    io::FileReader file;
    if (file.Open(AT_FDCWD, path.c_str(), io::FileReader::Kind::kRegular, true) != 0 ||
        !documents_.IsDocument(file.Descriptor())) {
      return false;
    }
    extract::DocumentFailure failure;
    auto note = [this, &path](const extract::Note& skipped) {
      DiagnosePath(path + skipped.member, skipped.message);
      failed_ = true;
    };
    try {
      if (documents_.Open(file.Descriptor(), failure)) {
        extract::Part part;
        while (!Stopped() && documents_.Next(part, failure, note)) {
          if (SkippedAsBinary(part)) continue;
          TMemoryStream text;
          LoadPart(part, text);
          const std::string shown = path + part.member;
          if (output_.filesWithoutMatch) {
            if (!Matches(text)) List(shown);
          } else if (Matches(text) && !Answered(shown)) {
            ShowPart(shown, part, text);
          }
        }
      }
    } catch (const Interruption&) {
      return true;
    }
    if (!failure.message.empty()) {
      DiagnosePath(path, failure.message);
      failed_ = true;
    }
    return true;
  }

  // A member that is no document, with a NUL byte where binary files have
  // one, is skipped as a binary file is.
  bool SkippedAsBinary(const extract::Part& part) const {
    if (options_.walk.text || !part.format.empty()) return false;
    return std::memchr(part.text.data(), 0,
                       std::min(part.text.size(), static_cast<size_t>(walk::FileChecker::kBinaryBlock))) != nullptr;
  }

  static void LoadPart(const extract::Part& part, TMemoryStream& text) {
    text.Write(part.text.data(), static_cast<int64_t>(part.text.size()));
    text.Seek(0, TSeekOrigin::soBeginning);
  }

  void ShowPart(const std::string& shown, const extract::Part& part, TMemoryStream& text) {
    printer_->Document(part.format.empty() ? "member" : part.format, part.pages);
    if (content_.scope == ssFile) {
      Show(shown, text);
      return;
    }
    // A line or paragraph at a time, the extracted text is read as a
    // stream is, from memory.
    io::Fd held(::memfd_create("vynsearch-part", MFD_CLOEXEC));
    if (!held || !io::WriteFull(held.Get(), part.text.data(), static_cast<int64_t>(part.text.size())) ||
        ::lseek(held.Get(), 0, SEEK_SET) != 0) {
      throw EReadError(std::string("cannot hold the text: ") + std::strerror(errno));
    }
    Streamed(shown, held.Get());
  }

  // A hit of the walk that is a document or one member of an archive: its
  // text as the check read it (kept, or else extracted again), shown under
  // the name the walk gave it.
  void ShowDocument(const std::string& path, const std::string& shown, int fd, const std::string& member,
                    const std::shared_ptr<const extract::Part>& kept) {
    extract::Part part;
    extract::DocumentFailure failure;
    if (kept != nullptr) {
      part = *kept;
    } else if (!documents_.Find(fd, member, part, failure)) {
      DiagnosePath(path, failure.message.empty() ? std::string(io::kChangedWhileRead) : failure.message);
      failed_ = true;
      return;
    }
    TMemoryStream text;
    LoadPart(part, text);
    if (output_.filesWithoutMatch) {
      if (!Matches(text)) List(shown);
      return;
    }
    if (Answered(shown)) return;
    ShowPart(shown, part, text);
  }

  // The directories, walked by the file search.
  void SearchDirs(const std::string& templateText, const std::vector<std::string>& dirs, bool defaulted) {
    TVYNSearchFileGrep grep;
    SearchSession session(grep);
    ApplyWalkOptions(options_.walk, dirs, grep);
    ApplyDocumentOptions(options_.documents, grep);
    // Lines to show: the check's texts are kept for them.
    grep.SetKeepDocumentText(!output_.quiet && !output_.filesWithMatches && !output_.filesWithoutMatch);
    grep.SetInternalFoundList(false);
    // Our handlers only print: the tree may be read ahead. Ctrl-C stops a
    // long content check too. Only regular files have lines.
    grep.SetListAhead(true);
    grep.SetInterruptChecks(true);
    grep.SetEntryKind(ekFiles);
    ApplyTemplateOptions(options_.match, *grep.SearchOptions());
    ApplyIndexSearchOptions(options_.index, grep);
    grep.SetContentScope(content_.scope);
    // Without the template every file that passes the filters is a hit,
    // and the ones that do not match are listed.
    grep.SetResultValues(options_.sort.Results(TVYNQResults{srsDir, srsFilename}));
    if (!output_.filesWithoutMatch) {
      if (!session.SetTemplate(templateText)) {
        failed_ = true;
        return;
      }
    }
    // Each hit is read again in its directory, as the walk holds it open,
    // and must be the file its content check read.
    int foundDir = -1;
    TFileEntry foundEntry;
    std::string foundMember;
    std::shared_ptr<const extract::Part> foundText;
    grep.SetOnFoundEntry(
        [&foundDir, &foundEntry, &foundMember, &foundText, &grep](const std::string&, int dirfd,
                                                                  const TFileEntry& entry) {
          foundDir = dirfd;
          foundEntry = entry;
          foundMember = grep.FoundMember();
          foundText = grep.FoundText();
        },
        TVYNSearchFileGrep::FoundEntryUse::kReopen);
    // Sorted, a hit is shown when its turn comes, opened again by its path.
    SortedHits sorted(options_.sort);
    if (options_.sort.Sorted()) {
      grep.SetOnDirChange(TVYNQOnFileChangeEvent([&](TObject*, std::string path) {
        sorted.EnterDir(path);
        if (Stopped()) session.Stop();
      }));
    }
    grep.SetOnFound(TVYNQOnFoundEvent([&](TObject*, PVYNQFileRecord record) {
      std::string path = record->Dir + record->Filename;
      // Found under the default ".": shown as ripgrep and grep show them.
      const std::string shown = defaulted && path.rfind("./", 0) == 0 ? path.substr(2) : path;
      if (options_.sort.Sorted()) {
        sorted.Add(FactsOf(*record), [this, path, shown, entry = foundEntry, member = foundMember, text = foundText] {
          if (!Stopped()) Found(path, shown, -1, entry, member, text);
        });
      } else {
        Found(path, shown, foundDir, foundEntry, foundMember, foundText);
      }
      foundText.reset();
      if (Stopped()) session.Stop();
    }));
    grep.SetOnFileError(TVYNQOnFileErrorEvent([this](TObject*, std::string path, std::string why) {
      DiagnosePath(path, why);
      failed_ = true;
    }));
    session.Run({});
    sorted.Finish();
  }

  // A file the walk found, named name in the directory open as dirfd (-1:
  // by its path), entry as the walk saw it; text, where the check kept it,
  // the text of the document or member it matched.
  void Found(const std::string& path, const std::string& shown, int dirfd, const TFileEntry& entry,
             const std::string& member, const std::shared_ptr<const extract::Part>& text) {
    try {
      // For -q and -l the check's answer is all there is to show.
      if (!output_.filesWithoutMatch && (output_.quiet || output_.filesWithMatches)) {
        Answered(shown);
        return;
      }
      std::unique_ptr<TFileStream> file;
      try {
        // A member is read from its archive.
        file = std::make_unique<TFileStream>(dirfd >= 0 ? dirfd : AT_FDCWD,
                                             dirfd >= 0 ? entry.Name : path.substr(0, path.size() - member.size()),
                                             TFileStream::OpenMode::kReadRegular,
                                             options_.walk.followLinks && entry.IsLink);
      } catch (const EFOpenError& e) {
        // Gone since it was found: neither shown nor an error, as a file that
        // went before the walk came to it.
        if (e.Error() == ENOENT) return;
        if (e.Error() == ELOOP || e.Error() == 0) throw Changed{};
        throw;
      }
      // The file its content check read, unchanged since.
      if (entry.Inode != 0 && !file->Is(entry)) throw Changed{};
      if (!member.empty() || text != nullptr || documents_.IsDocument(file->Handle())) {
        ShowDocument(path.substr(0, path.size() - member.size()), shown, file->Handle(), member, text);
        return;
      }
      if (content_.scope != ssFile && !output_.filesWithoutMatch) {
        if (!Answered(shown)) Streamed(shown, file->Handle());
        return;
      }
      if (!output_.filesWithoutMatch) {
        if (Answered(shown)) return;
        Show(shown, Loaded(*file), file.get());
      } else if (!Matches(*file)) {
        List(shown);
      }
      if (file->Changed()) throw Changed{};
    } catch (const Interruption&) {
    } catch (const Changed&) {
      DiagnosePath(path, io::kChangedWhileRead);
      failed_ = true;
    } catch (const std::exception& e) {
      DiagnosePath(path, FailureReason(e));
      failed_ = true;
    }
  }

  // The file's bytes in the buffer when they fit, else the file itself.
  TStream& Loaded(TFileStream& file) {
    const int64_t size = file.Size();
    if (size > kReadIntoBuffer) return file;
    buffer_.SetSize(size);
    int64_t got = 0;
    while (got < size) {
      const int64_t n = file.Read(buffer_.Memory() + got, size - got);
      if (n <= 0) break;
      got += n;
    }
    // A file that shrank since it was opened gives what is left.
    buffer_.SetSize(got);
    return buffer_;
  }

  void List(const std::string& shown) {
    listedAny_ = true;
    if (!output_.quiet) plain_->Path(shown);
  }

  // A subject matched: for -q and -l that is all there is to show. Answers
  // true when it was; else Show shows the rest.
  bool Answered(const std::string& shown) {
    matchedAny_ = true;
    if (output_.quiet) {
      quitting_ = true;
      return true;
    }
    if (!output_.filesWithMatches) return false;
    plain_->Path(shown);
    return true;
  }

  // Notes lines shown or counted for a matching subject (a binary one's
  // message stands for its lines).
  void Selected(uint64_t lines, bool binary) { selectedAny_ = selectedAny_ || lines > 0 || binary; }

  // The lines of a subject that matched, or its count; file, when given,
  // is the file it maps.
  void Show(const std::string& shown, TStream& subject, const TFileStream* file = nullptr) {
    const auto started = std::chrono::steady_clock::now();
    ReleaseMappedPages release(subject);
    const std::string_view bytes = SubjectBytes(subject);
    SubjectSummary summary;
    summary.bytesSearched = static_cast<int64_t>(bytes.size());
    if (!options_.walk.text && !output_.count) {
      const size_t probe = std::min(bytes.size(), static_cast<size_t>(walk::FileChecker::kBinaryBlock));
      if (const void* nul = std::memchr(bytes.data(), '\0', probe)) {
        summary.binaryOffset = static_cast<const char*>(nul) - bytes.data();
      }
    }
    scan::Pump pump = ScanPump();
    print::DisplayHits hits(subject, terms_, pump);
    const print::HitSource next = [&hits](scan::HitSpan& hit) { return hits.Next(hit); };
    if (output_.count) {
      const uint64_t lines = print::ViewLines(bytes, next, lines_, nullptr, &pump).matchedLines;
      Selected(lines, false);
      plain_->Count(shown, lines);
      return;
    }
    printer_->Begin(shown);
    IntactLines intact(*printer_, file);
    if (!summary.binaryOffset) summary.counts = print::ViewLines(bytes, next, lines_, &intact, &pump);
    Selected(summary.counts.matchedLines, summary.binaryOffset.has_value());
    summary.elapsed = std::chrono::steady_clock::now() - started;
    printer_->End(summary);
  }

  const GrepOptions& options_;
  const OutputOptions& output_;
  TVYNRefine refine_;
  // The parts of the documents and archives shown.
  DocumentParts documents_;
  scan::ContentProgram program_;
  print::HitTerms terms_;
  scan::ContentOptions content_;
  print::LineSettings lines_;
  TMemoryStream buffer_;
  bool withPath_ = false;
  std::unique_ptr<SubjectPrinter> printer_;
  // The printer when it is the plain one.
  PlainPrinter* plain_ = nullptr;
  bool matchedAny_ = false;
  // Some line was shown or counted (the answer of -v in the file scope).
  bool selectedAny_ = false;
  bool listedAny_ = false;
  bool failed_ = false;
  bool quitting_ = false;
};

}  // namespace

void AddGrepCommand(CommandContext& context) {
  auto options = std::make_shared<GrepOptions>();
  CLI::App* command = context.app.add_subcommand(
      "grep",
      "Print the lines of matching files that hold hits of TEMPLATE's terms (terms under a NOT "
      "are never shown), as grep prints them. PATHs default to the current directory, or to "
      "standard input when it is a pipe or a file ('-' names it); directories are searched "
      "recursively. Files named on the command line are searched whatever the filters say. Exit "
      "status 0 when something matched, 1 when nothing did, 2 on an error, 130 when "
      "interrupted.");
  SetSynopsis(*command, "vynsearch grep [OPTIONS] TEMPLATE [PATH...]");
  command->add_option("TEMPLATE", options->operands,
                      "The template (unless -e or -f give it), then the files and directories to search")
      ->type_name("");
  AddTemplateSources(*command, options->templates, "-e,--template,--regexp");
  AddTemplateOptions(*command, options->match);
  // ripgrep's defaults: hidden entries, what ignore files ignore and binary
  // files are skipped, links not followed.
  options->walk.followLinks = false;
  options->walk.skipHidden = true;
  options->walk.useIgnoreFiles = true;
  options->walk.skipBinary = true;
  options->walk.globsOverride = true;
  AddWalkOptions(*command, options->walk, true);
  AddFileTypeOptions(*command, options->types);
  {
    HelpGroup group(*command, kFilesGroup);
    command->add_flag_callback("-r,--recursive", [] {}, "Accepted as grep takes it: directories are searched recursively");
    command->add_flag_callback("-R,--dereference-recursive", [] {}, "Accepted as grep takes it; links as -L says");
  }
  AddSortOptions(*command, options->sort);
  AddThreadedOption(*command, options->walk);
  AddDocumentOptions(*command, options->documents);
  CLI::Option* index = AddIndexSearchOptions(*command, options->index);
  HelpGroup lines(*command, kOutputGroup);
  command->add_flag("-n,--line-number", options->lineNumbers, "Print each line's number");
  command->add_flag("--column", options->column,
                    "Print the column (in bytes, from 1) of each line's first hit, after its number (implies -n)");
  CLI::Option* only =
      command->add_flag("-o,--only-matching", options->onlyMatching, "Print each hit alone on its line");
  const struct {
    const char* names;
    std::optional<int64_t>* lines;
    const char* help;
  } contexts[] = {{"-A,--after-context", &options->after, "Print NUM lines after each group of matching lines"},
                  {"-B,--before-context", &options->before, "Print NUM lines before each group"},
                  {"-C,--context", &options->context, "Print NUM lines before and after each group"}};
  for (const auto& option : contexts) {
    AddNumberOption(*command, option.names, "NUM", 0, std::numeric_limits<int64_t>::max(),
                    [lines = option.lines](int64_t value) { *lines = value; }, option.help);
  }
  AddNumberOption(*command, "-m,--max-count", "NUM", 0, std::numeric_limits<int64_t>::max(),
                  [options](int64_t value) { options->maxCount = static_cast<uint64_t>(value); },
                  "Stop after NUM matching lines per file");
  command->add_flag("-v,--invert-match", options->invert,
                    "Print the lines of matching files that hold no hit; with --scope line or paragraph, "
                    "the lines or paragraphs the template does not match");
  AddStreamOptions(*command, options->stream, kScopeOption | kMaxBufferOption | kLineBufferedOption);
  command->add_flag("-b,--byte-offset", options->byteOffset,
                    "Print the byte offset (from 0) of each line, or with -o of each hit, before it");
  command->add_flag_callback("--heading", [options] { options->heading = true; },
                             "Print each file's path once, above its lines, and a blank line between files")
      ->trigger_on_parse();
  command->add_flag_callback("--no-heading", [options] { options->heading = false; },
                             "Print the path on each line (the default)")
      ->trigger_on_parse();
  OutputFlags output = AddOutputOptions(*command, options->output,
                                        kCountOption | kFilesWithMatchesOption | kFilesWithoutMatchOption |
                                            kQuietOption | kNullOption | kWithFilenameOptions | kJsonOption |
                                            kColorOption);
  output.count->description(
      "Print the number of matching lines of each matching file (with --scope line or paragraph: of "
      "matching lines or paragraphs)");
  output.json->description(
      "JSON Lines in ripgrep's shape: begin, match and context (with byte offsets), end per "
      "file, then a summary");
  output.json->excludes(output.count)->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.json->excludes(only);
  output.count->excludes(output.filesWithMatches)->excludes(output.filesWithoutMatch);
  output.filesWithMatches->excludes(output.filesWithoutMatch);
  // The files without a match are those the index cannot name.
  index->excludes(output.filesWithoutMatch);
  command->option_defaults()->group(kOtherGroup);
  AddEncodingOption(*command, context.common);
  ShowFirst(*command, {"-n", "-w", "-l", "-g", "-t"});
  WhenChosen(*command, context, &options->operands, [options] {
    if (options->types.list) {
      Output::Get().Write(TypeList(options->types));
      return kExitMatch;
    }
    std::optional<std::string> text;
    if (!options->templates.Any()) {
      if (options->operands.empty()) throw CLI::ValidationError("grep: give a TEMPLATE");
      text = options->operands.front();
      options->operands.erase(options->operands.begin());
    }
    if (!FinalTemplate(options->templates, text, options->match)) return kExitError;
    options->operands.insert(options->operands.begin(), *text);
    options->walk.typeGlobs = ChosenTypeGlobs(options->types);
    options->walk.sortedWalk = options->sort.Sorted();
    GrepRun run(*options);
    return run.Run();
  });
}

}  // namespace vyn::cli
