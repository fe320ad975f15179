// The file search over documents and archives: members are hits of their
// own, named after their archive; a document that crashes the extractor,
// hangs it, is encrypted or is a bomb ends with one error for that file,
// and the search goes on; the library's default reads their bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "components/VYNDocumentText.h"
#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "extract/Document.h"
#include "platform/Application.h"

namespace vyn {
namespace {

const std::string kDocuments = VYN_TEST_DOCUMENTS;

struct Outcome {
  std::vector<std::string> found;
  std::vector<std::string> errors;
  std::string ended;
};

Outcome Search(const std::string& dir, const std::string& templateText, bool documents, bool archives, bool fast,
               int depth = 2) {
  TVYNSearchFileGrep grep;
  grep.SetThreadedSearch(false);
  grep.SetInternalFoundList(false);
  grep.SetDirs(kDocuments + "/" + dir + "/");
  grep.SetFileMasks("*");
  grep.SetTemplate(templateText);
  grep.SetListAhead(fast);
  grep.SetContentThreads(4);
  if (documents) grep.SetDocuments("all");
  grep.SetSearchArchives(archives);
  grep.SetArchiveDepth(depth);
  grep.SetExtractorHelper(VYN_TEST_HELPER);
  grep.SetDocumentMilliseconds(300);
  Outcome outcome;
  const size_t prefix = kDocuments.size() + dir.size() + 2;
  grep.SetOnFound(TVYNQOnFoundEvent([&](TObject*, PVYNQFileRecord record) {
    outcome.found.push_back((record->Dir + record->Filename).substr(prefix));
  }));
  grep.SetOnFileError(TVYNQOnFileErrorEvent([&](TObject*, std::string path, std::string why) {
    outcome.errors.push_back(path.substr(prefix) + ": " + why);
  }));
  grep.SetOnFinished(TNotifyEvent([&](TObject*) { outcome.ended = "finished"; }));
  grep.Execute();
  return outcome;
}

TEST(DocumentSearchTest, HostileDocumentsCostOnlyThemselves) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "read ahead" : "sequential");
    Outcome outcome = Search("hostile", "refund", true, true, fast);
    EXPECT_EQ(outcome.found, std::vector<std::string>{"fine.txt"});
    const std::set<std::string> errors(outcome.errors.begin(), outcome.errors.end());
    EXPECT_EQ(errors, (std::set<std::string>{
                          "bomb.zip{zeros.txt}: expands more than 1000 times its size (a bomb?)",
                          "crash.pdf: the extractor crashed on it (Aborted)",
                          "hang.pdf: the extractor took longer than 0.3 s on it",
                          "laughs.docx: word/document.xml: declares XML entities (no DTD is expanded)",
                          "locked.docx: encrypted document, skipped",
                          "locked.pdf: encrypted document, skipped",
                          "locked.zip{locked.zip.txt}: encrypted, skipped",
                          "truncated.pdf: not a readable PDF (damaged or truncated)",
                      }));
    EXPECT_EQ(outcome.errors.size(), errors.size());
    EXPECT_EQ(outcome.ended, "finished");
  }
}

TEST(DocumentSearchTest, MembersAreHitsOfTheirOwnInTheArchivesOrder) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "read ahead" : "sequential");
    Outcome outcome = Search("archives", "refund AND NOT nothing", true, true, fast);
    std::set<std::string> found(outcome.found.begin(), outcome.found.end());
    EXPECT_EQ(found, (std::set<std::string>{"app.log.bz2", "app.log.gz", "app.log.lz4", "app.log.xz", "app.log.zst",
                                            "box.7z{memo.txt}", "letters.zip{2024/refund.docx}",
                                            "letters.zip{2024/notes.txt}", "letters.zip{inner.zip}{deep.txt}",
                                            "letters.zip{nested.zip}{level2.zip}", "logs.tar.gz{logs/a.log}", "logs.tar.gz{logs/data.json.gz}",
                                            "logs.tar.gz{logs/inner.zip}{deep.txt}"}));
    EXPECT_TRUE(outcome.errors.empty());
    // Within an archive, its own order.
    auto at = [&](const std::string& name) {
      return std::find(outcome.found.begin(), outcome.found.end(), name) - outcome.found.begin();
    };
    EXPECT_LT(at("letters.zip{2024/refund.docx}"), at("letters.zip{2024/notes.txt}"));
    EXPECT_LT(at("letters.zip{2024/notes.txt}"), at("letters.zip{inner.zip}{deep.txt}"));
  }
}

TEST(DocumentSearchTest, TheDefaultReadsBytesAsBefore) {
  // A .docx is a zip: its words are not in its bytes (one of them is even
  // split in two runs), nor are those of the zip of letters.
  EXPECT_TRUE(Search("docs", "quarterly", false, false, false).found.empty());
  EXPECT_TRUE(Search("archives", "letter", false, false, false).found.empty());
  // Documents alone leave archives as bytes; archives alone take a .docx
  // for the zip it is.
  EXPECT_TRUE(Search("archives", "letter", true, false, false).found.empty());
  EXPECT_EQ(Search("archives", "letter", false, true, false).found,
            std::vector<std::string>{"letters.zip{2024/refund.docx}{word/document.xml}"});
  EXPECT_EQ(Search("archives", "letter", true, true, false).found,
            std::vector<std::string>{"letters.zip{2024/refund.docx}"});
}

// A caller who shows a hit's lines gets the text the check read, so that
// the document is not extracted again; by default none is kept.
TEST(DocumentSearchTest, TheCheckedTextIsKeptForTheCallerWhoAsks) {
  for (bool fast : {false, true}) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(fast ? "read ahead" : "sequential") + (keep ? ", kept" : ""));
      TVYNSearchFileGrep grep;
      grep.SetThreadedSearch(false);
      grep.SetInternalFoundList(false);
      grep.SetDirs(kDocuments + "/archives/");
      grep.SetFileMasks("letters.zip;logs.tar.gz");
      grep.SetTemplate("refund");
      grep.SetListAhead(fast);
      grep.SetDocuments("all");
      grep.SetSearchArchives(true);
      grep.SetKeepDocumentText(keep);
      std::map<std::string, std::string> texts;
      grep.SetOnFound(TVYNQOnFoundEvent([&](TObject*, PVYNQFileRecord record) {
        const auto& text = grep.FoundText();
        // Its start, to a NUL (the bytes of a zip after that hold its time).
        texts[record->Filename] = text == nullptr ? "none" : text->format + ":" + text->text.substr(0, 12).c_str();
      }));
      grep.Execute();
      auto kept = [keep](const std::string& text) { return keep ? text : std::string("none"); };
      EXPECT_EQ(texts, (std::map<std::string, std::string>{
                           {"letters.zip{2024/refund.docx}", kept("docx:A letter abo")},
                           {"letters.zip{2024/notes.txt}", kept(":notes about ")},
                           {"letters.zip{inner.zip}{deep.txt}", kept(":a refund dee")},
                           {"letters.zip{nested.zip}{level2.zip}", kept(":PK\x03\x04\x14")},
                           {"logs.tar.gz{logs/a.log}", kept(":refund reque")},
                           {"logs.tar.gz{logs/data.json.gz}", kept(":{\"refund\": 1")},
                           {"logs.tar.gz{logs/inner.zip}{deep.txt}", kept(":a refund dee")},
                       }));
    }
  }
}

// A C++ caller hands the refine component a document's text, part by
// part; positions are offsets in that text.
TEST(DocumentSearchTest, TheRefineComponentSearchesADocumentsText) {
  TVYNRefine refine;
  refine.SetTemplate("refund AND policy");
  TVYNDocumentText document;
  ASSERT_TRUE(document.Open(kDocuments + "/docs/report.pdf"));
  std::string member;
  TMemoryStream text;
  ASSERT_TRUE(document.Next(member, text));
  EXPECT_EQ(member, "");
  EXPECT_EQ(document.Format(), "pdf");
  EXPECT_EQ(document.Pages().size(), 2u);
  TVYNRefineDetail details;
  EXPECT_TRUE(refine.SearchTemplateInStream(text, details));
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details[0].Positions.at(0).Position, 54);
  EXPECT_FALSE(document.Next(member, text));
  // An archive's members, one after the other; a file of plain text is none.
  TVYNDocumentText archive("all", true);
  ASSERT_TRUE(archive.Open(kDocuments + "/archives/logs.tar.gz"));
  std::vector<std::string> members;
  while (archive.Next(member, text)) members.push_back(member);
  EXPECT_EQ(members, (std::vector<std::string>{"{logs/a.log}", "{logs/b.log}", "{logs/inner.zip}{deep.txt}",
                                              "{logs/data.json.gz}"}));
  EXPECT_FALSE(archive.Open(kDocuments + "/docs/plain.txt"));
  if (archive.Open(kDocuments + "/hostile/truncated.pdf")) {
    EXPECT_THROW(archive.Next(member, text), EReadError);
  }
}

}  // namespace
}  // namespace vyn
