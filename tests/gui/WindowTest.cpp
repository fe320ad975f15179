// The search window driven as a user drives it, offscreen, on a fixture
// tree: a template typed and checked, a search and its list, the preview
// with its marks, Stop, the exports, and the settings kept between runs.
// Where the window shows what the command prints (found files, hits), the
// built command is run on the same files and the two are compared.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QSplitter>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMenu>
#include <QTreeWidget>
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTextBlock>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNSearchIndex.h"
#include "gui/VYNSearchWindow.h"
#include "tests/gui/TreeEdits.h"
#include "tests/support/TypeText.h"
#include "tests/support/Zone.h"

namespace vyn {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The texts the preview marks as hits, in order.
QStringList MarkedTexts(const QTextDocument& document) {
  QStringList marked;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      if (fragment.fragment().charFormat().hasProperty(QTextFormat::BackgroundBrush)) {
        marked << fragment.fragment().text();
      }
    }
  }
  return marked;
}

// The fields of a CSV line, unquoted.
QStringList CsvFields(const std::string& line) {
  QStringList fields{QString()};
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields << QString();
    } else {
      fields.back() += QChar::fromLatin1(c);
    }
  }
  return fields;
}

// The JSON Lines in text, one object a line.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::istringstream lines(text);
  std::vector<nlohmann::json> records;
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(config_.isValid() && tree_.isValid());
    config_.setAutoRemove(true);
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (config_.path() + "/cache").toUtf8());
    File("docs/report-2024.txt", "The report about the memo.\n");
    File("docs/letter.txt", "A letter with a report in it.\n");
    File("docs/old.txt", "report memo old\n");
    File("other/notes.txt", "nothing here\n");
    File("other/data.bin", std::string("report\0memo\0", 12));
  }
  void cleanup() {
    window_.reset();
    // By bytes: QDir misses a name that is no UTF-8.
    for (const QTemporaryDir* dir : {&config_, &tree_}) {
      std::filesystem::remove_all(dir->path().toStdString());
      std::filesystem::create_directories(dir->path().toStdString());
    }
  }

  void searchListsTheFilesFound() {
    Open();
    QCOMPARE(window_->windowTitle().left(9), QString("vynsearch"));
    QCOMPARE(window_->EncodingCombo->currentText(), QString("UTF-8"));
    test::TypeText(window_->TemplateEdit, QStringLiteral("report* AND (memo OR letter) AND NOT old"));
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    QTest::keyClick(window_->TemplateEdit, Qt::Key_Return);
    QVERIFY(ended.wait(20000));
    QCOMPARE(Names(), QStringList({"data.bin", "letter.txt", "report-2024.txt"}));
    QCOMPARE(window_->FoundLabel->text(), QString("3 files found"));
    QVERIFY2(window_->StatusLabel->text().startsWith("Finished:"), qPrintable(window_->StatusLabel->text()));
    QCOMPARE(window_->EndStatus(), QString("finished"));
    // Hits come in from the pool; sorting by them is by number.
    QTRY_COMPARE(Hits("report-2024.txt"), 2);
    QTRY_COMPARE(Hits("letter.txt"), 2);
    window_->ResultsView->sortByColumn(TVYNResultsModel::kSize, Qt::DescendingOrder);
    QCOMPARE(ViewNames(), QStringList({"letter.txt", "report-2024.txt", "data.bin"}));
  }

  // The index switch: without an index the folder is reported as the
  // command reports it and nothing is found; once built, the list is the
  // one of the search without the switch. The switch is kept with the
  // other settings.
  void indexSwitchAnswersFromTheIndex() {
    Open();
    window_->TemplateEdit->setText(QStringLiteral("report* AND (memo OR letter) AND NOT old"));
    const auto search = [this] {
      QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
      window_->SearchButton->click();
      return ended.wait(20000);
    };
    QVERIFY(search());
    const QStringList plain = Names();
    QCOMPARE(plain, QStringList({"data.bin", "letter.txt", "report-2024.txt"}));
    QVERIFY(!window_->FolderMessage->isVisibleTo(window_.get()));

    window_->UseIndexCheck->setChecked(true);
    QVERIFY(search());
    const QString dir = tree_.path() + "/";
    QCOMPARE(window_->FolderMessage->text(), dir + ": no index (vynsearch index update " + dir + " builds one)");
    QVERIFY(window_->FolderMessage->isVisibleTo(window_.get()));
    QCOMPARE(Names(), QStringList());

    TVYNSearchIndex index;
    index.Walk().SetDirs(tree_.path().toStdString());
    QVERIFY(index.Update());
    // The switch answers exactly: a file added since the update is found.
    File("docs/memo-since.txt", "report memo\n");
    QVERIFY(search());
    QCOMPARE(Names(), QStringList({"data.bin", "letter.txt", "memo-since.txt", "report-2024.txt"}));
    QVERIFY(!window_->FolderMessage->isVisibleTo(window_.get()));

    window_->close();
    QVERIFY(Slurp(TVYNSearchWindow::SettingsPath()).find("UseIndex = True") != std::string::npos);
    window_ = std::make_unique<TVYNSearchWindow>();
    QVERIFY(window_->UseIndexCheck->isChecked());
  }

  // What the window says under the template is what the command writes on
  // standard error, caret under the excerpt: the placed error with its
  // hint, the refusal of a template of blanks, a remark on a template that
  // compiles (which may be searched). An empty field searches by names.
  void templateIsCheckedAsTyped_data() {
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("searchable");
    QTest::addColumn<bool>("codePage");  // Windows-1252
    QTest::newRow("fine") << "report AND memo" << "" << false << true << false;
    QTest::newRow("empty") << "" << "" << false << true << false;
    QTest::newRow("blank") << " \t " << "the template is empty" << false << false << false;
    QTest::newRow("ends too soon") << "report AND"
                                   << "syntax error at the end of the template\n  report AND\n            ^\n"
                                      "hint: nothing follows AND: put a term after it"
                                   << true << false << false;
    QTest::newRow("no operator") << "report memo"
                                 << "syntax error at column 8\n  report memo\n         ^\n"
                                    "hint: join terms with AND, OR or NEAR"
                                 << true << false << false;
    QTest::newRow("stray bracket") << "a) OR b"
                                   << "syntax error at column 2\n  a) OR b\n   ^\n"
                                      "hint: this ) closes no (: remove it or add a ( before it"
                                   << true << false << false;
    QTest::newRow("counted in characters") << QString::fromUtf8("café ελληνικά")
                                           << QString::fromUtf8("syntax error at column 6\n  café ελληνικά\n       ^\n"
                                                                "hint: join terms with AND, OR or NEAR")
                                           << true << false << false;
    QTest::newRow("hyphen in a word") << "e-mail"
                                      << "  e-mail\n   ^\nhint: \"e-mail\" reads as e AND NOT mail; write "
                                         "\"e-mail\" in quotes for the phrase"
                                      << false << true << false;
    // The window's 8-bit text is stored as Windows-1252, never UTF-8 read
    // byte by byte: no word of --encoding.
    QTest::newRow("8-bit") << QString::fromUtf8("café ab")
                           << QString::fromUtf8("syntax error at column 6\n  café ab\n       ^\n"
                                                "hint: join terms with AND, OR or NEAR")
                           << true << false << true;
  }
  void templateIsCheckedAsTyped() {
    QFETCH(QString, templ);
    QFETCH(QString, message);
    QFETCH(bool, error);
    QFETCH(bool, searchable);
    QFETCH(bool, codePage);
    Open();
    if (codePage) window_->EncodingCombo->setCurrentIndex(1);
    test::TypeText(window_->TemplateEdit, templ);
    QCOMPARE(window_->TemplateEdit->property("templateError").toBool(), error);
    QCOMPARE(window_->TemplateMessage->isVisible(), !message.isEmpty());
    QCOMPARE(window_->TemplateMessage->text(), message);
    QVERIFY(window_->TemplateMessage->font().fixedPitch());
    QCOMPARE(window_->SearchButton->isEnabled(), searchable);
    QSignalSpy started(window_.get(), &TVYNSearchWindow::SearchStarted);
    QTest::keyClick(window_->TemplateEdit, Qt::Key_Return);
    QCOMPARE(started.count(), searchable ? 1 : 0);
    if (!started.isEmpty()) QVERIFY(QSignalSpy(window_.get(), &TVYNSearchWindow::SearchEnded).wait(20000));
  }

  // A mask names entries: one holding '/' is marked and nothing is searched.
  void masksHoldNoSlash() {
    Open();
    window_->TemplateEdit->setText(QStringLiteral("report"));
    window_->ExcludeDirEdit->setText(QStringLiteral("build/out"));
    QVERIFY(!window_->SearchButton->isEnabled());
    QVERIFY(window_->MasksMessage->isVisibleTo(window_.get()));
    QVERIFY(window_->MasksMessage->text().contains("build/out"));
    window_->ExcludeDirEdit->setText(QStringLiteral("build"));
    QVERIFY(window_->SearchButton->isEnabled());
    QVERIFY(!window_->MasksMessage->isVisibleTo(window_.get()));
  }

  // The walk's filters reach the search: hidden entries and folders left
  // out, the depth, files only.
  void walkFiltersApply() {
    File(".hidden/report-memo.txt", "report memo\n");
    File("docs/deep/er/report-memo.txt", "report memo\n");
    Open();
    window_->TemplateEdit->setText(QStringLiteral("report AND memo"));
    window_->SkipHiddenCheck->setChecked(true);
    window_->ExcludeDirEdit->setText(QStringLiteral("other"));
    window_->DepthSpin->setValue(2);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(Names(), QStringList({"old.txt", "report-2024.txt"}));
  }

  void previewMarksEveryHit() {
    Search("report* OR memo");
    Select("report-2024.txt");
    TVYNPreview* preview = window_->Preview();
    QTRY_VERIFY(preview->HitsKnown());
    QCOMPARE(preview->toPlainText(), QString("The report about the memo.\n"));
    QCOMPARE(MarkedTexts(*preview->document()), QStringList({"report", "memo"}));
    QVERIFY2(window_->PreviewLabel->text().contains("2 hits"), qPrintable(window_->PreviewLabel->text()));
    // F3 steps through the hits and comes round again; Shift+F3 goes back.
    QTest::keyClick(window_->ResultsView, Qt::Key_F3);
    QCOMPARE(preview->CurrentHit(), 0);
    QCOMPARE(preview->textCursor().position(), 4);
    QTest::keyClick(window_->ResultsView, Qt::Key_F3);
    QCOMPARE(preview->textCursor().position(), 21);
    QTest::keyClick(window_->ResultsView, Qt::Key_F3);
    QCOMPARE(preview->CurrentHit(), 0);
    QTest::keyClick(window_->ResultsView, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(preview->CurrentHit(), 1);

    Select("data.bin");
    QVERIFY(preview->IsBinary());
    QCOMPARE(preview->toPlainText(), QString());
    QTRY_VERIFY2(window_->PreviewLabel->text().contains("binary file"), qPrintable(window_->PreviewLabel->text()));
  }

  // Documents are read as text by default in the window: a PDF's preview
  // is its extracted text, its hits marked and its pages' first lines
  // marked; an archive's members are files of their own, previewed alike.
  // Unchecked, the switch searches their bytes again.
  void previewShowsTheTextOfAPdf() {
    for (const char* name : {"docs/report.pdf", "archives/letters.zip"}) {
      QVERIFY(QFile::copy(QStringLiteral(VYN_TEST_DOCUMENTS "/") + name,
                          tree_.path() + "/docs/" + QFileInfo(name).fileName()));
    }
    Search("refund*");
    QVERIFY(window_->DocumentsCheck->isChecked());
    QVERIFY(Names().contains("report.pdf"));
    QVERIFY(Names().contains("letters.zip{2024/refund.docx}"));
    Select("report.pdf");
    TVYNPreview* preview = window_->Preview();
    QTRY_VERIFY(preview->HitsKnown());
    QCOMPARE(preview->DocumentFormat(), std::string("pdf"));
    QCOMPARE(preview->toPlainText().left(60), QString("Quarterly report\nThe memo on remote work.\nsecond page\nrefund"));
    QCOMPARE(MarkedTexts(*preview->document()), QStringList({"refund"}));
    QCOMPARE(preview->PageLines(), (std::vector<int>{0, 2}));
    QVERIFY2(window_->PreviewLabel->text().contains("text from pdf, 2 pages"), qPrintable(window_->PreviewLabel->text()));
    QTRY_COMPARE(Hits("report.pdf"), 1);
    Select("letters.zip{2024/refund.docx}");
    QTRY_VERIFY(preview->HitsKnown());
    QVERIFY2(preview->toPlainText().startsWith("A letter about the refund."), qPrintable(preview->toPlainText()));
    QCOMPARE(MarkedTexts(*preview->document()), QStringList({"refund", "refund"}));

    window_->DocumentsCheck->setChecked(false);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QVERIFY(!Names().contains("report.pdf"));
    QVERIFY(!Names().contains("letters.zip{2024/refund.docx}"));
  }

  // In UTF-8 (the window's default) a word with accents is one term that
  // ignores case as Unicode does, and its hit is marked whole.
  void searchesUtf8Text() {
    File("docs/caf\xC3\xA9.txt", "Un CAF\xC3\x89 noir\n");
    Search(QString::fromUtf8("café"));
    QCOMPARE(Names(), QStringList({QString::fromUtf8("café.txt")}));
    Select("caf\xC3\xA9.txt");
    QTRY_VERIFY(window_->Preview()->HitsKnown());
    QCOMPARE(MarkedTexts(*window_->Preview()->document()), QStringList({QString::fromUtf8("CAFÉ")}));
  }

  // A large file is shown a piece at a time; a hit beyond what is shown is
  // reached by loading the pieces up to it.
  void largeFileLoadsInPieces() {
    std::string text;
    for (int line = 0; text.size() < 2 * TVYNPreview::kPreloadBytes; ++line) {
      text += "line " + std::to_string(line) + " of the filler that fills the file\n";
    }
    const int64_t needleAt = static_cast<int64_t>(text.size());
    text += "the needle at the end\n";
    File("big/large.txt", text);
    Search("needle");
    TVYNPreview* preview = window_->Preview();
    QSignalSpy pieces(preview, &TVYNPreview::PieceLoaded);
    Select("large.txt");
    QVERIFY(pieces.wait(20000));
    QVERIFY(preview->LoadedBytes() < preview->FileSize());
    QTRY_VERIFY_WITH_TIMEOUT(preview->LoadedBytes() >= TVYNPreview::kPreloadBytes, 20000);
    QVERIFY(pieces.count() > 1);
    // The first pieces are all it loads by itself.
    QTRY_VERIFY(!preview->Loading());
    QVERIFY(preview->LoadedBytes() < TVYNPreview::kPreloadBytes + TVYNPreview::kPieceBytes);
    QTRY_VERIFY(preview->HitsKnown());
    QCOMPARE(preview->Hits().size(), size_t{1});
    QCOMPARE(preview->Hits()[0].offset, needleAt + 4);
    QTest::keyClick(window_->ResultsView, Qt::Key_F3);
    QTRY_COMPARE_WITH_TIMEOUT(preview->CurrentHit(), 0, 20000);
    QVERIFY(preview->LoadedBytes() > needleAt);
    QCOMPARE(MarkedTexts(*preview->document()), QStringList({"needle"}));
    QCOMPARE(preview->textCursor().block().text(), QString("the needle at the end"));
  }

  // A file with more hits than the preview keeps: all are counted and the
  // first ones kept. (Binary, so that no text is shown: only what is kept
  // matters here; and a binary file offers no hits to step.)
  void previewKeepsTheFirstOfManyHits() {
    const auto many = static_cast<qlonglong>(TVYNPreview::kMaxMarkedHits) + 1;
    std::string text(1, '\0');
    for (qlonglong i = 0; i < many; ++i) text += "zq\n";
    File("many/hits.bin", text);
    Search("zq");
    Select("hits.bin");
    TVYNPreview* preview = window_->Preview();
    QTRY_VERIFY_WITH_TIMEOUT(preview->HitsKnown(), 20000);
    QCOMPARE(preview->HitCount(), many);
    QCOMPARE(preview->Hits().size(), TVYNPreview::kMaxMarkedHits);
    QCOMPARE(preview->Hits().back().offset, 1 + 3 * (many - 2));
    const QString said = QString("binary file: not shown as text, %1 hits").arg(QLocale().toString(many));
    QVERIFY2(preview->Summary().contains(said), qPrintable(preview->Summary()));
    // A binary file shows no text: there are no hits to step through.
    QVERIFY2(!preview->Summary().contains("F3"), qPrintable(preview->Summary()));
    QTest::keyClick(window_->ResultsView, Qt::Key_F3);
    QCOMPARE(preview->CurrentHit(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(qlonglong(Hits("hits.bin")), many, 20000);
  }

  // Esc stops the search the moment it has found its first file.
  void stopCancels() {
    for (int i = 0; i < 300; ++i) File("many/f" + std::to_string(i) + ".txt", "a needle\n");
    Open();
    window_->TemplateEdit->setText(QStringLiteral("needle"));
    connect(window_.get(), &TVYNSearchWindow::FileFound, this,
            [this] { QTest::keyClick(window_.get(), Qt::Key_Escape); }, Qt::SingleShotConnection);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(window_->EndStatus(), QString("cancelled"));
    QVERIFY2(window_->Results()->Count() < 300, qPrintable(QString::number(window_->Results()->Count())));
    QVERIFY(window_->StatusLabel->text().startsWith("Stopped:"));
    QVERIFY(window_->SearchButton->isEnabled());
    QVERIFY(!window_->StopButton->isEnabled());
  }

  // Closing the window while it searches stops the search first.
  void closingStopsTheSearchFirst() {
    for (int i = 0; i < 300; ++i) File("many/f" + std::to_string(i) + ".txt", "a needle\n");
    Open();
    window_->TemplateEdit->setText(QStringLiteral("needle"));
    connect(window_.get(), &TVYNSearchWindow::FileFound, this, [this] { window_->close(); },
            Qt::SingleShotConnection);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(window_->EndStatus(), QString("cancelled"));
    QTRY_VERIFY(!window_->isVisible());
    QVERIFY(QFile::exists(QString::fromStdString(TVYNSearchWindow::SettingsPath())));
  }

  void settingsAreStoredAndRestored() {
    Open();
    window_->NamesEdit->setText(QStringLiteral("*.txt;*.md"));
    window_->TemplateEdit->setText(QStringLiteral("memo"));
    window_->MatchCaseCheck->setChecked(true);
    window_->NearSpin->setValue(30);
    window_->RecurseCheck->setChecked(false);
    window_->EncodingCombo->setCurrentIndex(1);
    window_->MinSizeSpin->setValue(2);
    window_->MinSizeUnit->setCurrentIndex(1);
    window_->DateChecks[scdModifiedAfter]->setChecked(true);
    window_->DateEdits[scdModifiedAfter]->setDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4)));
    window_->AttributeChecks[0]->setChecked(true);
    window_->MaxSizeSpin->setValue(5);
    window_->MaxSizeUnit->setCurrentIndex(3);
    window_->AgeSpins[scdModifiedAfter]->setValue(3);
    window_->AgeUnits[scdModifiedAfter]->setCurrentIndex(2);
    window_->ExcludeEdit->setText(QStringLiteral("*.o;*~"));
    window_->ExcludeDirEdit->setText(QStringLiteral(".git"));
    window_->DepthSpin->setValue(2);
    window_->KindCombo->setCurrentIndex(ekFiles);
    window_->FollowLinksCheck->setChecked(false);
    window_->SkipHiddenCheck->setChecked(true);
    window_->IgnoreFilesCheck->setChecked(true);
    window_->close();
    const std::string path = TVYNSearchWindow::SettingsPath();
    QCOMPARE(QString::fromStdString(path), config_.path() + "/vynsearch/search.form");
    const std::string stored = Slurp(path);
    QVERIFY2(stored.find("SearchString = 'memo'") != std::string::npos, stored.c_str());
    struct stat status {};
    QCOMPARE(stat(path.c_str(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0600u);
    QCOMPARE(stat(config_.filePath("vynsearch").toLocal8Bit().constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0700u);

    window_ = std::make_unique<TVYNSearchWindow>();
    QCOMPARE(window_->FoldersEdit->text(), tree_.path());
    QCOMPARE(window_->NamesEdit->text(), QString("*.txt;*.md"));
    QCOMPARE(window_->TemplateEdit->text(), QString("memo"));
    QVERIFY(window_->MatchCaseCheck->isChecked());
    QCOMPARE(window_->NearSpin->value(), 30);
    QVERIFY(!window_->RecurseCheck->isChecked());
    QCOMPARE(window_->EncodingCombo->currentIndex(), 1);
    QCOMPARE(window_->MinSizeSpin->value(), 2);
    QCOMPARE(window_->MinSizeUnit->currentIndex(), 1);
    QVERIFY(window_->DateChecks[scdModifiedAfter]->isChecked());
    QCOMPARE(window_->DateEdits[scdModifiedAfter]->dateTime(), QDateTime(QDate(2020, 1, 2), QTime(3, 4)));
    QVERIFY(window_->AttributeChecks[0]->isChecked());
    QCOMPARE(window_->MaxSizeSpin->value(), 5);
    QCOMPARE(window_->MaxSizeUnit->currentIndex(), 3);
    QCOMPARE(window_->AgeSpins[scdModifiedAfter]->value(), 3);
    QCOMPARE(window_->AgeUnits[scdModifiedAfter]->currentIndex(), 2);
    QCOMPARE(window_->ExcludeEdit->text(), QString("*.o;*~"));
    QCOMPARE(window_->ExcludeDirEdit->text(), QString(".git"));
    QCOMPARE(window_->DepthSpin->value(), 2);
    QCOMPARE(window_->KindCombo->currentIndex(), int(ekFiles));
    QVERIFY(!window_->FollowLinksCheck->isChecked());
    QVERIFY(window_->SkipHiddenCheck->isChecked());
    QVERIFY(window_->IgnoreFilesCheck->isChecked());
    QVERIFY(!window_->SkipBinaryCheck->isChecked());
    QVERIFY(window_->FiltersPanel->isVisibleTo(window_.get()));
    QVERIFY(window_->SettingsProblem().isEmpty());
    // Folders named on the command line replace the stored ones.
    window_ = std::make_unique<TVYNSearchWindow>(std::vector<std::string>{"/tmp"});
    QCOMPARE(window_->FoldersEdit->text(), QString("/tmp"));
  }

  void corruptSettingsAreSetAside_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a form") << QByteArray("\x01\x02 garbage") << "";
    QTest::newRow("unknown property") << QByteArray("object Search: TVYNSearchFileGrep\n  Bogus = 1\nend\n")
                                      << "Bogus";
    QTest::newRow("cut short") << QByteArray("object Search: TVYNSearchFileGrep\n  FileMasks = '*.t") << "";
  }
  void corruptSettingsAreSetAside() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, reason);
    const std::string path = TVYNSearchWindow::SettingsPath();
    QVERIFY(QDir().mkpath(config_.filePath("vynsearch")));
    std::ofstream(path, std::ios::binary) << stored.toStdString();
    window_ = std::make_unique<TVYNSearchWindow>();
    const QString problem = window_->SettingsProblem();
    QVERIFY2(problem.contains("could not be read") && problem.contains(reason), qPrintable(problem));
    QVERIFY(window_->SettingsBanner->isVisibleTo(window_.get()));
    QCOMPARE(window_->SettingsBanner->text(), problem);
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
    QCOMPARE(QByteArray::fromStdString(Slurp(path + ".corrupt")), stored);
    QCOMPARE(window_->NamesEdit->text(), QString("*"));
    QCOMPARE(window_->TemplateEdit->text(), QString());
    // The window works on, and stores good settings again.
    window_->close();
    window_ = std::make_unique<TVYNSearchWindow>();
    QVERIFY(window_->SettingsProblem().isEmpty());
  }

  // A second corrupt file is set aside beside the copy of the first, which
  // stays as it was.
  void corruptSettingsKeepEarlierCopies() {
    const std::string path = TVYNSearchWindow::SettingsPath();
    QVERIFY(QDir().mkpath(config_.filePath("vynsearch")));
    const std::string faults[] = {"first garbage", "second garbage", "third garbage"};
    for (const std::string& fault : faults) {
      std::ofstream(path, std::ios::binary) << fault;
      window_ = std::make_unique<TVYNSearchWindow>();
      QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }
    QCOMPARE(Slurp(path + ".corrupt"), faults[0]);
    QCOMPARE(Slurp(path + ".corrupt.2"), faults[1]);
    QCOMPARE(Slurp(path + ".corrupt.3"), faults[2]);
    QVERIFY2(window_->SettingsProblem().contains(QString::fromStdString(path + ".corrupt.3")),
             qPrintable(window_->SettingsProblem()));
  }

  // A stored template that does not compile is shown to be mended, and
  // every other setting stays.
  void storedTemplateThatDoesNotCompile() {
    const std::string path = TVYNSearchWindow::SettingsPath();
    QVERIFY(QDir().mkpath(config_.filePath("vynsearch")));
    std::ofstream(path) << "object Search: TVYNSearchFileGrep\n  Dirs = '/tmp'\n  FileMasks = '*.txt'\n"
                           "  SearchOptions.MatchCase = True\n  SearchString = 'memo AND'\nend\n";
    window_ = std::make_unique<TVYNSearchWindow>();
    const QString problem = window_->SettingsProblem();
    QVERIFY2(problem.contains("does not compile") && problem.contains("Invalid search expression"),
             qPrintable(problem));
    QVERIFY(window_->SettingsBanner->isVisibleTo(window_.get()));
    QCOMPARE(window_->FoldersEdit->text(), QString("/tmp"));
    QCOMPARE(window_->NamesEdit->text(), QString("*.txt"));
    QVERIFY(window_->MatchCaseCheck->isChecked());
    QCOMPARE(window_->TemplateEdit->text(), QString("memo AND"));
    QVERIFY(window_->TemplateEdit->property("templateError").toBool());
    QVERIFY(!window_->SearchButton->isEnabled());
    QVERIFY(QFile::exists(QString::fromStdString(path)));
    QVERIFY(!QFile::exists(QString::fromStdString(path + ".corrupt")));
  }

  // What is no settings file at all is set aside too, without reading it
  // whole or waiting on it: one past the size limit, a link to a device
  // that never ends, a FIFO nobody writes to.
  void unreadableSettingsAreSetAside_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("too large") << "large" << "larger than 16 MiB";
    QTest::newRow("a link to /dev/zero") << "zero" << "not a regular file";
    QTest::newRow("a FIFO") << "fifo" << "not a regular file";
  }
  void unreadableSettingsAreSetAside() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const std::string path = TVYNSearchWindow::SettingsPath();
    QVERIFY(QDir().mkpath(config_.filePath("vynsearch")));
    if (kind == "large") {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      QVERIFY(fd >= 0);
      QCOMPARE(::ftruncate(fd, (off_t{16} << 20) + 1), 0);
      ::close(fd);
    } else if (kind == "zero") {
      QCOMPARE(::symlink("/dev/zero", path.c_str()), 0);
    } else {
      QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    }
    window_ = std::make_unique<TVYNSearchWindow>();
    const QString problem = window_->SettingsProblem();
    QVERIFY2(problem.contains("could not be read") && problem.contains(reason), qPrintable(problem));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(path)) && !QFileInfo(QString::fromStdString(path)).isSymLink());
    QCOMPARE(window_->NamesEdit->text(), QString("*"));
    ::unlink((path + ".corrupt").c_str());
  }

  void exportsWriteTheList() {
    File("odd/caf\xC3\xA9.txt", "memo\n");
    File("odd/\xFF.txt", "memo\n");
    File("odd/=HYPERLINK(x).txt", "memo\n");
    Search("memo");
    const QString csv = config_.filePath("found.csv");
    QVERIFY(window_->Export(csv, TVYNExportFormat::kCsv));
    const std::string table = Slurp(csv.toStdString());
    QCOMPARE(QString::fromStdString(table.substr(0, table.find('\r'))),
             QString("path,dir,filename,attr,size,created,accessed,modified,hits"));
    QVERIFY2(table.find(",\"'=HYPERLINK(x).txt\",") != std::string::npos, table.c_str());
    QCOMPARE(std::count(table.begin(), table.end(), '\n'), 1 + window_->Results()->Count());

    const QString jsonl = config_.filePath("found.jsonl");
    QVERIFY(window_->Export(jsonl, TVYNExportFormat::kJsonLines));
    std::istringstream lines(Slurp(jsonl.toStdString()));
    std::vector<nlohmann::ordered_json> records;
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::ordered_json::parse(line));
    QCOMPARE(int(records.size()), window_->Results()->Count() + 1);
    std::vector<std::string> keys;
    for (const auto& item : records.front().items()) keys.push_back(item.key());
    QCOMPARE(keys, (std::vector<std::string>{"type", "path", "dir", "filename", "attr", "size", "created",
                                             "accessed", "modified", "hits"}));
    std::set<nlohmann::ordered_json> names;
    for (const auto& record : records) {
      if (record["type"] == "found") names.insert(record["filename"]);
    }
    QVERIFY(names.count("caf\xC3\xA9.txt"));
    QVERIFY(names.count(nlohmann::ordered_json{{"bytes", "/y50eHQ="}}));
    // Times as find --json writes them: local, to the second, with the offset.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    for (const auto& record : records) {
      if (record["type"] == "found") QVERIFY(std::regex_match(record["modified"].get<std::string>(), stamp));
    }
    QCOMPARE(records.back().dump(), std::string(R"({"type":"end","status":"finished","found":)") +
                                        std::to_string(window_->Results()->Count()) + "}");
    // An export that cannot be written says so and leaves nothing behind.
    QVERIFY(!window_->Export(config_.filePath("missing/found.csv"), TVYNExportFormat::kCsv));
  }

  // The list, the CSV export and the JSON export say of a file what
  // `vynsearch find --json` says, field by field: also of a modification at
  // an odd second and of times before 1980, in a zone with daylight saving.
  void listAndExportsAgreeWithFind() {
#ifndef VYNSEARCH_BIN
    QSKIP("the vynsearch command is not built");
#endif
    const testing::ScopedTimeZone zone(testing::kCentralEurope);
    const struct {
      const char* name;
      timespec accessed, modified;
      const char* accessedText;
      const char* modifiedText;
    } files[] = {
        {"odd.txt", testing::UniversalTime(2021, 5, 6, 9, 10, 11),
         testing::UniversalTime(2021, 5, 5, 8, 0, 7, 500'000'000), "2021-05-06T11:10:11+02:00",
         "2021-05-05T10:00:07+02:00"},
        {"old.txt", testing::UniversalTime(1976, 1, 2, 3, 4, 5), testing::UniversalTime(1975, 6, 1, 4, 6, 7),
         "1976-01-02T04:04:05+01:00", "1975-06-01T06:06:07+02:00"},
    };
    const auto setTimes = [this, &files] {
      for (const auto& file : files) {
        const timespec times[2] = {file.accessed, file.modified};
        const std::string path = tree_.filePath("times/").toStdString() + file.name;
        QCOMPARE(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      }
    };
    for (const auto& file : files) File(std::string("times/") + file.name, "text\n");
    setTimes();
    // The window lists each file as its walk saw it, before it reads it for
    // the template and its hits; reading may move the access times, which
    // are set again for find, which reads nothing.
    Open();
    window_->FoldersEdit->setText(tree_.filePath("times"));
    window_->TemplateEdit->setText(QStringLiteral("text"));
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    for (const auto& file : files) QTRY_COMPARE(Hits(file.name), 1);
    setTimes();
    std::string printed;
    QVERIFY(Command({"find", "--json", "--encoding=utf-8", tree_.filePath("times")}, printed));
    std::map<std::string, nlohmann::json> found;
    for (const nlohmann::json& record : JsonLines(printed)) {
      if (record["type"] == "found") found[record["filename"]] = record;
    }
    const QString csv = config_.filePath("times.csv");
    const QString jsonl = config_.filePath("times.jsonl");
    QVERIFY(window_->Export(csv, TVYNExportFormat::kCsv));
    QVERIFY(window_->Export(jsonl, TVYNExportFormat::kJsonLines));
    std::map<std::string, QStringList> rows;
    std::istringstream table(Slurp(csv.toStdString()));
    for (std::string line; std::getline(table, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const QStringList fields = CsvFields(line);
      rows[fields.value(2).toStdString()] = fields;
    }
    std::map<std::string, nlohmann::json> exported;
    for (const nlohmann::json& record : JsonLines(Slurp(jsonl.toStdString()))) {
      if (record["type"] == "found") exported[record["filename"]] = record;
    }
    const char* const keys[] = {"path", "dir", "filename", "attr", "size", "created", "accessed", "modified"};
    // A short form with seconds, whatever the machine's locale.
    struct LocaleScope {
      QLocale before;
      ~LocaleScope() { QLocale::setDefault(before); }
    } restored;
    QLocale::setDefault(QLocale::c());
    for (const auto& file : files) {
      const nlohmann::json& command = found[file.name];
      QVERIFY2(command.is_object(), file.name);
      QCOMPARE(command["accessed"], nlohmann::json(file.accessedText));
      QCOMPARE(command["modified"], nlohmann::json(file.modifiedText));
      // CSV: the header's columns, the times as the JSON has them.
      const QStringList& row = rows[file.name];
      QCOMPARE(row.size(), 9);
      for (int column = 0; column < 8; ++column) {
        const nlohmann::json& value = command[keys[column]];
        const std::string text = value.is_null() ? "" : value.is_string() ? value.get<std::string>() : value.dump();
        QCOMPARE(row[column], QString::fromStdString(text));
      }
      for (const char* key : keys) QCOMPARE(exported[file.name][key], command[key]);
      QCOMPARE(exported[file.name]["hits"], nlohmann::json(1));
      // The list: the same file, its local time in the locale's short form.
      const int at = Row(file.name);
      QVERIFY(at >= 0);
      const auto cell = [this, at](int column, int role) {
        return window_->Results()->data(window_->Results()->index(at, column), role);
      };
      QCOMPARE(cell(TVYNResultsModel::kName, Qt::DisplayRole).toString().toStdString(),
               command["filename"].get<std::string>());
      QCOMPARE(cell(TVYNResultsModel::kFolder, Qt::DisplayRole).toString().toStdString(),
               command["dir"].get<std::string>());
      QCOMPARE(cell(TVYNResultsModel::kSize, Qt::UserRole).toLongLong(), command["size"].get<qlonglong>());
      const QDateTime modified = QDateTime::fromString(QString::fromStdString(command["modified"]), Qt::ISODate);
      QCOMPARE(cell(TVYNResultsModel::kModified, Qt::DisplayRole).toString(),
               QLocale().toString(modified, QLocale::ShortFormat));
    }
    // In a locale whose short form has no seconds, the list shows them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString shown =
        window_->Results()
            ->data(window_->Results()->index(Row("odd.txt"), TVYNResultsModel::kModified), Qt::DisplayRole)
            .toString();
    QVERIFY2(shown.contains("10:00:07"), qPrintable(shown));
    // Sorted by the exact times.
    window_->ResultsView->sortByColumn(TVYNResultsModel::kModified, Qt::AscendingOrder);
    QCOMPARE(ViewNames(), QStringList({"old.txt", "odd.txt"}));
  }

  // The preview marks, and the list counts, the hits of the terms outside
  // every NOT only: what `vynsearch grep -o` prints of the same file.
  void hitsLeaveOutTermsUnderNot_data() {
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("marked");
    QTest::newRow("OR NOT") << "alpha OR NOT beta" << QByteArray("alpha beta\nbeta alpha\n")
                            << QStringList({"alpha", "alpha"});
    QTest::newRow("AND NOT, absent") << "alpha AND NOT gamma" << QByteArray("beta alpha\nalpha beta\n")
                                     << QStringList({"alpha", "alpha"});
    QTest::newRow("under a nested NOT") << "beta AND NOT (alpha AND gamma)" << QByteArray("alpha beta\n")
                                        << QStringList({"beta"});
    QTest::newRow("UTF-8, case ignored") << QString::fromUtf8("CAFÉ OR NOT thé")
                                         << QByteArray("un caf\xC3\xA9, un th\xC3\xA9, un CAF\xC3\x89\n")
                                         << QStringList({QString::fromUtf8("café"), QString::fromUtf8("CAFÉ")});
  }
  void hitsLeaveOutTermsUnderNot() {
#ifndef VYNSEARCH_BIN
    QSKIP("the vynsearch command is not built");
#endif
    QFETCH(QString, templ);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, marked);
    File("not/subject.txt", text.toStdString());
    Search(templ);
    Select("subject.txt");
    TVYNPreview* preview = window_->Preview();
    QTRY_VERIFY(preview->HitsKnown());
    QCOMPARE(MarkedTexts(*preview->document()), marked);
    QTRY_COMPARE(Hits("subject.txt"), int(marked.size()));
    std::string printed;
    QVERIFY(Command({"grep", "-o", "--encoding=utf-8", templ, tree_.filePath("not/subject.txt")}, printed));
    QCOMPARE(QString::fromUtf8(printed).split('\n', Qt::SkipEmptyParts), marked);
  }

  // The lines under each file are those `vynsearch grep -n -C1` prints of
  // it, line for line, with the breaks between groups, and the hits marked
  // where `grep --json` puts them.
  void linesUnderResultsAgreeWithGrep() {
#ifndef VYNSEARCH_BIN
    QSKIP("the vynsearch command is not built");
#endif
    File("lines/groups.txt", "intro\nthe memo here\nmiddle\nfiller\nfiller two\na report, a memo\nend\n");
    File("lines/adjacent.txt", "M\xC3\x89MO m\xC3\xA9mo\nreport\nlast\n");
    File("lines/crlf.txt", "x\r\nmemo\r\ny\r\n");
    File("lines/none.txt", "nothing\n");
    const QString templ = QString::fromUtf8("mémo OR memo OR report*");
    Open();
    window_->FoldersEdit->setText(tree_.filePath("lines"));
    window_->TemplateEdit->setText(templ);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(Names(), QStringList({"adjacent.txt", "crlf.txt", "groups.txt"}));
    for (const TVYNFoundFile& file : window_->Results()->Files()) {
      const int row = Row(file.filename);
      QSignalSpy listed(window_.get(), &TVYNSearchWindow::LinesListed);
      window_->ResultsView->expand(window_->ViewIndex(row));
      QVERIFY(listed.wait(20000));
      const std::vector<TVYNFoundLine>* lines = window_->Results()->Lines(row);
      QVERIFY(lines != nullptr);
      // As grep -n writes them: N:text, N-text for context, -- between.
      QStringList shown;
      std::vector<std::vector<std::pair<int, int>>> marks;
      for (const TVYNFoundLine& line : *lines) {
        if (line.kind == TVYNFoundLine::kBreak) {
          shown << "--";
        } else {
          shown << QString("%1%2%3")
                       .arg(line.number)
                       .arg(line.kind == TVYNFoundLine::kMatched ? ':' : '-')
                       .arg(line.text);
          if (line.kind == TVYNFoundLine::kMatched) marks.push_back(line.marks);
        }
      }
      const QString path = QString::fromStdString(file.Path());
      std::string printed;
      QVERIFY(Command({"grep", "-n", "-C1", "--color=never", "--encoding=utf-8", templ, path}, printed));
      QCOMPARE(shown, QString::fromUtf8(printed).remove('\r').split('\n', Qt::SkipEmptyParts));
      QVERIFY(Command({"grep", "--json", "--encoding=utf-8", templ, path}, printed));
      std::vector<std::vector<std::pair<int, int>>> expected;
      for (const nlohmann::json& record : JsonLines(printed)) {
        if (record["type"] != "match") continue;
        const std::string text = record["data"]["lines"]["text"];
        std::vector<std::pair<int, int>> spans;
        const auto position = [&text](size_t byte) { return int(QString::fromUtf8(text.substr(0, byte)).size()); };
        for (const nlohmann::json& hit : record["data"]["submatches"]) {
          spans.emplace_back(position(hit["start"]), position(hit["end"]));
        }
        expected.push_back(spans);
      }
      QCOMPARE(marks, expected);
    }
    // A file matched through NOT alone holds no line to show.
    window_->TemplateEdit->setText("NOT zebra");
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QSignalSpy listed(window_.get(), &TVYNSearchWindow::LinesListed);
    window_->ResultsView->expand(window_->ViewIndex(Row("none.txt")));
    QVERIFY(listed.wait(20000));
    QCOMPARE(window_->Results()->Lines(Row("none.txt"))->size(), size_t{1});
    QCOMPARE(window_->Results()->Lines(Row("none.txt"))->front().kind, TVYNFoundLine::kNote);
  }

  // Matching in each line or paragraph: the files are those grep lists
  // with the same --scope, the lines under each the ones it prints, and
  // the choice is kept with the other settings.
  void scopeChoosesWhatTheTemplateAnswersFor() {
#ifndef VYNSEARCH_BIN
    QSKIP("the vynsearch command is not built");
#endif
    File("scoped/split.txt", "an error here\nthe disk there\n");
    File("scoped/one.txt", "intro\nerror on disk\nend\n");
    File("scoped/para.txt", "error in\nthe disk\n\nother\n");
    const QString templ = "error AND disk";
    for (const auto& [index, scope] : {std::pair{1, "line"}, std::pair{2, "paragraph"}}) {
      Open();
      window_->FoldersEdit->setText(tree_.filePath("scoped"));
      window_->TemplateEdit->setText(templ);
      window_->ScopeCombo->setCurrentIndex(index);
      QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
      window_->SearchButton->click();
      QVERIFY(ended.wait(20000));
      std::string printed;
      QVERIFY(Command({"grep", "-l", "--scope", scope, templ, tree_.filePath("scoped")}, printed));
      QStringList listed;
      for (const QString& path : QString::fromStdString(printed).split('\n', Qt::SkipEmptyParts)) {
        listed << QFileInfo(path).fileName();
      }
      listed.sort();
      QCOMPARE(Names(), listed);
      const int row = Row("one.txt");
      QSignalSpy linesListed(window_.get(), &TVYNSearchWindow::LinesListed);
      window_->ResultsView->expand(window_->ViewIndex(row));
      QVERIFY(linesListed.wait(20000));
      QStringList shown;
      for (const TVYNFoundLine& line : *window_->Results()->Lines(row)) {
        shown << (line.kind == TVYNFoundLine::kBreak ? QString("--")
                                                     : QString("%1%2%3")
                                                           .arg(line.number)
                                                           .arg(line.kind == TVYNFoundLine::kMatched ? ':' : '-')
                                                           .arg(line.text));
      }
      QVERIFY(Command({"grep", "-n", "-C1", "--color=never", "--scope", scope, templ, tree_.filePath("scoped/one.txt")},
                      printed));
      QCOMPARE(shown, QString::fromStdString(printed).split('\n', Qt::SkipEmptyParts));
      window_.reset();
      Open();
      QCOMPARE(window_->ScopeCombo->currentIndex(), index);
    }
  }

  // A long line shows the part around its first hit, the rest an ellipsis.
  void longLinesAreCutAroundTheirHit() {
    const std::string before(5000, 'a'), after(5000, 'b');
    File("long/line.txt", before + " needle " + after + "\n");
    Search("needle");
    QSignalSpy listed(window_.get(), &TVYNSearchWindow::LinesListed);
    window_->ResultsView->expand(window_->ViewIndex(Row("line.txt")));
    QVERIFY(listed.wait(20000));
    const TVYNFoundLine& line = window_->Results()->Lines(Row("line.txt"))->front();
    QVERIFY(line.text.startsWith(QChar(0x2026)) && line.text.endsWith(QChar(0x2026)));
    QVERIFY(line.text.size() <= kMaxLineBytes + 2);
    QCOMPARE(line.marks.size(), size_t{1});
    QCOMPARE(line.text.mid(line.marks[0].first, line.marks[0].second - line.marks[0].first), QString("needle"));
  }

  // A line opens its file at that line in the desktop's editor when that
  // editor takes a line; a file, or an editor that takes none, opens as
  // the desktop opens it.
  void linesOpenAtTheirLine_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("gedit") << "gedit %U" << "gedit" << QStringList{"+2", "PATH"};
    QTest::newRow("kate") << "/usr/bin/kate -b %U" << "/usr/bin/kate" << QStringList{"-b", "--line", "2", "PATH"};
    QTest::newRow("code") << "/usr/share/code/code --unity-launch %F" << "/usr/share/code/code"
                          << QStringList{"--unity-launch", "--goto", "PATH:2"};
    QTest::newRow("quoted") << "\"/opt/my editor/gvim\" -f %F" << "/opt/my editor/gvim"
                            << QStringList{"-f", "+2", "PATH"};
    QTest::newRow("in a terminal") << "TERMINAL gvim %F" << "" << QStringList{};
    QTest::newRow("no editor") << "libreoffice --writer %U" << "" << QStringList{};
  }
  void linesOpenAtTheirLine() {
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    // The user's choice for plain text, which comes before the machine's.
    const QString data = config_.filePath("data"), apps = config_.filePath("data/applications");
    QVERIFY(QDir().mkpath(apps));
    qputenv("XDG_DATA_HOME", data.toUtf8());
    const bool terminal = exec.startsWith("TERMINAL ");
    std::ofstream(apps.toStdString() + "/editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Editor\nExec=" << exec.remove("TERMINAL ").toStdString()
        << "\nTerminal=" << (terminal ? "true" : "false") << "\n";
    QVERIFY(QDir().mkpath(config_.path()));
    std::ofstream(config_.filePath("mimeapps.list").toStdString())
        << "[Default Applications]\ntext/plain=editor.desktop;\n";
    File("open/notes.txt", "first\nthe memo\nlast\n");
    Search("memo");
    std::vector<TVYNLaunch> launched;
    window_->Launcher = [&launched](const TVYNLaunch& launch) {
      launched.push_back(launch);
      return true;
    };
    const QModelIndex file = window_->ViewIndex(Row("notes.txt"));
    QSignalSpy listed(window_.get(), &TVYNSearchWindow::LinesListed);
    window_->ResultsView->expand(file);
    QVERIFY(listed.wait(20000));
    // The line that holds the hit, after the one of context.
    const QModelIndex line = window_->ResultsView->model()->index(1, 0, file);
    QCOMPARE(window_->Results()->Lines(Row("notes.txt"))->at(1).number, uint64_t{2});
    emit window_->ResultsView->activated(line);
    window_->ResultsView->setCurrentIndex(file);
    emit window_->ResultsView->activated(file);
    QCOMPARE(launched.size(), size_t{2});
    const QString path = tree_.filePath("open/notes.txt");
    QCOMPARE(launched[0].program, program);
    QCOMPARE(launched[0].arguments, arguments.replaceInStrings("PATH", path));
    if (program.isEmpty()) QCOMPARE(launched[0].url, QUrl::fromLocalFile(path));
    QVERIFY(launched[1].program.isEmpty());
    QCOMPARE(launched[1].url, QUrl::fromLocalFile(path));
    qunsetenv("XDG_DATA_HOME");
  }

  // As you type: a search follows the pause, and one that runs is stopped
  // for it; names narrow the list at once; the switch turns it all off.
  void searchAsYouType() {
    // In many folders: the walk turns to the event loop at each, where the
    // pause that the typing started ends.
    for (int i = 0; i < 300; ++i) File("many/d" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".txt", "a needle\n");
    Open();
    window_->FoldersEdit->setText(tree_.filePath("many"));
    QVERIFY(window_->AsYouTypeCheck->isChecked());
    window_->TypingTimer->setInterval(0);
    QStringList ends;
    connect(window_.get(), &TVYNSearchWindow::SearchEnded, this, [&] { ends << window_->EndStatus(); });
    QSignalSpy started(window_.get(), &TVYNSearchWindow::SearchStarted);
    // The second half of the template is typed as the first search finds
    // its first file: that search stops, and the whole template is searched.
    connect(
        window_.get(), &TVYNSearchWindow::FileFound, this,
        [this] { test::TypeText(window_->TemplateEdit, QStringLiteral("dle")); }, Qt::SingleShotConnection);
    test::TypeText(window_->TemplateEdit, QStringLiteral("nee*"));
    QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 2, 20000);
    QCOMPARE(started.count(), 2);
    QCOMPARE(ends, QStringList({"cancelled", "finished"}));
    QCOMPARE(window_->TemplateEdit->text(), QString("nee*dle"));
    QCOMPARE(window_->Results()->Count(), 300);
    // What the typing searched on the way is no entry of the history.
    QCOMPARE(window_->TemplateHistory->count(), 1);
    QCOMPARE(window_->TemplateHistory->itemText(0), QString("nee*dle"));

    // Names filter what is listed before the search that follows them.
    window_->TypingTimer->setInterval(60 * 60 * 1000);
    window_->NamesEdit->selectAll();
    test::TypeText(window_->NamesEdit, QStringLiteral("f1*"));
    QCOMPARE(window_->ResultsView->model()->rowCount(), 111);
    QVERIFY(window_->TypingTimer->isActive());
    window_->TypingTimer->stop();

    window_->AsYouTypeCheck->setChecked(false);
    test::TypeText(window_->TemplateEdit, QStringLiteral("x"));
    QVERIFY(!window_->TypingTimer->isActive());
    window_->close();
    window_ = std::make_unique<TVYNSearchWindow>();
    QVERIFY(!window_->AsYouTypeCheck->isChecked());
  }

  // The template and folder fields remember what was searched, the latest
  // first, with Up and Down; at most kHistoryEntries of each are kept.
  void historyIsKept() {
    Search("memo");
    window_->TemplateEdit->setText("report");
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    const auto entries = [](const QComboBox* box) {
      QStringList items;
      for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
      return items;
    };
    QCOMPARE(entries(window_->TemplateHistory), QStringList({"report", "memo"}));
    window_->TemplateEdit->setText("draft");
    const char* const steps[] = {"report", "memo", "memo", "report", "draft"};
    const Qt::Key keys[] = {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down};
    for (size_t i = 0; i < std::size(steps); ++i) {
      QTest::keyClick(window_->TemplateEdit, keys[i]);
      QCOMPARE(window_->TemplateEdit->text(), QString(steps[i]));
    }
    window_->close();
    window_ = std::make_unique<TVYNSearchWindow>();
    QCOMPARE(entries(window_->TemplateHistory), QStringList({"report", "memo"}));
    QCOMPARE(entries(window_->FoldersHistory), QStringList({tree_.path()}));

    // A stored history longer than the limit is cut to it.
    window_.reset();
    // Each entry a line: joined by #10 in the text form.
    std::string many;
    for (int i = 0; i < TVYNSearchWindow::kHistoryEntries + 10; ++i) many += "t" + std::to_string(i) + "'#10'";
    const std::string state = Slurp(TVYNSearchWindow::WindowStatePath());
    QVERIFY(state.find("TemplateHistory") != std::string::npos);
    std::ofstream(TVYNSearchWindow::WindowStatePath())
        << "object Window: TVYNWindowState\n  TemplateHistory = '" << many.substr(0, many.size() - 5) << "'\nend\n";
    window_ = std::make_unique<TVYNSearchWindow>();
    QCOMPARE(window_->TemplateHistory->count(), TVYNSearchWindow::kHistoryEntries);
    QCOMPARE(window_->TemplateHistory->itemText(0), QString("t0"));
  }

  // The window's size, its splitter, the list's columns and sort come
  // back at the next start.
  void windowStateIsRestored() {
    Search("memo");
    window_->resize(900, 640);
    QApplication::processEvents();
    window_->Splitter->setSizes({600, 300});
    window_->ResultsView->setColumnWidth(TVYNResultsModel::kName, 321);
    window_->ResultsView->sortByColumn(TVYNResultsModel::kSize, Qt::DescendingOrder);
    const QList<int> splitter = window_->Splitter->sizes();
    window_->close();
    window_ = std::make_unique<TVYNSearchWindow>(std::vector<std::string>{tree_.path().toStdString()});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QCOMPARE(window_->size(), QSize(900, 640));
    QCOMPARE(window_->Splitter->sizes(), splitter);
    QCOMPARE(window_->ResultsView->columnWidth(TVYNResultsModel::kName), 321);
    QCOMPARE(window_->ResultsView->header()->sortIndicatorSection(), int(TVYNResultsModel::kSize));
    QCOMPARE(window_->ResultsView->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    // Largest first.
    QCOMPARE(ViewNames(), QStringList({"report-2024.txt", "old.txt", "data.bin"}));
  }

  // The line under the template keeps its room: a template that stops
  // compiling as it is typed moves nothing below it.
  void templateMessageKeepsItsRoom() {
    Open();
    const int top = window_->ResultsView->mapTo(window_.get(), QPoint(0, 0)).y();
    test::TypeText(window_->TemplateEdit, QStringLiteral("memo AND"));
    QVERIFY(window_->TemplateMessage->isVisible());
    QApplication::processEvents();
    QCOMPARE(window_->ResultsView->mapTo(window_.get(), QPoint(0, 0)).y(), top);
  }

  // A search saved by name comes back whole from the menu, in another
  // window too; names that make no file name are refused with a reason.
  void savedSearches() {
    Open();
    window_->NamesEdit->setText("*.txt");
    window_->TemplateEdit->setText("memo AND report*");
    window_->MatchCaseCheck->setChecked(true);
    window_->MinSizeSpin->setValue(3);
    window_->MinSizeUnit->setCurrentIndex(1);
    QString error;
    QVERIFY2(window_->SaveSearch(QString::fromUtf8("Mémos / weekly"), &error), qPrintable(error));
    QVERIFY(!window_->SaveSearch("   ", &error));
    QVERIFY(!window_->SaveSearch(QString(300, 'n'), &error));
    QVERIFY2(error.contains("too long"), qPrintable(error));
    QCOMPARE(window_->SavedSearches(), QStringList({QString::fromUtf8("Mémos / weekly")}));
    const QDir saved(QString::fromStdString(TVYNSearchWindow::SavedSearchesDir()));
    QCOMPARE(saved.entryList(QDir::Files).size(), 1);
    QVERIFY(Slurp(TVYNSearchWindow::SavedSearchesDir() + "/" + saved.entryList(QDir::Files)[0].toStdString())
                .find("SearchString = 'memo AND report*'") != std::string::npos);

    window_->close();
    window_ = std::make_unique<TVYNSearchWindow>();
    window_->NamesEdit->setText("*");
    window_->TemplateEdit->setText("other");
    window_->MatchCaseCheck->setChecked(false);
    window_->MinSizeSpin->setValue(0);
    QMenu* menu = window_->SearchesButton->menu();
    emit menu->aboutToShow();
    QAction* open = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == QString::fromUtf8("Mémos / weekly")) open = action;
    }
    QVERIFY(open);
    open->trigger();
    QCOMPARE(window_->NamesEdit->text(), QString("*.txt"));
    QCOMPARE(window_->TemplateEdit->text(), QString("memo AND report*"));
    QVERIFY(window_->MatchCaseCheck->isChecked());
    QCOMPARE(window_->MinSizeSpin->value(), 3);
    QCOMPARE(window_->MinSizeUnit->currentIndex(), 1);
    QVERIFY(!window_->OpenSearch("missing", &error));
    QVERIFY(window_->DeleteSearch(QString::fromUtf8("Mémos / weekly")));
    QVERIFY(window_->SavedSearches().isEmpty());
  }

  // The Filters button says how many filters are on, folded or not, and
  // Reset turns them off.
  void filtersShowHowManyAreOn() {
    Open();
    window_->TemplateEdit->setText("memo");
    QVERIFY(!window_->FiltersPanel->isVisibleTo(window_.get()));
    QCOMPARE(window_->FiltersButton->text(), QString("Fi&lters"));
    QVERIFY(!window_->ResetFiltersButton->isEnabled());
    window_->MinSizeSpin->setValue(10);
    window_->MinSizeUnit->setCurrentIndex(1);
    QCOMPARE(window_->FiltersButton->text(), QString("Fi&lters (1)"));
    window_->ExcludeDirEdit->setText("other");
    window_->AttributeChecks[0]->setChecked(true);
    QCOMPARE(window_->FiltersButton->text(), QString("Fi&lters (3)"));
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(window_->Results()->Count(), 0);
    QVERIFY(window_->ResetFiltersButton->isEnabled());
    window_->ResetFiltersButton->click();
    QCOMPARE(window_->FiltersButton->text(), QString("Fi&lters"));
    QCOMPARE(window_->MinSizeSpin->value(), 0);
    QVERIFY(window_->ExcludeDirEdit->text().isEmpty());
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(Names(), QStringList({"data.bin", "old.txt", "report-2024.txt"}));
  }

  // A new search, one that finds nothing too, leaves no file of the last
  // one in the preview.
  void newSearchClearsThePreview() {
    Search("memo");
    Select("report-2024.txt");
    QTRY_VERIFY(window_->Preview()->HitsKnown());
    QVERIFY(!window_->Preview()->toPlainText().isEmpty());
    window_->TemplateEdit->setText("zebra");
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(window_->Results()->Count(), 0);
    QVERIFY(window_->Preview()->toPlainText().isEmpty());
    QVERIFY(window_->PreviewLabel->text().isEmpty());
  }

  // Selecting a file shows its first hit; stepping says which hit is in
  // hand.
  void previewSaysWhichHit() {
    std::string text;
    for (int line = 1; line <= 400; ++line) text += line % 30 == 0 ? "a needle here\n" : "hay\n";
    File("hay/stack.txt", text);
    Search("needle");
    Select("stack.txt");
    TVYNPreview* preview = window_->Preview();
    QTRY_VERIFY(preview->HitsKnown());
    QCOMPARE(preview->HitCount(), 13);
    QTRY_COMPARE(preview->textCursor().block().blockNumber(), 29);
    QVERIFY(preview->viewport()->rect().contains(preview->cursorRect()));
    QVERIFY2(preview->Summary().contains(", 13 hits (F3"), qPrintable(preview->Summary()));
    for (int i = 0; i < 3; ++i) QTest::keyClick(window_->ResultsView, Qt::Key_F3);
    QVERIFY2(preview->Summary().contains(", hit 3 of 13 (F3"), qPrintable(preview->Summary()));
    QCOMPARE(window_->PreviewLabel->text(), preview->Summary());
  }

  // The status counts folders and their entries ("." and ".." are none),
  // each noun as its number has it; what could not be read opens a list.
  void statusCountsAndUnreadableList() {
    Search("");
    QVERIFY2(window_->StatusLabel->text().startsWith("Finished: 3 folders, 7 entries, 7 found"),
             qPrintable(window_->StatusLabel->text()));
    window_->FoldersEdit->setText(tree_.filePath("other"));
    window_->NamesEdit->setText("notes.txt");
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QVERIFY2(window_->StatusLabel->text().startsWith("Finished: 1 folder, 1 entry, 1 found"),
             qPrintable(window_->StatusLabel->text()));

    // Two links that lead round to each other, followed.
    QVERIFY(QDir().mkpath(tree_.filePath("loop")));
    QCOMPARE(::symlink("b", tree_.filePath("loop/a").toLocal8Bit().constData()), 0);
    QCOMPARE(::symlink("a", tree_.filePath("loop/b").toLocal8Bit().constData()), 0);
    window_->FoldersEdit->setText(tree_.path());
    window_->NamesEdit->setText("*");
    window_->FollowLinksCheck->setChecked(true);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(window_->Unreadable().size(), size_t{2});
    QVERIFY2(window_->StatusLabel->text().contains(">2 could not be read</a>"),
             qPrintable(window_->StatusLabel->text()));
    emit window_->StatusLabel->linkActivated("unreadable");
    auto* dialog = window_->findChild<QDialog*>("UnreadableDialog");
    QVERIFY(dialog && dialog->isVisible());
    auto* list = dialog->findChild<QTreeWidget*>("UnreadableList");
    QCOMPARE(list->topLevelItemCount(), 2);
    QSet<QString> paths;
    for (int i = 0; i < 2; ++i) {
      paths << list->topLevelItem(i)->text(0);
      QCOMPARE(list->topLevelItem(i)->text(1), QString::fromStdString(window_->Unreadable()[size_t(i)].second));
      QVERIFY(!list->topLevelItem(i)->text(1).isEmpty());
    }
    QCOMPARE(paths, QSet<QString>({tree_.filePath("loop/a"), tree_.filePath("loop/b")}));
  }

  // Sizes as people read them, a type for each name, none of either for
  // a folder's size; the export follows the list's order.
  void sizesTypesAndExportOrder() {
    File("sized/big.txt", std::string(12700, 'x'));
    Open();
    window_->FoldersEdit->setText(tree_.filePath("sized"));
    window_->NamesEdit->setText("*");
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    const auto cell = [this](const std::string& name, int column, int role = Qt::DisplayRole) {
      return window_->Results()->data(window_->Results()->index(Row(name), column), role);
    };
    QCOMPARE(cell("big.txt", TVYNResultsModel::kSize).toString(),
             QLocale().formattedDataSize(12700, 1, QLocale::DataSizeIecFormat));
    QCOMPARE(cell("big.txt", TVYNResultsModel::kType).toString(),
             QMimeDatabase().mimeTypeForName("text/plain").comment());
    QVERIFY(!cell("big.txt", TVYNResultsModel::kName, Qt::DecorationRole).value<QIcon>().isNull());

    window_->FoldersEdit->setText(tree_.path());
    window_->KindCombo->setCurrentIndex(ekDirs);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
    QCOMPARE(Names(), QStringList({"docs", "other", "sized"}));
    QCOMPARE(cell("docs", TVYNResultsModel::kSize).toString(), QString());
    QCOMPARE(cell("docs", TVYNResultsModel::kType).toString(), QString("Folder"));
    window_->ResultsView->sortByColumn(TVYNResultsModel::kName, Qt::DescendingOrder);
    const QString csv = config_.filePath("sorted.csv");
    QVERIFY(window_->Export(csv, TVYNExportFormat::kCsv));
    std::istringstream table(Slurp(csv.toStdString()));
    QStringList exported;
    for (std::string line; std::getline(table, line);) exported << CsvFields(line).value(2);
    QCOMPARE(exported, QStringList({"filename", "sized", "other", "docs"}));
  }

  // Enter searches from every box of the form, as from its lines.
  void enterSearchesFromAnyBox() {
    Open();
    QWidget* const boxes[] = {window_->WholeWordsCheck, window_->NearSpin,      window_->EncodingCombo,
                              window_->MinSizeSpin,     window_->DateChecks[0], window_->DateEdits[0],
                              window_->ExcludeEdit,     window_->KindCombo,     window_->FoldersEdit};
    window_->FiltersButton->setChecked(true);
    QSignalSpy started(window_.get(), &TVYNSearchWindow::SearchStarted);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    for (QWidget* box : boxes) {
      const qsizetype before = started.count();
      box->setEnabled(true);
      QTest::keyClick(box, Qt::Key_Return);
      QVERIFY2(started.count() == before + 1, qPrintable(box->objectName()));
      QVERIFY(ended.wait(20000));
    }
  }

  // Every control a user can reach has a name a screen reader says.
  void everyControlHasAnAccessibleName() {
    Open();
    window_->FiltersButton->setChecked(true);
    Search("memo");
    window_->ShowUnreadable();
    QStringList unnamed;
    for (QWidget* control : window_->findChildren<QWidget*>()) {
      if (control->focusPolicy() == Qt::NoFocus || control->objectName().startsWith("qt_")) continue;
      // The parts of a box are the box's, and so is its list.
      if (qobject_cast<QAbstractSpinBox*>(control->parentWidget())) continue;
      if (control->parentWidget() && control->parentWidget()->inherits("QComboBoxPrivateContainer")) continue;
      if (control->accessibleName().isEmpty()) {
        unnamed << QString("%1 %2").arg(control->metaObject()->className(), control->objectName());
      }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
  }

  void rowsDragOutAsFileUrls() {
    Search("memo");
    const int row = Row("report-2024.txt");
    std::unique_ptr<QMimeData> mime(window_->Results()->mimeData({window_->Results()->index(row, 0),
                                                                  window_->Results()->index(row, 2)}));
    QCOMPARE(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(tree_.filePath("docs/report-2024.txt"))});
  }

  void buildOpensTheBuilderOnTheTemplate() {
    Open();
    window_->TemplateEdit->setText(QStringLiteral("a OR b"));
    QTimer::singleShot(0, this, [] {
      auto* form = qobject_cast<TVYNRVEForm*>(QApplication::activeModalWidget());
      QVERIFY(form);
      QCOMPARE(form->SearchMemo->Text(), std::string("a OR b"));
      form->SearchMemo->SetText("x AND NOT y");
      form->MCCheck->setChecked(true);
      form->OKButton->click();
    });
    QTest::mouseClick(window_->BuildButton, Qt::LeftButton);
    QCOMPARE(window_->TemplateEdit->text(), QString("x AND NOT y"));
    QVERIFY(window_->MatchCaseCheck->isChecked());
  }

  // A tree edit in the dialog's text interface reaches its memo, and OK
  // hands the window what both show.
  void buildKeepsTreeEdits_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("result");
    for (const test::TreeEdit& row : test::kTreeEdits) QTest::newRow(row.edit) << row.edit << row.result;
  }
  void buildKeepsTreeEdits() {
    QFETCH(QString, edit);
    QFETCH(QString, result);
    Open();
    window_->TemplateEdit->setText(test::kTreeEditsTemplate);
    QString memo;
    test::EditNextDialog(this, edit, memo);
    window_->BuildButton->click();
    QCOMPARE(memo, result);
    QCOMPARE(window_->TemplateEdit->text(), result);
  }

  // Tab goes down the form as it reads; Ctrl+B opens the builder.
  void keyboardGoesDownTheForm() {
    Open();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    window_->FoldersEdit->setFocus();
    QWidget* const expected[] = {window_->AddFolderButton, window_->NamesEdit, window_->TemplateHistory,
                                 window_->BuildButton, window_->WholeWordsCheck};
    for (QWidget* next : expected) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    bool opened = false;
    QTimer::singleShot(0, this, [&opened] {
      opened = qobject_cast<TVYNRVEForm*>(QApplication::activeModalWidget()) != nullptr;
      if (opened) QApplication::activeModalWidget()->close();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(opened);
  }

  // Run at 1x and (as its own test) at 2x scaling on a 1600x1000 screen:
  // every control of the form gets at least the room it asks for and lies
  // in the window, at the size it opens with and at 640x480, the Filters
  // panel open (its controls in the panel, which scrolls). The options wrap
  // onto more rows rather than widen the window.
  void layoutFitsTheWindow_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("as opened") << QSize();
    QTest::newRow("640x480") << QSize(640, 480);
  }
  void layoutFitsTheWindow() {
    QFETCH(QSize, size);
    Open();
    window_->FiltersButton->setChecked(true);
    if (size.isValid()) {
      QVERIFY2(
          window_->minimumSizeHint().width() <= size.width() && window_->minimumSizeHint().height() <= size.height(),
          qPrintable(
              QString("%1x%2").arg(window_->minimumSizeHint().width()).arg(window_->minimumSizeHint().height())));
      window_->resize(size);
    }
    QApplication::processEvents();
    if (size.isValid()) QCOMPARE(window_->size(), size);
    const QRect panel(QPoint(0, 0), window_->FiltersPanel->size());
    for (QWidget* control : window_->findChildren<QWidget*>()) {
      if (!control->isVisible() || control->objectName().isEmpty() || control->objectName().startsWith("qt_")) continue;
      const QSize wanted = control->minimumSizeHint();
      QVERIFY2(control->width() >= wanted.width() && control->height() >= wanted.height(),
               qPrintable(QString("%1: %2x%3 for %4x%5")
                              .arg(control->objectName())
                              .arg(control->width())
                              .arg(control->height())
                              .arg(wanted.width())
                              .arg(wanted.height())));
      const bool scrolled = window_->FiltersPanel->isAncestorOf(control);
      QWidget* within = scrolled ? window_->FiltersPanel : static_cast<QWidget*>(window_.get());
      const QRect place(control->mapTo(within, QPoint(0, 0)), control->size());
      QVERIFY2((scrolled ? panel : window_->rect()).contains(place), qPrintable(control->objectName()));
    }
  }

  // The window's smallest size, and the one it opens with, fit the screen.
  void windowFitsTheScreen() {
    Open();
    const QRect screen = window_->screen()->availableGeometry();
    QVERIFY2(
        window_->minimumSizeHint().width() <= screen.width() && window_->minimumSizeHint().height() <= screen.height(),
        qPrintable(QString("%1x%2 on %3x%4")
                       .arg(window_->minimumSizeHint().width())
                       .arg(window_->minimumSizeHint().height())
                       .arg(screen.width())
                       .arg(screen.height())));
    QVERIFY(window_->width() <= screen.width() && window_->height() <= screen.height());
  }

 private:
  void File(const std::string& name, const std::string& bytes) {
    const std::string path = tree_.path().toStdString() + "/" + name;
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void Open() {
    window_ = std::make_unique<TVYNSearchWindow>(std::vector<std::string>{tree_.path().toStdString()});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void Search(const QString& templ) {
    Open();
    window_->TemplateEdit->setText(templ);
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
  }
  QStringList Names() const {
    QStringList names;
    for (const TVYNFoundFile& file : window_->Results()->Files()) names << QString::fromStdString(file.filename);
    names.sort();
    return names;
  }
  QStringList ViewNames() const {
    QStringList names;
    for (int row = 0; row < window_->Results()->Count(); ++row) {
      names << QString::fromStdString(window_->Results()->File(window_->SourceRow(row)).filename);
    }
    return names;
  }
  int Row(const std::string& name) const {
    for (int row = 0; row < window_->Results()->Count(); ++row) {
      if (window_->Results()->File(row).filename == name) return row;
    }
    return -1;
  }
  int Hits(const std::string& name) const { return window_->Results()->File(Row(name)).hits; }
  // Runs the built command with args in this process's environment, and
  // answers whether it ended with status 0; printed receives its output.
  static bool Command(const QStringList& args, std::string& printed) {
#ifdef VYNSEARCH_BIN
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(VYNSEARCH_BIN), args);
    const bool ended = process.waitForFinished(-1);
    printed = process.readAllStandardOutput().toStdString();
    if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
    qWarning("vynsearch %s: %s", qPrintable(args.join(' ')), process.readAllStandardError().constData());
#else
    Q_UNUSED(args);
    printed.clear();
#endif
    return false;
  }
  void Select(const std::string& name) {
    for (int row = 0; row < window_->Results()->Count(); ++row) {
      if (window_->Results()->File(window_->SourceRow(row)).filename == name) {
        window_->ResultsView->selectionModel()->setCurrentIndex(
            window_->ResultsView->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window_->ResultsView->setFocus();
        return;
      }
    }
    QFAIL(("no row " + name).c_str());
  }

  QTemporaryDir config_;
  QTemporaryDir tree_;
  std::unique_ptr<TVYNSearchWindow> window_;
};

}  // namespace vyn

QTEST_MAIN(vyn::WindowTest)
#include "WindowTest.moc"
