// The window's own state and its saved searches: size, splitter, columns,
// sort, the histories of the template and folder fields and the typing
// switch, kept as window.form beside the settings; each search saved by
// name a form file of the file search under searches/.
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "builder/VYNRVEFormUnit.h"
#include "gui/VYNSearchWindow.h"
#include "gui/WindowState.h"

namespace vyn {

VYN_IMPLEMENT_CLASS(TVYNWindowState);

void TVYNWindowState::Publish(TPublisher<TVYNWindowState>& p) {
  using Self = TVYNWindowState;
  p.Boolean("AsYouType", &Self::asYouType, &Self::asYouType, true);
  p.String("Geometry", &Self::geometry, &Self::geometry);
  p.String("Splitter", &Self::splitter, &Self::splitter);
  p.String("Columns", &Self::columns, &Self::columns);
  p.String("TemplateHistory", &Self::templateHistory, &Self::templateHistory);
  p.String("FolderHistory", &Self::folderHistory, &Self::folderHistory);
}

namespace {

constexpr const char* kStateName = "Window";
constexpr const char* kSavedName = "Search";
// A saved search's file name: its name with every byte but letters,
// digits, blanks and a few marks written as %XX, and this ending.
constexpr const char* kSavedEnding = ".form";
const QByteArray kNameKeeps = " -_,()+'";
// The longest file name the system takes.
constexpr qsizetype kMaxFileName = 255;

std::string ConfigDir() {
  const std::string settings = TVYNSearchWindow::SettingsPath();
  return settings.substr(0, settings.rfind('/'));
}

std::string SavedPath(const QString& name) {
  return TVYNSearchWindow::SavedSearchesDir() + "/" + QUrl::toPercentEncoding(name, kNameKeeps).toStdString() +
         kSavedEnding;
}

QString Base64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }
QByteArray FromBase64(const std::string& text) { return QByteArray::fromBase64(QByteArray::fromStdString(text)); }

// A history's entries, most recent first, one a line, as bytes of UTF-8.
std::string HistoryText(const QComboBox* history) {
  QStringList entries;
  for (int i = 0; i < history->count(); ++i) entries << history->itemText(i);
  return entries.join(QLatin1Char('\n')).toStdString();
}

void ShowHistory(QComboBox* history, const std::string& text) {
  const QString current = history->lineEdit()->text();
  const QSignalBlocker blockBox(history);
  const QSignalBlocker blockEdit(history->lineEdit());
  history->clear();
  QStringList entries = QString::fromStdString(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  while (entries.size() > TVYNSearchWindow::kHistoryEntries) entries.removeLast();
  history->addItems(entries);
  history->setCurrentIndex(-1);
  history->lineEdit()->setText(current);
}

}  // namespace

std::string TVYNSearchWindow::WindowStatePath() { return ConfigDir() + "/window.form"; }

std::string TVYNSearchWindow::SavedSearchesDir() { return ConfigDir() + "/searches"; }

// ---------------------------------------------------------------- the window's state

void TVYNSearchWindow::LoadWindowState() {
  const std::string path = WindowStatePath();
  TVYNWindowState stored;
  std::string fault, refused;
  const TVYNFormRead read = ReadFormFile(path, stored, fault, refused);
  QString problem;
  if (read == TVYNFormRead::kRead) {
    state_->asYouType = stored.asYouType;
    state_->geometry = stored.geometry;
    state_->splitter = stored.splitter;
    state_->columns = stored.columns;
    state_->templateHistory = stored.templateHistory;
    state_->folderHistory = stored.folderHistory;
  } else if (read == TVYNFormRead::kCorrupt) {
    const std::string aside = SetAside(path);
    problem =
        !aside.empty()
            ? tr("The window's state in %1 could not be read (%2). The file was moved to %3.")
                  .arg(PathText(path), QString::fromStdString(fault), PathText(aside))
            : tr("The window's state in %1 could not be read (%2).").arg(PathText(path), QString::fromStdString(fault));
  } else if (read == TVYNFormRead::kUnreadable) {
    problem = tr("The window's state in %1 could not be read (%2).")
                  .arg(PathText(path), QString::fromLocal8Bit(fault.c_str()));
  }
  if (!problem.isEmpty()) {
    settingsProblem_ = settingsProblem_.isEmpty() ? problem : settingsProblem_ + QLatin1Char('\n') + problem;
    SettingsBanner->setText(settingsProblem_);
    SettingsBanner->show();
  }

  AsYouTypeCheck->setChecked(state_->asYouType);
  if (!state_->geometry.empty()) restoreGeometry(FromBase64(state_->geometry));
  if (!state_->splitter.empty()) Splitter->restoreState(FromBase64(state_->splitter));
  if (!state_->columns.empty() && ResultsView->header()->restoreState(FromBase64(state_->columns))) {
    const QHeaderView* header = ResultsView->header();
    ResultsView->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
  }
  ShowHistory(TemplateHistory, state_->templateHistory);
  ShowHistory(FoldersHistory, state_->folderHistory);
}

void TVYNSearchWindow::SaveWindowState(std::string& fault) {
  state_->SetName(kStateName);
  state_->asYouType = AsYouTypeCheck->isChecked();
  state_->geometry = Base64(saveGeometry()).toStdString();
  state_->splitter = Base64(Splitter->saveState()).toStdString();
  state_->columns = Base64(ResultsView->header()->saveState()).toStdString();
  state_->templateHistory = HistoryText(TemplateHistory);
  state_->folderHistory = HistoryText(FoldersHistory);
  WriteFormFile(WindowStatePath(), *state_, fault);
}

void TVYNSearchWindow::Remember(QComboBox* history, const QString& text, bool typed) {
  // An entry is one line of the stored history.
  if (text.trimmed().isEmpty() || text.contains(QLatin1Char('\n'))) return;
  const bool same = history->count() > 0 && history->itemText(0) == text;
  if (same) {
    // A search asked for keeps the entry typed before it.
    if (!typed) history->setProperty("typedEntry", false);
    return;
  }
  const bool replace = history->count() > 0 && history->property("typedEntry").toBool();
  history->setProperty("typedEntry", typed);
  const QSignalBlocker blockBox(history);
  const QSignalBlocker blockEdit(history->lineEdit());
  if (replace) history->removeItem(0);
  for (int at = history->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive); at >= 0;
       at = history->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive)) {
    history->removeItem(at);
  }
  while (history->count() >= kHistoryEntries) history->removeItem(history->count() - 1);
  history->insertItem(0, text);
  // The entry in hand, which the box so takes for no new choice.
  history->setCurrentIndex(0);
  history->lineEdit()->setText(text);
  history->setProperty("historyAt", -1);
}

// ---------------------------------------------------------------- saved searches

QStringList TVYNSearchWindow::SavedSearches() const {
  QStringList names;
  const QDir dir(PathText(SavedSearchesDir()));
  for (const QString& file : dir.entryList({QStringLiteral("*") + kSavedEnding}, QDir::Files)) {
    names << QUrl::fromPercentEncoding(file.chopped(static_cast<qsizetype>(std::strlen(kSavedEnding))).toLatin1());
  }
  names.sort(Qt::CaseInsensitive);
  return names;
}

bool TVYNSearchWindow::SaveSearch(const QString& name, QString* error) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (name.trimmed().isEmpty()) return fail(tr("A saved search needs a name."));
  const QByteArray file = QUrl::toPercentEncoding(name, kNameKeeps) + kSavedEnding;
  if (file.size() > kMaxFileName) {
    return fail(tr("The name is too long: as a file name it takes %1 bytes, and at most %2 are possible.")
                    .arg(file.size())
                    .arg(kMaxFileName));
  }
  if (!templateValid_) return fail(tr("The template does not compile; mend it before saving the search."));
  TVYNSearchFileGrep search;
  search.SetName(kSavedName);
  ApplySettings(search);
  std::string fault;
  if (!WriteFormFile(SavedPath(name), search, fault)) {
    return fail(tr("The search could not be saved: %1").arg(QString::fromStdString(fault)));
  }
  statusBar()->showMessage(tr("Saved as \u201c%1\u201d").arg(name), 5000);
  return true;
}

bool TVYNSearchWindow::OpenSearch(const QString& name, QString* error) {
  const auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const std::string path = SavedPath(name);
  TVYNSearchFileGrep stored;
  std::string fault, refused;
  switch (ReadFormFile(path, stored, fault, refused)) {
    case TVYNFormRead::kMissing:
      return fail(tr("There is no saved search \u201c%1\u201d.").arg(name));
    case TVYNFormRead::kUnreadable:
    case TVYNFormRead::kCorrupt:
      return fail(
          tr("The saved search in %1 could not be read: %2").arg(PathText(path), QString::fromStdString(fault)));
    case TVYNFormRead::kRead:
      break;
  }
  ShowSettings(stored);
  if (!refused.empty()) {
    TemplateEdit->setText(BytesToQString(StoredTemplate(path), stored.SearchOptions()->TextEncoding()));
  }
  Typed(false);
  return true;
}

bool TVYNSearchWindow::DeleteSearch(const QString& name, QString* error) {
  if (::unlink(SavedPath(name).c_str()) == 0) return true;
  if (error) {
    *error = tr("The saved search \u201c%1\u201d could not be deleted: %2")
                 .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
  }
  return false;
}

void TVYNSearchWindow::RefreshSearchesMenu() {
  QMenu* menu = SearchesButton->menu();
  menu->clear();
  QAction* save = menu->addAction(tr("&Save this search as..."), this, [this] {
    bool given = false;
    const QString name =
        QInputDialog::getText(this, tr("Save the search"), tr("Name:"), QLineEdit::Normal, QString(), &given);
    QString error;
    if (given && !SaveSearch(name, &error)) QMessageBox::warning(this, windowTitle(), error);
  });
  save->setObjectName(QStringLiteral("SaveSearchItem"));
  const QStringList names = SavedSearches();
  if (names.isEmpty()) return;
  menu->addSeparator();
  for (const QString& name : names) {
    menu->addAction(name, this, [this, name] {
      QString error;
      if (!OpenSearch(name, &error)) QMessageBox::warning(this, windowTitle(), error);
    });
  }
  QMenu* remove = menu->addMenu(tr("&Delete"));
  for (const QString& name : names) {
    remove->addAction(name, this, [this, name] {
      if (QMessageBox::question(this, windowTitle(), tr("Delete the saved search \u201c%1\u201d?").arg(name)) !=
          QMessageBox::Yes) {
        return;
      }
      QString error;
      if (!DeleteSearch(name, &error)) QMessageBox::warning(this, windowTitle(), error);
    });
  }
}

}  // namespace vyn
