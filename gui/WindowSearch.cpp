// The search window's search: the file search component, threaded and
// reading ahead, with its events turned into rows of the list (handed over
// in batches ten times a second), a status line, hit counts found on pool
// threads for the files listed and the lines of a file unfolded; a search
// again as the form is typed, the one that runs stopped first; the list of
// what could not be read.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "gui/ResultsView.h"
#include "gui/VYNSearchWindow.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "print/DisplayHits.h"
#include "walk/Plan.h"

namespace vyn {

void TVYNSearchWindow::Search() { StartSearch(false); }

void TVYNSearchWindow::StartSearch(bool typed) {
  TypingTimer->stop();
  if (!templateValid_ || templateBlank_ || !masksValid_) return;
  if (searching_) {
    // This one starts once the running one has ended.
    restartTyped_ = restartPending_ ? restartTyped_ && typed : typed;
    restartPending_ = true;
    Stop();
    return;
  }
  ++*generation_;
  pool_.clear();
  linesPool_.clear();
  results_->Clear();
  pending_.clear();
  unreadable_.clear();
  dirs_ = files_ = errors_ = 0;
  currentDir_.clear();
  cancelled_ = false;
  endStatus_.clear();
  // Nothing of the last search stays in sight.
  preview_->ShowFile("", searched_);
  Remember(TemplateHistory, TemplateEdit->text(), typed);
  Remember(FoldersHistory, FoldersEdit->text(), typed);
  searchedForm_ = FormText();

  ApplySettings(*grep_);
  const TVYNSearchOptions& options = *grep_->SearchOptions();
  searched_ = {grep_->GetTemplate(), options.MatchCase(), options.WholeWordsOnly(), options.NearestLength(),
               options.TextEncoding(), grep_->ContentScope(),
               grep_->Documents(), grep_->SearchArchives()};
  results_->SetLinesShown(!searched_.templateText.empty());
  sorted_->SetNameMasks(grep_->FileMasks());
  grep_->SetThreadedSearch(true);
  grep_->SetInternalFoundList(false);
  grep_->SetResultValues(TVYNQResults::FromBits(0x7F));
  grep_->SetContentThreads(0);
  // Stop is meant at once, also in the middle of a large file.
  grep_->SetInterruptChecks(true);
  // The window changes nothing in the tree while it searches, but counting
  // hits and the preview read files found, which can move their access
  // times; with an access-time limit the walk reads each entry as it comes.
  const TVYNQCheckDates dates = grep_->CheckDates();
  const bool accessTimes = dates.Contains(scdAccessedAfter) || dates.Contains(scdAccessedBefore) ||
                           grep_->RelativeDate(scdAccessedAfter) != 0 || grep_->RelativeDate(scdAccessedBefore) != 0;
  grep_->SetListAhead(!accessTimes);

  grep_->SetOnDirChange(TVYNQOnFileChangeEvent([this](TObject*, std::string path) {
    ++dirs_;
    currentDir_ = std::move(path);
  }));
  // The listing's "." and ".." are no entries of a folder.
  grep_->SetOnFileChange(TVYNQOnFileChangeEvent([this](TObject*, std::string name) {
    if (name != "." && name != "..") ++files_;
  }));
  grep_->SetOnFound(TVYNQOnFoundEvent([this](TObject*, PVYNQFileRecord record) {
    TVYNFoundFile file;
    file.dir = record->Dir;
    file.filename = record->Filename;
    file.attr = record->AttrLetters;
    file.size = record->Size;
    file.created = record->CreateTime;
    file.accessed = record->LastAccessTime;
    file.modified = record->LastModifiedTime;
    const std::string path = file.Path();
    pending_.push_back(std::move(file));
    emit FileFound(PathText(path));
  }));
  // A listed folder that yields nothing (no index, cannot be read) is said
  // where it stays; a file's problem passes in the status bar.
  const auto folderOf = [](std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  };
  std::set<std::string> folders;
  for (const std::string& dir : walk::SplitList(grep_->Dirs())) folders.insert(folderOf(dir));
  FolderMessage->clear();
  FolderMessage->hide();
  grep_->SetOnFileError(TVYNQOnFileErrorEvent([this, folders, folderOf](TObject*, std::string path, std::string why) {
    ++errors_;
    if (unreadable_.size() < kMaxUnreadableKept) unreadable_.emplace_back(path, why);
    const QString text = PathText(path + ": " + why);
    if (folders.contains(folderOf(path))) {
      FolderMessage->setText(FolderMessage->text().isEmpty() ? text : FolderMessage->text() + '\n' + text);
      FolderMessage->show();
    } else {
      statusBar()->showMessage(text, 5000);
    }
  }));
  grep_->SetOnCancel(TNotifyEvent([this](TObject*) { cancelled_ = true; }));
  grep_->SetOnEnd(TNotifyEvent([this](TObject*) { SearchEnd(); }));

  searching_ = true;
  UpdateState();
  SaveSettings();
  flushTimer_->start();
  emit SearchStarted();
  // Returns at once; the walk runs on this thread when the worker's request
  // comes in, and keeps the window's events flowing while it runs.
  grep_->Execute();
}

void TVYNSearchWindow::Stop() {
  if (searching_) grep_->Cancel();
}

QString TVYNSearchWindow::FormText() const { return FoldersEdit->text() + QLatin1Char('\n') + TemplateEdit->text(); }

void TVYNSearchWindow::Typed(bool names) {
  if (!AsYouTypeCheck->isChecked()) return;
  // Names narrow the list at once; the search that follows finds the rest.
  if (names && masksValid_) sorted_->SetNameMasks(QFile::encodeName(NamesEdit->text().trimmed()).toStdString());
  TypingTimer->start();
}

void TVYNSearchWindow::FlushFound() {
  if (pending_.empty()) return;
  const size_t first = static_cast<size_t>(results_->Count());
  results_->Append(std::move(pending_));
  pending_.clear();
  CountHits(first);
  emit FilesFound(results_->Count());
}

void TVYNSearchWindow::ShowStatus() {
  const QLocale locale;
  const int found = results_->Count() + static_cast<int>(pending_.size());
  FoundLabel->setText(tr("%1 found").arg(Counted(found, "file", "files")));
  QString text = searching_                   ? tr("Searching")
                 : endStatus_ == "cancelled" ? tr("Stopped")
                 : endStatus_ == "finished"  ? tr("Finished")
                                             : tr("Ready");
  if (searching_ || !endStatus_.isEmpty()) {
    text += tr(": %1, %2, %3 found")
                .arg(Counted(static_cast<qlonglong>(dirs_), "folder", "folders"),
                     Counted(static_cast<qlonglong>(files_), "entry", "entries"), locale.toString(found));
    // The list of them, a click away.
    if (errors_ > 0) {
      text += QStringLiteral(", <a href=\"unreadable\">%1</a>")
                  .arg(tr("%1 could not be read").arg(locale.toString(static_cast<qulonglong>(errors_))));
    }
  }
  if (searching_ && !currentDir_.empty()) {
    text += QStringLiteral("&nbsp; ") + PathText(currentDir_).toHtmlEscaped();
  }
  StatusLabel->setText(text);
}

void TVYNSearchWindow::SearchEnd() {
  FlushFound();
  flushTimer_->stop();
  searching_ = false;
  endStatus_ = cancelled_ ? QStringLiteral("cancelled") : QStringLiteral("finished");
  ShowStatus();
  UpdateState();
  emit SearchEnded();
  // Still inside the search's call; the window goes, or the next search
  // starts, once that has returned.
  if (closePending_) {
    QTimer::singleShot(0, this, [this] { close(); });
  } else if (restartPending_) {
    restartPending_ = false;
    QTimer::singleShot(0, this, [this, typed = restartTyped_] { StartSearch(typed); });
  }
}

void TVYNSearchWindow::CountHits(size_t first) {
  if (searched_.templateText.empty()) return;
  std::vector<std::pair<int, std::string>> rows;
  for (size_t row = first; row < results_->Files().size(); ++row) {
    rows.emplace_back(static_cast<int>(row), results_->Files()[row].Path());
  }
  const uint64_t generation = generation_->load();
  pool_.start([this, rows = std::move(rows), generation, counter = generation_, settings = searched_] {
    // Counted as the preview marks them, one at a time.
    TVYNRefine refine;
    const print::HitTerms terms = CompileMatchSettings(settings, refine) ? print::HitTerms(refine) : print::HitTerms();
    scan::Pump pump([] {});
    for (const auto& [row, path] : rows) {
      if (counter->load() != generation) return;
      int hits = TVYNFoundFile::kHitsFailed;
      try {
        std::string text;
        std::vector<int64_t> pages;
        std::string format;
        std::unique_ptr<TStream> subject;
        if (DocumentText(path, settings, text, pages, format)) {
          auto memory = std::make_unique<TMemoryStream>();
          memory->Write(text.data(), static_cast<int64_t>(text.size()));
          memory->Seek(0, TSeekOrigin::soBeginning);
          subject = std::move(memory);
        } else {
          subject = std::make_unique<TFileStream>(path, TFileStream::OpenMode::kReadRegular);
        }
        print::DisplayHits found(*subject, terms, pump);
        int spans = 0;
        for (scan::HitSpan span; found.NextSpan(span);) ++spans;
        hits = spans;
      } catch (const Exception&) {
      }
      // Queued to the window, which drops it when the search has changed.
      QMetaObject::invokeMethod(
          this, [this, counter, generation, row = row, hits] {
            if (counter->load() == generation) results_->SetHits(row, hits);
          },
          Qt::QueuedConnection);
    }
  });
}

void TVYNSearchWindow::FindLines(int row) {
  const std::string path = results_->File(row).Path();
  const uint64_t generation = generation_->load();
  linesPool_.start([this, row, path, generation, counter = generation_, settings = searched_] {
    std::vector<TVYNFoundLine> lines =
        FindFileLines(path, settings, [&counter, generation] { return counter->load() != generation; });
    // Queued to the window, which drops it when the search has changed.
    QMetaObject::invokeMethod(
        this,
        [this, counter, generation, row, lines = std::move(lines)]() mutable {
          if (counter->load() != generation) return;
          results_->SetLines(row, std::move(lines));
          emit LinesListed(row);
        },
        Qt::QueuedConnection);
  });
}

void TVYNSearchWindow::ShowUnreadable() {
  auto* dialog = findChild<QDialog*>(QStringLiteral("UnreadableDialog"));
  if (dialog == nullptr) {
    dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("UnreadableDialog"));
    dialog->setWindowTitle(tr("What could not be read"));
    auto* layout = new QVBoxLayout(dialog);
    auto* list = new QTreeWidget;
    list->setObjectName(QStringLiteral("UnreadableList"));
    list->setAccessibleName(tr("Entries that could not be read"));
    list->setHeaderLabels({tr("Path"), tr("Why")});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(list);
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("UnreadableNote"));
    layout->addWidget(note);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(close, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(close);
    dialog->resize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 24);
    NameForScreenReaders(dialog);
  }
  auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("UnreadableList"));
  list->clear();
  QList<QTreeWidgetItem*> items;
  for (const auto& [path, why] : unreadable_) items << new QTreeWidgetItem({PathText(path), PathText(why)});
  list->addTopLevelItems(items);
  list->resizeColumnToContents(0);
  auto* note = dialog->findChild<QLabel*>(QStringLiteral("UnreadableNote"));
  const uint64_t left = errors_ - std::min<uint64_t>(errors_, unreadable_.size());
  note->setText(left > 0 ? tr("and %1 more, not kept").arg(QLocale().toString(static_cast<qulonglong>(left)))
                         : QString());
  note->setVisible(left > 0);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace vyn
