// The extractors by table: per format the text of a term in body text, a
// table cell, a header or note, across a line break the format inserts and
// in UTF-8 beyond ASCII; per archive kind its members and their nesting;
// the caps, each ending that document or member with its own message; and
// the helper pool, whose crashes and hangs end only their document.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract/Client.h"
#include "extract/Extractor.h"
#include "extract/PdfModule.h"
#include "io/Descriptor.h"

namespace vyn::extract {
namespace {

const std::string kDocuments = VYN_TEST_DOCUMENTS;
// The sanitizer builds give the helper no address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryLimited = false;
#else
constexpr bool kMemoryLimited = true;
#endif

struct Collected : Sink {
  std::vector<Part> parts;
  std::vector<Note> notes;
  void Take(Part&& part) override { parts.push_back(std::move(part)); }
  void Take(Note&& note) override { notes.push_back(std::move(note)); }
};

Settings AllOn(int depth = kDefaultArchiveDepth) {
  Settings settings;
  settings.documents = kAllFormats;
  settings.archives = true;
  settings.archiveDepth = depth;
  return settings;
}

// Extracts a file in this process, as the helper does.
Collected Extract(const std::string& name, const Settings& settings, bool* plain = nullptr) {
  static const bool loaded = [] {
    std::string error;
    return LoadPdfModule(VYN_TEST_MODULE_DIR, error);
  }();
  EXPECT_TRUE(loaded);
  io::Fd fd(::open((kDocuments + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.Valid()) << name;
  Collected collected;
  bool isPlain = false;
  ExtractFile(fd.Get(), settings, collected, isPlain);
  if (plain != nullptr) *plain = isPlain;
  return collected;
}

std::string Members(const Collected& collected) {
  std::string list;
  for (const Part& part : collected.parts) list += part.member + "=" + part.format + ";";
  return list;
}

TEST(ExtractTest, EachFormatsTextHoldsItsTermsWhereThePersonWroteThem) {
  const struct {
    const char* file;
    const char* format;
    std::vector<std::string> texts;
  } rows[] = {
      // Body, header, two runs of one word, a break, a cell, UTF-8.
      {"docs/memo.docx", "docx",
       {"The memo on remote work.\n", "quarterly figures", "first line\nsecond line", "amount\trefund\t",
        "Confidential header", "Größe des Cafés: café"}},
      // Shared strings, numbers, a comment, a second sheet.
      {"docs/budget.xlsx", "xlsx", {"invoice\t4711\t\n", "Größe\t", "approved by Ana", "quarterly"}},
      // A slide's text boxes, its notes after it.
      {"docs/review.pptx", "pptx", {"Quarterly review\ncafé\n", "speaker notes mention the refund", "second slide"}},
      {"docs/report.odt", "odt",
       {"Quarterly report\n", "The memo on remote work.\n", "first line\nsecond line", "amount\trefund\t",
        "Größe des Cafés: café", "Confidential header"}},
      {"docs/budget.ods", "ods", {"invoice\t4711\t\n", "Größe\tquarterly"}},
      {"docs/deck.odp", "odp", {"Quarterly review\ncafé\n"}},
      // The spine's order, not the manifest's; HTML's entities.
      {"docs/book.epub", "epub",
       {"Chapter one\nThe memo\u00a0on remote work.\n", "first line\nsecond line", "amount\trefund",
        "Größe des Cafés: café"}},
      {"docs/report.pdf", "pdf", {"Quarterly report", "refund policy", "Größe café"}},
      // Reading order: the left column first, though drawn last.
      {"docs/columns.pdf", "pdf", {"the west column,\nread first\n\nthe east column,\nread second\n"}},
      {"docs/utf16le.txt", "utf16", {"The memo on remote work.\nGröße café\n"}},
      {"docs/utf16be.txt", "utf16", {"The memo on remote work.\nGröße café\n"}},
      {"docs/utf32le.txt", "utf16", {"The memo on remote work.\nGröße café\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const Collected collected = Extract(row.file, AllOn());
    ASSERT_EQ(collected.parts.size(), 1u);
    const Part& part = collected.parts[0];
    EXPECT_EQ(part.member, "");
    EXPECT_EQ(part.format, row.format);
    for (const std::string& text : row.texts) EXPECT_NE(part.text.find(text), std::string::npos) << text << "\n" << part.text;
  }
  // A PDF's pages: where each begins.
  const Collected pdf = Extract("docs/report.pdf", AllOn());
  ASSERT_EQ(pdf.parts[0].pages.size(), 2u);
  EXPECT_EQ(PageAt(pdf.parts[0].pages, static_cast<int64_t>(pdf.parts[0].text.find("refund"))), 2);
  EXPECT_EQ(PageAt(pdf.parts[0].pages, 0), 1);
}

TEST(ExtractTest, FormatsNotAskedForAndPlainFilesStayBytes) {
  Settings pdfOnly;
  pdfOnly.documents = 1u << kPdf;
  const struct {
    const char* file;
    Settings settings;
  } rows[] = {{"docs/memo.docx", pdfOnly}, {"docs/plain.txt", AllOn()}, {"archives/letters.zip", Settings{}}};
  for (const auto& row : rows) {
    bool plain = false;
    const Collected collected = Extract(row.file, row.settings, &plain);
    EXPECT_TRUE(plain) << row.file;
    EXPECT_TRUE(collected.parts.empty()) << row.file;
  }
}

TEST(ExtractTest, ArchivesGiveTheirMembersNestedToTheDepthAsked) {
  const struct {
    const char* file;
    int depth;
    const char* members;
  } rows[] = {
      // A document inside is read as one; archives inside to depth 2.
      {"archives/letters.zip", 2,
       "{2024/refund.docx}=docx;{2024/notes.txt}=;{2024/other.txt}=;{inner.zip}{deep.txt}=;{nested.zip}{level2.zip}=;"},
      {"archives/letters.zip", 3,
       "{2024/refund.docx}=docx;{2024/notes.txt}=;{2024/other.txt}=;{inner.zip}{deep.txt}=;"
       "{nested.zip}{level2.zip}{deep.txt}=;"},
      {"archives/letters.zip", 1,
       "{2024/refund.docx}=docx;{2024/notes.txt}=;{2024/other.txt}=;{inner.zip}=;{nested.zip}=;"},
      {"archives/logs.tar.gz", 2, "{logs/a.log}=;{logs/b.log}=;{logs/inner.zip}{deep.txt}=;{logs/data.json.gz}=;"},
      {"archives/box.7z", 2, "{memo.txt}=;"},
      // A compressed file is its content.
      {"archives/app.log.gz", 2, "=;"},
      {"archives/app.log.bz2", 2, "=;"},
      {"archives/app.log.xz", 2, "=;"},
      {"archives/app.log.zst", 2, "=;"},
      {"archives/app.log.lz4", 2, "=;"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " depth " + std::to_string(row.depth));
    const Collected collected = Extract(row.file, AllOn(row.depth));
    EXPECT_EQ(Members(collected), row.members);
    EXPECT_TRUE(collected.notes.empty());
  }
  EXPECT_EQ(Extract("archives/app.log.zst", AllOn()).parts[0].text, "start\nrefund issued\nend\n");
  const Collected letters = Extract("archives/letters.zip", AllOn());
  EXPECT_NE(letters.parts[0].text.find("A letter about the refund."), std::string::npos);
}

TEST(ExtractTest, HostileDocumentsEndWithTheirOwnMessage) {
  // Failures of the whole document.
  const struct {
    const char* file;
    const char* message;
    bool encrypted;
  } failures[] = {
      {"hostile/laughs.docx", "word/document.xml: declares XML entities (no DTD is expanded)", false},
      {"hostile/truncated.pdf", "not a readable PDF (damaged or truncated)", false},
      {"hostile/locked.pdf", "encrypted document, skipped", true},
      {"hostile/locked.docx", "encrypted document, skipped", true},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.file);
    try {
      Extract(row.file, AllOn());
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), row.message);
      EXPECT_EQ(failure.Encrypted(), row.encrypted);
    }
  }
  // Members that fail are notes; the archive goes on.
  const Collected bomb = Extract("hostile/bomb.zip", AllOn());
  ASSERT_EQ(bomb.notes.size(), 1u);
  EXPECT_EQ(bomb.notes[0].member, "{zeros.txt}");
  EXPECT_EQ(bomb.notes[0].message, "expands more than 1000 times its size (a bomb?)");
  // A bomb of bombs, nested as deep as a search may go: its first bomb is
  // its one note, and nothing after it is read.
  const Collected nested = Extract("hostile/nested-bomb.zip", AllOn(kMaxArchiveDepth));
  ASSERT_EQ(nested.notes.size(), 1u);
  EXPECT_EQ(nested.notes[0].member, "{lib0.zip}{lib0.zip}{lib0.zip}{lib0.zip}{0.txt}");
  EXPECT_EQ(nested.notes[0].message, "expands more than 1000 times its size (a bomb?)");
  EXPECT_TRUE(nested.parts.empty());
  const Collected locked = Extract("hostile/locked.zip", AllOn());
  ASSERT_EQ(locked.notes.size(), 1u);
  EXPECT_TRUE(locked.notes[0].encrypted);
  EXPECT_TRUE(locked.parts.empty());
}

TEST(ExtractTest, UnicodeTextIsTranscodedAndBrokenUnitsAreReplaced) {
  const struct {
    std::string bytes;
    std::string text;
  } rows[] = {
      {std::string("\xff\xfe" "a\0\xe9\0", 6), "a\xc3\xa9"},
      {std::string("\xfe\xff\0a\xd8\x3d\xde\x00", 8), "a\xf0\x9f\x98\x80"},  // a surrogate pair
      {std::string("\xff\xfe\x00\xd8" "a\0", 6), "\xef\xbf\xbd" "a"},        // a lone high surrogate
      {std::string("\xff\xfe" "a\0b", 5), "a\xef\xbf\xbd"},                  // a unit cut short
      {std::string("\x00\x00\xfe\xff\x00\x01\xf6\x00", 8), "\xf0\x9f\x98\x80"},
      {std::string("\xff\xfe\x00\x00\x00\x00\x11\x00", 8), "\xef\xbf\xbd"},  // beyond Unicode
  };
  for (const auto& row : rows) EXPECT_EQ(TranscodeUnicode(row.bytes), row.text);
}

TEST(ExtractTest, FormatListsParseAndNameUnknownWords) {
  Formats formats = 0;
  std::string error;
  EXPECT_TRUE(ParseFormats("pdf,docx", formats, error));
  EXPECT_EQ(formats, 1u << kPdf | 1u << kDocx);
  EXPECT_EQ(FormatList(formats), "pdf,docx");
  EXPECT_TRUE(ParseFormats("", formats, error));
  EXPECT_EQ(FormatList(formats), "all");
  EXPECT_FALSE(ParseFormats("pdf,doc", formats, error));
  EXPECT_EQ(error, "unknown document format 'doc' (known: pdf, docx, xlsx, pptx, odt, ods, odp, epub, utf16)");
  EXPECT_FALSE(ParseFormats("pdf,", formats, error));
  EXPECT_EQ(error, "an empty name in the list of document formats");
}

// ---------------------------------------------------------------- helpers

// Reads a file through helper processes: its parts' members, or the failure.
std::string ReadThrough(const std::string& name, Settings settings) {
  io::Fd fd(::open((kDocuments + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  char head[kHeadBytes];
  const ssize_t got = ::pread(fd.Get(), head, sizeof head, 0);
  Reader reader(settings);
  DocumentFailure failure;
  if (!reader.Begin(fd.Get(), KindOf(std::string_view(head, static_cast<size_t>(got))), failure)) {
    return failure.message.empty() ? "plain" : "failed: " + failure.message;
  }
  std::string seen;
  Item item;
  while (reader.Next(item, failure) != Item::Type::kEnd) {
    seen += item.type == Item::Type::kPart ? item.part.member + "=" + item.part.format + ";"
                                           : "note " + item.note.member + ": " + item.note.message + ";";
  }
  if (!failure.message.empty()) seen += "failed: " + failure.message;
  return seen;
}

TEST(ExtractTest, HelpersAnswerAsTheExtractorsDoAndCrashesEndOnlyTheirDocument) {
  Settings real = AllOn();
  Settings test = AllOn();
  test.helper = VYN_TEST_HELPER;
  test.wallMilliseconds = 300;
  const struct {
    const char* file;
    const Settings* settings;
    const char* seen;
  } rows[] = {
      {"docs/report.pdf", &real, "=pdf;"},
      {"archives/logs.tar.gz", &real, "{logs/a.log}=;{logs/b.log}=;{logs/inner.zip}{deep.txt}=;{logs/data.json.gz}=;"},
      {"hostile/bomb.zip", &real, "note {zeros.txt}: expands more than 1000 times its size (a bomb?);"},
      {"hostile/locked.pdf", &real, "failed: encrypted document, skipped"},
      {"docs/plain.txt", &real, "plain"},
      // Transcoded here, not in a helper.
      {"docs/utf16le.txt", &real, "=utf16;"},
      // The test helper aborts on one document and hangs on another; the
      // next document gets a new helper.
      {"hostile/crash.pdf", &test, "failed: the extractor crashed on it (Aborted)"},
      {"docs/report.pdf", &test, "=pdf;"},
      {"hostile/hang.pdf", &test, "failed: the extractor took longer than 0.3 s on it"},
      {"docs/memo.docx", &test, "=docx;"},
  };
  for (const auto& row : rows) EXPECT_EQ(ReadThrough(row.file, *row.settings), row.seen) << row.file;
  // Past the memory a helper may have (the sanitizer builds set no limit).
  if (kMemoryLimited) {
    EXPECT_EQ(ReadThrough("limits/greedy.pdf", test), "failed: needs more than 1024 MiB of memory");
  }
  Settings missing = AllOn();
  missing.helper = kDocuments + "/no-such-helper";
  EXPECT_EQ(ReadThrough("docs/report.pdf", missing), "failed: cannot start the extractor: No such file or directory");
}

}  // namespace
}  // namespace vyn::extract
