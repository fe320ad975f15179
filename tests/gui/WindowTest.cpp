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
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTextBlock>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNSearchIndex.h"
#include "gui/VYNSearchWindow.h"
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
    QDir(config_.path()).removeRecursively();
    QDir().mkpath(config_.path());
    QDir(tree_.path()).removeRecursively();
    QDir().mkpath(tree_.path());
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

  void templateIsCheckedAsTyped_data() {
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("message");
    QTest::newRow("fine") << "report AND memo" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("ends too soon") << "report AND" << "syntax error at the end of the template";
    QTest::newRow("no operator") << "report memo" << "syntax error at character 8";
    QTest::newRow("stray bracket") << "a) OR b" << "syntax error at character 2";
    QTest::newRow("counted in characters") << QString::fromUtf8("café ελληνικά") << "syntax error at character 6";
  }
  void templateIsCheckedAsTyped() {
    QFETCH(QString, templ);
    QFETCH(QString, message);
    Open();
    test::TypeText(window_->TemplateEdit, templ);
    QCOMPARE(window_->TemplateEdit->property("templateError").toBool(), !message.isEmpty());
    QCOMPARE(window_->TemplateMessage->isVisible(), !message.isEmpty());
    QCOMPARE(window_->TemplateMessage->text(), message);
    QCOMPARE(window_->SearchButton->isEnabled(), message.isEmpty());
    QSignalSpy started(window_.get(), &TVYNSearchWindow::SearchStarted);
    QTest::keyClick(window_->TemplateEdit, Qt::Key_Return);
    QCOMPARE(started.count(), message.isEmpty() ? 1 : 0);
    if (!started.isEmpty()) QVERIFY(QSignalSpy(window_.get(), &TVYNSearchWindow::SearchEnded).wait(20000));
  }

  // A mask names entries: one holding '/' is marked and nothing is searched.
  void masksHoldNoSlash() {
    Open();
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

  // A file with more hits than the preview keeps: all are counted, the
  // first ones marked, and the summary says so. (Binary, so that no text
  // is shown: only what is kept matters here.)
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
    const QString said = QString(", %1 hits, the first %2 marked (F3, Shift+F3)")
                             .arg(QLocale().toString(many), QLocale().toString(many - 1));
    QVERIFY2(preview->Summary().contains(said), qPrintable(preview->Summary()));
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
    QTest::newRow("a template that does not compile")
        << QByteArray("object Search: TVYNSearchFileGrep\n  SearchString = 'a AND'\nend\n")
        << "Invalid search expression";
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
    for (const auto& file : files) {
      File(std::string("times/") + file.name, "text\n");
      const timespec times[2] = {file.accessed, file.modified};
      const std::string path = tree_.filePath("times/").toStdString() + file.name;
      QCOMPARE(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Neither reads the files, whose access times so stay as set.
    Open();
    window_->FoldersEdit->setText(tree_.filePath("times"));
    QSignalSpy ended(window_.get(), &TVYNSearchWindow::SearchEnded);
    window_->SearchButton->click();
    QVERIFY(ended.wait(20000));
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
      QVERIFY(exported[file.name]["hits"].is_null());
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

  // Tab goes down the form as it reads; Ctrl+B opens the builder.
  void keyboardGoesDownTheForm() {
    Open();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    window_->FoldersEdit->setFocus();
    QWidget* const expected[] = {window_->AddFolderButton, window_->NamesEdit, window_->TemplateEdit,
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

  // Run at 1x and (as its own test) at 2x scaling: every control of the
  // form gets at least the room it asks for.
  void layoutFitsTheWindow() {
    Open();
    window_->FiltersButton->setChecked(true);
    QApplication::processEvents();
    for (QWidget* control : window_->findChildren<QWidget*>()) {
      if (!control->isVisible() || control->objectName().isEmpty() || control->objectName().startsWith("qt_")) continue;
      const QSize wanted = control->minimumSizeHint();
      QVERIFY2(control->width() >= wanted.width() && control->height() >= wanted.height(),
               qPrintable(control->objectName()));
      const QRect inWindow(control->mapTo(window_.get(), QPoint(0, 0)), control->size());
      QVERIFY2(window_->rect().contains(inWindow), qPrintable(control->objectName()));
    }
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
        window_->ResultsView->selectRow(row);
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
