// Documents and archives from the command: grep, find -t and match read
// their text with --documents and -z, show members as ARCHIVE{MEMBER}
// (escaped on a terminal), give PDF pages in JSON, report a document that
// cannot be read in one line and go on; without the options, bytes as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace vyn::testing {
namespace {

const std::string kDocuments = VYN_TEST_DOCUMENTS;

struct Case {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;  // sorted: the walk's order is the tree's
  std::vector<std::string> err;
};

void Check(const Case& row) {
  CommandSetup setup;
  setup.cwd = kDocuments;
  const CommandResult result = RunCommand(row.args, setup);
  std::string call;
  for (const std::string& arg : row.args) call += arg + " ";
  EXPECT_EQ(result.status, row.status) << call << "\n" << result.err;
  EXPECT_EQ(SortedLines(result.out), row.out) << call;
  EXPECT_EQ(SortedLines(result.err), row.err) << call;
}

TEST(DocumentCommandTest, GrepFindAndMatchReadTheTextOfDocuments) {
  const Case cases[] = {
      // Off by default: a .docx is a zip of XML, a .pdf compressed streams.
      {{"grep", "-l", "quarterly", "docs"}, 1, {}, {}},
      {{"find", "docs", "-t", "quarterly"}, 1, {}, {}},
      // -n counts the extracted text's lines.
      {{"grep", "--documents", "-n", "refund", "docs"},
       0,
       {"docs/book.epub:5:amount\trefund\t", "docs/memo.docx:5:amount\trefund\t", "docs/report.odt:5:amount\trefund\t",
        "docs/report.pdf:4:refund policy", "docs/review.pptx:3:speaker notes mention the refund"},
       {}},
      // Sorted, each hit is shown when its turn comes, from the text its
      // check read.
      {{"grep", "--documents", "--sort", "path", "-n", "refund", "docs"},
       0,
       {"docs/book.epub:5:amount\trefund\t", "docs/memo.docx:5:amount\trefund\t", "docs/report.odt:5:amount\trefund\t",
        "docs/report.pdf:4:refund policy", "docs/review.pptx:3:speaker notes mention the refund"},
       {}},
      // A line at a time, the extracted text's lines are the subjects.
      {{"grep", "--documents", "--scope", "line", "-n", "refund AND NOT policy", "docs"},
       0,
       {"docs/book.epub:5:amount\trefund\t", "docs/memo.docx:5:amount\trefund\t", "docs/report.odt:5:amount\trefund\t",
        "docs/review.pptx:3:speaker notes mention the refund"},
       {}},
      // A header, a comment, a slide's notes, UTF-8 beyond ASCII.
      {{"find", "docs", "--documents", "-t", "confidential OR (approved NEAR Ana) OR speaker"},
       0,
       {"docs/budget.xlsx", "docs/memo.docx", "docs/report.odt", "docs/review.pptx"},
       {}},
      {{"grep", "--documents", "-c", "größe AND café", "docs"},
       0,
       {"docs/book.epub:1", "docs/memo.docx:1", "docs/report.odt:1", "docs/report.pdf:1", "docs/utf16be.txt:1",
        "docs/utf16le.txt:1", "docs/utf32le.txt:1"},
       {}},
      // One word in two runs, two words a break apart.
      {{"grep", "--documents", "-l", "quarterly AND \"first line\" AND NOT \"first line second\"", "docs"},
       0,
       {"docs/memo.docx", "docs/report.odt"},
       {}},
      // Chosen formats only: the e-book's stored members are bytes that say memo.
      {{"find", "docs", "--documents=pdf,odt", "-t", "memo"},
       0,
       {"docs/book.epub", "docs/plain.txt", "docs/report.odt", "docs/report.pdf"},
       {}},
      {{"match", "--documents", "memo AND remote", "docs/report.pdf", "docs/memo.docx", "docs/budget.xlsx"},
       0,
       {"docs/memo.docx", "docs/report.pdf"},
       {}},
      {{"grep", "--documents=pdf,doc", "memo"},
       2,
       {},
       {"Try 'vynsearch grep --help'",
        "vynsearch: --documents: unknown document format 'doc' (known: pdf, docx, xlsx, pptx, odt, ods, odp, epub, "
        "utf16)"}},
  };
  for (const Case& row : cases) Check(row);
}

TEST(DocumentCommandTest, ArchiveMembersAreEntriesOfTheirOwn) {
  const Case cases[] = {
      {{"find", "archives", "-z", "--documents", "-t", "refund"},
       0,
       {"archives/app.log.bz2", "archives/app.log.gz", "archives/app.log.lz4", "archives/app.log.xz",
        "archives/app.log.zst", "archives/box.7z{memo.txt}", "archives/letters.zip{2024/notes.txt}",
        "archives/letters.zip{2024/refund.docx}", "archives/letters.zip{inner.zip}{deep.txt}",
        "archives/letters.zip{nested.zip}{level2.zip}", "archives/logs.tar.gz{logs/a.log}",
        "archives/logs.tar.gz{logs/data.json.gz}", "archives/logs.tar.gz{logs/inner.zip}{deep.txt}"},
       {}},
      // grep skips members that are binary, as it skips binary files.
      {{"grep", "-z", "--documents", "--archive-depth", "3", "refund", "archives/letters.zip"},
       0,
       {"archives/letters.zip{2024/notes.txt}:notes about the refund",
        "archives/letters.zip{2024/refund.docx}:A letter about the refund.",
        "archives/letters.zip{2024/refund.docx}:amount\trefund\t",
        "archives/letters.zip{inner.zip}{deep.txt}:a refund deep inside",
        "archives/letters.zip{nested.zip}{level2.zip}{deep.txt}:a refund deep inside"},
       {}},
      {{"grep", "-z", "-c", "refund", "archives"},
       0,
       {"archives/app.log.bz2:1", "archives/app.log.gz:1", "archives/app.log.lz4:1", "archives/app.log.xz:1",
        "archives/app.log.zst:1", "archives/box.7z{memo.txt}:1", "archives/letters.zip{2024/notes.txt}:1",
        // Without --documents a .docx is the zip it is.
        "archives/letters.zip{2024/refund.docx}{word/document.xml}:1",
        "archives/letters.zip{inner.zip}{deep.txt}:1", "archives/logs.tar.gz{logs/a.log}:1",
        "archives/logs.tar.gz{logs/data.json.gz}:1", "archives/logs.tar.gz{logs/inner.zip}{deep.txt}:1"},
       {}},
      {{"match", "-z", "refund", "archives/logs.tar.gz"},
       0,
       {"archives/logs.tar.gz{logs/a.log}", "archives/logs.tar.gz{logs/data.json.gz}",
        "archives/logs.tar.gz{logs/inner.zip}{deep.txt}"},
       {}},
  };
  for (const Case& row : cases) Check(row);
}

// Turned on in the configuration file, they are turned off again on the
// command line; of a switch and its negation the last one wins.
TEST(DocumentCommandTest, TheConfigurationFileTurnsThemOnAndTheCommandLineOff) {
  const std::string config = TempPath("documents.conf");
  WriteFile(config, "--documents\n-z\n");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> out;
  } rows[] = {
      {{}, {"archives/letters.zip{2024/refund.docx}", "docs/book.epub", "docs/memo.docx", "docs/report.odt"}},
      // -z alone takes a document for the zip it is; the e-book's stored
      // members are bytes that say it.
      {{"--no-documents"},
       {"archives/letters.zip{2024/refund.docx}{word/document.xml}", "docs/book.epub{OEBPS/text/one.xhtml}",
        "docs/memo.docx{word/document.xml}", "docs/report.odt{content.xml}"}},
      {{"--no-search-zip"}, {"docs/book.epub", "docs/memo.docx", "docs/report.odt"}},
      {{"--no-documents", "--no-search-zip"}, {"docs/book.epub"}},
      {{"--no-documents", "--documents=docx"},
       {"archives/letters.zip{2024/refund.docx}", "docs/book.epub{OEBPS/text/one.xhtml}", "docs/memo.docx",
        "docs/report.odt{content.xml}"}},
  };
  for (const auto& row : rows) {
    CommandSetup setup;
    setup.cwd = kDocuments;
    setup.env.push_back({"VYNSEARCH_CONFIG_PATH", config});
    std::vector<std::string> args = {"find", "docs", "archives/letters.zip", "-t", "letter OR \"first line\""};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const CommandResult result = RunCommand(args, setup);
    EXPECT_EQ(SortedLines(result.out), row.out) << ::testing::PrintToString(row.args) << "\n" << result.err;
  }
  std::remove(config.c_str());
}

TEST(DocumentCommandTest, HostileDocumentsEndWithOneLineAndTheSearchGoesOn) {
  const Case cases[] = {
      {{"find", "hostile", "-z", "--documents", "-t", "refund"},
       2,
       {"hostile/crash.pdf", "hostile/fine.txt", "hostile/hang.pdf"},
       {"vynsearch: hostile/bomb.zip{zeros.txt}: expands more than 1000 times its size (a bomb?)",
        "vynsearch: hostile/laughs.docx: word/document.xml: declares XML entities (no DTD is expanded)",
        "vynsearch: hostile/locked.docx: encrypted document, skipped",
        "vynsearch: hostile/locked.pdf: encrypted document, skipped",
        "vynsearch: hostile/locked.zip{locked.zip.txt}: encrypted, skipped",
        "vynsearch: hostile/truncated.pdf: not a readable PDF (damaged or truncated)"}},
      // A 50 KB zip of zips that expands to 256 TiB: one line, at once.
      {{"find", "hostile/nested-bomb.zip", "hostile/fine.txt", "-z", "--archive-depth", "8", "-t", "refund"},
       2,
       {"hostile/fine.txt"},
       {"vynsearch: hostile/nested-bomb.zip{lib0.zip}{lib0.zip}{lib0.zip}{lib0.zip}{0.txt}: expands more than 1000 "
        "times its size (a bomb?)"}},
      {{"match", "--documents", "refund", "hostile/truncated.pdf", "hostile/fine.txt"},
       2,
       {"hostile/fine.txt"},
       {"vynsearch: hostile/truncated.pdf: not a readable PDF (damaged or truncated)"}},
  };
  for (const Case& row : cases) Check(row);
}

TEST(DocumentCommandTest, JsonSaysTheOffsetsAreInTheExtractedTextAndGivesPdfPages) {
  CommandSetup setup;
  setup.cwd = kDocuments;
  const CommandResult grep = RunCommand({"grep", "--documents", "--json", "refund", "docs/report.pdf"}, setup);
  EXPECT_EQ(grep.status, 0);
  EXPECT_NE(grep.out.find("{\"type\":\"begin\",\"data\":{\"path\":{\"text\":\"docs/report.pdf\"},\"extracted\":\"pdf\"}}"),
            std::string::npos)
      << grep.out;
  EXPECT_NE(grep.out.find("\"line_number\":4,\"absolute_offset\":54,\"page\":2,"), std::string::npos) << grep.out;
  const CommandResult match =
      RunCommand({"match", "--documents", "--json", "refund", "docs/report.pdf"}, setup);
  EXPECT_EQ(match.out,
            "{\"subject\":\"docs/report.pdf\",\"match\":true,\"details\":[{\"term\":\"REFUND\",\"positions\":"
            "[{\"position\":54,\"found\":\"\"}]}],\"extracted\":\"pdf\"}\n");
}

TEST(DocumentCommandTest, TheIndexAnswersAsFindDoesWithDocumentsOn) {
  const std::string db = TempPath("documents.db");
  CommandSetup setup;
  setup.cwd = kDocuments;
  auto lines = [&](std::vector<std::string> args) {
    const CommandResult result = RunCommand(args, setup);
    EXPECT_LE(result.status, 1) << result.err;
    return SortedLines(result.out);
  };
  const CommandResult update = RunCommand({"index", "update", "--db", db, "-q", "-z", "--documents", "docs", "archives"}, setup);
  EXPECT_EQ(update.status, 0) << update.err;
  for (const char* templateText : {"refund", "memo AND remote", "quarterly", "größe", "speaker OR confidential"}) {
    SCOPED_TRACE(templateText);
    const auto walked = lines({"find", "docs", "archives", "-z", "--documents", "-t", templateText});
    EXPECT_FALSE(walked.empty());
    EXPECT_EQ(lines({"find", "--index", "--db", db, "docs", "archives", "-z", "--documents", "-t", templateText}),
              walked);
  }
  // Updated again without documents, every file is read again as bytes.
  EXPECT_EQ(RunCommand({"index", "update", "--db", db, "-q", "docs", "archives"}, setup).status, 0);
  EXPECT_EQ(lines({"find", "--index", "--db", db, "docs", "-t", "quarterly"}), std::vector<std::string>{});
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
}

TEST(DocumentCommandTest, MemberNamesAreEscapedOnATerminal) {
  const std::string zip = TempPath("names.zip");
  // A member named with an escape sequence, written as a zip holds it.
  const std::string name = "evil\x1b[31m.txt";
  const std::string body = "a refund\n";
  std::string local = std::string("PK\x03\x04", 4) + std::string("\x0a\x00\x00\x00\x00\x00", 6) +
                      std::string(4, '\0');
  // Stored, with its CRC-32 and sizes.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  crc = ~crc;
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  local += le32(crc) + le32(static_cast<uint32_t>(body.size())) + le32(static_cast<uint32_t>(body.size())) +
           le16(static_cast<uint16_t>(name.size())) + le16(0) + name + body;
  const std::string central = std::string("PK\x01\x02", 4) + le16(10) + le16(10) + le16(0) + le16(0) + le32(0) +
                              le32(crc) + le32(static_cast<uint32_t>(body.size())) +
                              le32(static_cast<uint32_t>(body.size())) + le16(static_cast<uint16_t>(name.size())) +
                              le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + name;
  const std::string end = std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(1) + le16(1) +
                          le32(static_cast<uint32_t>(central.size())) + le32(static_cast<uint32_t>(local.size())) +
                          le16(0);
  WriteFile(zip, local + central + end);
  CommandSetup setup;
  setup.out = StandardOutput::kTerminal;
  const CommandResult result = RunCommand({"find", "-z", "-t", "refund", zip}, setup);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(zip + "{evil\\e[31m.txt}"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\x1b' + std::string("[31m")), std::string::npos);
  std::remove(zip.c_str());
}

}  // namespace
}  // namespace vyn::testing
