// The search window's settings: the form's controls to and from a file
// search component, the filters counted and reset, and that component kept
// as a text form file under the user's configuration directory. A file that
// cannot be read as one is reported in the window and set aside, and the
// defaults are used; a stored template that does not compile is reported
// and shown, and the other settings are kept.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "builder/VYNRVEFormUnit.h"
#include "gui/VYNSearchWindow.h"
#include "gui/WindowState.h"
#include "io/FileReader.h"
#include "platform/Exceptions.h"
#include "platform/FormFile.h"
#include "platform/FormValue.h"
#include "platform/MessageBox.h"
#include "platform/Streams.h"

namespace vyn {
namespace {

constexpr const char* kSettingsName = "Search";
// The multipliers of the size and age units, in the order their boxes list
// them: bytes to GiB, minutes to days.
constexpr int64_t kSizeUnits[] = {1, int64_t{1} << 10, int64_t{1} << 20, int64_t{1} << 30};
constexpr int64_t kAgeUnits[] = {60, 60 * 60, 24 * 60 * 60};
// Read-only, hidden, system, archive, as the attribute boxes list them.
constexpr TVYNQFileAttribute kAttributes[] = {fmReadOnly, fmHidden, fmSystem, fmArchive};

std::string Home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  const passwd* user = getpwuid(getuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
}

// An amount in the largest unit that holds it whole (and within the box).
template <size_t N>
void ShowAmount(int64_t amount, const int64_t (&units)[N], QSpinBox* spin, QComboBox* unit) {
  size_t choice = 0;
  for (size_t i = N - 1; i > 0; --i) {
    if (amount != 0 && amount % units[i] == 0 && amount / units[i] <= spin->maximum()) {
      choice = i;
      break;
    }
  }
  unit->setCurrentIndex(static_cast<int>(choice));
  spin->setValue(static_cast<int>(std::min<int64_t>(amount / units[choice], spin->maximum())));
}

template <size_t N>
int64_t AmountOf(const QSpinBox* spin, const QComboBox* unit, const int64_t (&units)[N]) {
  return int64_t{spin->value()} * units[std::clamp<size_t>(static_cast<size_t>(unit->currentIndex()), 0, N - 1)];
}

TDateTime ToDateTime(const QDateTime& when) {
  const QDate day = when.date();
  const QTime time = when.time();
  return EncodeDateTime(day.year(), day.month(), day.day(), time.hour(), time.minute(), time.second(), 0);
}

}  // namespace

std::string TVYNSearchWindow::SettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string base = config != nullptr && *config == '/' ? config : Home() + "/.config";
  return base + "/vynsearch/search.form";
}

// ---------------------------------------------------------------- controls and component

void TVYNSearchWindow::ApplySettings(TVYNSearchFileGrep& grep) const {
  const TVYNQTextEncoding encoding = Encoding();
  grep.SetDirs(QFile::encodeName(FoldersEdit->text().trimmed()).toStdString());
  // The component refuses masks holding '/' (with a message); the form lets
  // no search start with one.
  if (masksValid_) {
    grep.SetFileMasks(QFile::encodeName(NamesEdit->text().trimmed()).toStdString());
    grep.SetExcludeMasks(QFile::encodeName(ExcludeEdit->text().trimmed()).toStdString());
    grep.SetExcludeDirMasks(QFile::encodeName(ExcludeDirEdit->text().trimmed()).toStdString());
  }
  grep.SetRecurseSubDirs(RecurseCheck->isChecked());
  grep.SetUseIndex(UseIndexCheck->isChecked());
  grep.SetDocuments(DocumentsCheck->isChecked() ? "all" : "");
  grep.SetSearchArchives(DocumentsCheck->isChecked());
  grep.SetIndexDatabase(indexDatabase_);
  grep.SetMinSize(0);
  grep.SetMaxSize(0);
  grep.SetMinSize64(AmountOf(MinSizeSpin, MinSizeUnit, kSizeUnits));
  grep.SetMaxSize64(AmountOf(MaxSizeSpin, MaxSizeUnit, kSizeUnits));
  grep.SetMaxDepth(DepthSpin->value());
  grep.SetEntryKind(static_cast<TVYNQEntryKind>(std::clamp(KindCombo->currentIndex(), 0, 2)));
  grep.SetFollowLinks(FollowLinksCheck->isChecked());
  grep.SetOneFileSystem(OneFileSystemCheck->isChecked());
  grep.SetSkipHidden(SkipHiddenCheck->isChecked());
  grep.SetUseIgnoreFiles(IgnoreFilesCheck->isChecked());
  grep.SetSkipBinary(SkipBinaryCheck->isChecked());
  TVYNQFileAttributes attributes;
  for (int i = 0; i < 4; ++i) {
    if (AttributeChecks[i]->isChecked()) attributes.Include(kAttributes[i]);
  }
  grep.SetAttributes(attributes.ToBits() == 0 ? TVYNQFileAttributes{fmAnyfile} : attributes);
  TVYNQCheckDates checks;
  for (int which = 0; which < 6; ++which) {
    TVYNQDateTime limit;
    limit.SetDateTime(ToDateTime(DateEdits[which]->dateTime()));
    grep.SetDateTime(which, &limit);
    if (DateChecks[which]->isChecked()) checks.Include(static_cast<TVYNQCheckDate>(which));
    grep.SetRelativeDate(which, AmountOf(AgeSpins[which], AgeUnits[which], kAgeUnits));
  }
  grep.SetCheckDates(checks);
  grep.SetContentScope(static_cast<TVYNQSubjectScope>(std::clamp(ScopeCombo->currentIndex(), 0, 2)));
  TVYNSearchOptions& options = *grep.SearchOptions();
  options.BeginUpdate();
  options.SetMatchCase(MatchCaseCheck->isChecked());
  options.SetWholeWordsOnly(WholeWordsCheck->isChecked());
  options.SetNearestLength(NearSpin->value());
  options.SetTextEncoding(encoding);
  options.EndUpdate(true);
  // The component keeps only templates that compile; the form lets no
  // other one be searched.
  if (templateValid_) grep.SetTemplate(QStringToBytes(TemplateEdit->text(), encoding));
}

void TVYNSearchWindow::ShowSettings(const TVYNSearchFileGrep& grep) {
  const TVYNSearchOptions& options = *grep.SearchOptions();
  EncodingCombo->setCurrentIndex(options.TextEncoding() == teUTF8 ? 0 : 1);
  FoldersEdit->setText(PathText(grep.Dirs()));
  NamesEdit->setText(PathText(grep.FileMasks()));
  ExcludeEdit->setText(PathText(grep.ExcludeMasks()));
  ExcludeDirEdit->setText(PathText(grep.ExcludeDirMasks()));
  RecurseCheck->setChecked(grep.RecurseSubDirs());
  UseIndexCheck->setChecked(grep.UseIndex());
  DocumentsCheck->setChecked(!grep.Documents().empty() || grep.SearchArchives());
  indexDatabase_ = grep.IndexDatabase();
  const int64_t minSize = grep.MinSize64() != 0 ? grep.MinSize64() : grep.MinSize();
  const int64_t maxSize = grep.MaxSize64() != 0 ? grep.MaxSize64() : grep.MaxSize();
  ShowAmount(minSize, kSizeUnits, MinSizeSpin, MinSizeUnit);
  ShowAmount(maxSize, kSizeUnits, MaxSizeSpin, MaxSizeUnit);
  DepthSpin->setValue(grep.MaxDepth());
  KindCombo->setCurrentIndex(grep.EntryKind());
  FollowLinksCheck->setChecked(grep.FollowLinks());
  OneFileSystemCheck->setChecked(grep.OneFileSystem());
  SkipHiddenCheck->setChecked(grep.SkipHidden());
  IgnoreFilesCheck->setChecked(grep.UseIgnoreFiles());
  SkipBinaryCheck->setChecked(grep.SkipBinary());
  for (int i = 0; i < 4; ++i) AttributeChecks[i]->setChecked(grep.Attributes().Contains(kAttributes[i]));
  for (int which = 0; which < 6; ++which) {
    DateChecks[which]->setChecked(grep.CheckDates().Contains(static_cast<TVYNQCheckDate>(which)));
    DateEdits[which]->setDateTime(LocalDateTime(grep.DateLimit(which)->DateTime()));
    ShowAmount(grep.RelativeDate(which), kAgeUnits, AgeSpins[which], AgeUnits[which]);
  }
  MatchCaseCheck->setChecked(options.MatchCase());
  WholeWordsCheck->setChecked(options.WholeWordsOnly());
  NearSpin->setValue(options.NearestLength());
  ScopeCombo->setCurrentIndex(grep.ContentScope());
  TemplateEdit->setText(BytesToQString(grep.GetTemplate(), options.TextEncoding()));
  // Filters in use show.
  FiltersButton->setChecked(FiltersInUse() > 0);
  ShowFiltersInUse();
}

int TVYNSearchWindow::FiltersInUse() const {
  const TVYNSearchFileGrep plain;
  int on = 0;
  for (const QSpinBox* spin : {MinSizeSpin, MaxSizeSpin, DepthSpin}) on += spin->value() != 0;
  for (const QSpinBox* spin : AgeSpins) on += spin->value() != 0;
  for (const QCheckBox* box : DateChecks) on += box->isChecked();
  for (const QCheckBox* box : AttributeChecks) on += box->isChecked();
  for (const QLineEdit* edit : {ExcludeEdit, ExcludeDirEdit}) on += !edit->text().trimmed().isEmpty();
  on += KindCombo->currentIndex() != plain.EntryKind();
  on += FollowLinksCheck->isChecked() != plain.FollowLinks();
  for (const QCheckBox* box : {OneFileSystemCheck, SkipHiddenCheck, IgnoreFilesCheck, SkipBinaryCheck}) {
    on += box->isChecked();
  }
  return on;
}

void TVYNSearchWindow::ShowFiltersInUse() {
  const int on = FiltersInUse();
  FiltersButton->setText(on == 0 ? tr("Fi&lters") : tr("Fi&lters (%1)").arg(on));
  FiltersButton->setAccessibleName(on == 0 ? tr("Filters, none on") : tr("Filters, %1 on").arg(on));
  ResetFiltersButton->setEnabled(on > 0);
}

void TVYNSearchWindow::ResetFilters() {
  // The filters of a new search component: none on.
  const TVYNSearchFileGrep plain;
  for (QSpinBox* spin : {MinSizeSpin, MaxSizeSpin, DepthSpin}) spin->setValue(0);
  for (QSpinBox* spin : AgeSpins) spin->setValue(0);
  for (QCheckBox* box : DateChecks) box->setChecked(false);
  for (QCheckBox* box : AttributeChecks) box->setChecked(false);
  for (QLineEdit* edit : {ExcludeEdit, ExcludeDirEdit}) edit->clear();
  KindCombo->setCurrentIndex(plain.EntryKind());
  FollowLinksCheck->setChecked(plain.FollowLinks());
  for (QCheckBox* box : {OneFileSystemCheck, SkipHiddenCheck, IgnoreFilesCheck, SkipBinaryCheck}) {
    box->setChecked(false);
  }
  ShowFiltersInUse();
}

// ---------------------------------------------------------------- the file

TVYNFormRead ReadFormFile(const std::string& path, TComponent& component, std::string& fault, std::string& refused) {
  fault.clear();
  refused.clear();
  // A regular file of a sensible size, opened without waiting on a FIFO:
  // anything else is no form file.
  io::FileReader file;
  const int opened = file.Open(AT_FDCWD, path.c_str());
  if (opened == ENOENT) return TVYNFormRead::kMissing;
  if (opened == io::FileReader::kNotRegular) {
    fault = "not a regular file";
    return TVYNFormRead::kCorrupt;
  }
  if (opened != 0) {
    fault = std::strerror(opened);
    return TVYNFormRead::kUnreadable;
  }
  if (file.Size() > kMaxFormFileBytes) {
    fault = "larger than " + std::to_string(kMaxFormFileBytes >> 20) + " MiB";
    return TVYNFormRead::kCorrupt;
  }
  std::string text(static_cast<size_t>(file.Size()), '\0');
  const int64_t got = file.ReadAt(text.data(), file.Size(), 0);
  if (got < 0) {
    fault = std::strerror(errno);
    return TVYNFormRead::kUnreadable;
  }
  text.resize(static_cast<size_t>(got));
  // A stored template that does not compile is a fault of the file, not a
  // question for the user.
  TMessageBoxService previous = SetMessageBoxService([&refused](const TMessageBoxRequest& request) {
    refused = request.text;
    return int(mrOk);
  });
  try {
    ComponentFromText(text, component);
  } catch (const Exception& error) {
    fault = error.what();
  }
  SetMessageBoxService(previous);
  return fault.empty() ? TVYNFormRead::kRead : TVYNFormRead::kCorrupt;
}

std::string StoredTemplate(const std::string& path) {
  std::string refused, fault;
  io::FileReader file;
  if (file.Open(AT_FDCWD, path.c_str()) != 0 || file.Size() > kMaxFormFileBytes) return {};
  std::string text(static_cast<size_t>(file.Size()), '\0');
  const int64_t got = file.ReadAt(text.data(), file.Size(), 0);
  if (got < 0) return {};
  text.resize(static_cast<size_t>(got));
  // The properties of the top object, read as values without setting any.
  try {
    TMemoryStream binary;
    if (text.compare(0, 4, "TPF0") == 0) {
      binary.Write(text.data(), static_cast<int64_t>(text.size()));
    } else {
      TextFormToBinary(text, binary, nullptr);
    }
    binary.Seek(0, TSeekOrigin::soBeginning);
    TReader reader(binary);
    reader.ReadSignature();
    reader.ReadStr();
    reader.ReadStr();
    for (std::string name = reader.ReadStr(); !name.empty(); name = reader.ReadStr()) {
      const TFormValue value = ReadFormValue(reader);
      if (SameName(name, "SearchString") && IsStringValue(value)) return value.text;
    }
  } catch (const Exception&) {
  }
  return {};
}

std::string SetAside(const std::string& path) {
  for (int copy = 1; copy <= kMaxSetAsideCopies; ++copy) {
    const std::string aside = path + ".corrupt" + (copy == 1 ? std::string() : "." + std::to_string(copy));
    // Never over a copy set aside before.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return {};
  }
  return {};
}

void TVYNSearchWindow::LoadSettings() {
  TVYNSearchFileGrep defaults;
  defaults.SetDirs(QFile::encodeName(QDir::currentPath()).toStdString());
  defaults.SetFileMasks("*");
  defaults.SearchOptions()->SetTextEncoding(teUTF8);
  // The window reads documents and archives unless its settings say not to.
  defaults.SetDocuments("all");
  defaults.SetSearchArchives(true);

  const std::string path = SettingsPath();
  const QString where = PathText(path);
  TVYNSearchFileGrep stored;
  std::string fault, refused;
  switch (ReadFormFile(path, stored, fault, refused)) {
    case TVYNFormRead::kMissing:
      ShowSettings(defaults);
      break;
    case TVYNFormRead::kUnreadable:
      settingsProblem_ = tr("The settings in %1 could not be read (%2); the defaults are used.")
                             .arg(where, QString::fromLocal8Bit(fault.c_str()));
      ShowSettings(defaults);
      break;
    case TVYNFormRead::kCorrupt: {
      const std::string aside = SetAside(path);
      settingsProblem_ =
          !aside.empty()
              ? tr("The settings in %1 could not be read (%2). The file was moved to %3 and the defaults are used.")
                    .arg(where, QString::fromStdString(fault), PathText(aside))
              : tr("The settings in %1 could not be read (%2); the defaults are used.")
                    .arg(where, QString::fromStdString(fault));
      ShowSettings(defaults);
      break;
    }
    case TVYNFormRead::kRead:
      ShowSettings(stored);
      if (!refused.empty()) {
        // The rest of the file stands; the template is shown as stored, to
        // be mended.
        const std::string text = StoredTemplate(path);
        TemplateEdit->setText(BytesToQString(text, stored.SearchOptions()->TextEncoding()));
        settingsProblem_ = tr("The template stored in %1 does not compile (%2); the other settings are used.")
                               .arg(where, QString::fromStdString(refused));
      }
      break;
  }
  SettingsBanner->setText(settingsProblem_);
  SettingsBanner->setVisible(!settingsProblem_.isEmpty());
}

bool WriteFormFile(const std::string& path, const TComponent& component, std::string& fault) {
  std::string text;
  try {
    text = ComponentToText(component);
  } catch (const Exception& error) {
    fault = error.what();
    return false;
  }
  // The folder is the user's own: what was searched for is nobody else's
  // business. The file is written beside its place and moved there whole.
  const std::string dir = path.substr(0, path.rfind('/'));
  if (!QDir().mkpath(PathText(dir))) {
    fault = "cannot create " + dir;
    return false;
  }
  ::chmod(dir.c_str(), 0700);
  return WriteReplacing(path, ".new", text, 0600, fault);
}

bool TVYNSearchWindow::SaveSettings() {
  TVYNSearchFileGrep settings;
  settings.SetName(kSettingsName);
  ApplySettings(settings);
  std::string fault;
  std::string path = SettingsPath();
  if (WriteFormFile(path, settings, fault)) {
    path = WindowStatePath();
    SaveWindowState(fault);
    if (fault.empty()) return true;
  }
  statusBar()->showMessage(tr("The settings were not saved to %1: %2")
                               .arg(PathText(path), QString::fromStdString(fault)));
  return false;
}

}  // namespace vyn
