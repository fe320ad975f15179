// The search window's form, list and actions: the controls and their
// layout, the template checked as it is typed, the builder dialog, and what
// can be done with the files found (open, open the folder, copy, drag,
// export). The search itself is in WindowSearch.cpp, the stored settings in
// WindowSettings.cpp.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>
#include <set>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "gui/VYNSearchWindow.h"

namespace vyn {
namespace {

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLabel* Buddy(const QString& caption, QWidget* buddy) {
  auto* label = new QLabel(caption);
  label->setBuddy(buddy);
  return label;
}

// ORDER TVYNQCheckDate
constexpr const char* kDateCaptions[] = {"Created after",  "Created before",  "Accessed after",
                                         "Accessed before", "Modified after", "Modified before"};
// ORDER TVYNQCheckDate
constexpr const char* kAgeCaptions[] = {"Created within:",  "Created longer ago than:",
                                        "Accessed within:", "Accessed longer ago than:",
                                        "Modified within:", "Modified longer ago than:"};
constexpr const char* kAttributeCaptions[] = {"Read-only", "Hidden", "System", "Archive"};

// Behind a field whose text cannot be searched.
const QColor kErrorBackground(255, 228, 228);

// A pane of the lower half: a line of text above a view, in the splitter.
QVBoxLayout* Pane(QSplitter* splitter, QLabel* caption, QWidget* view) {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(caption);
  layout->addWidget(view, 1);
  splitter->addWidget(pane);
  return layout;
}

}  // namespace

QString PathText(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

QDateTime LocalDateTime(TDateTime value) {
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

QString Counted(qlonglong count, const char* singular, const char* plural) {
  return QLocale().toString(count) + QLatin1Char(' ') +
         QCoreApplication::translate("vyn::TVYNSearchWindow", count == 1 ? singular : plural);
}

TVYNSearchWindow::TVYNSearchWindow(const std::vector<std::string>& dirs, const TVYNQTextEncoding* encoding,
                                   QWidget* parent)
    : QMainWindow(parent),
      results_(new TVYNResultsModel(this)),
      sorted_(new QSortFilterProxyModel(this)),
      preview_(new TVYNPreview),
      grep_(std::make_unique<TVYNSearchFileGrep>()),
      flushTimer_(new QTimer(this)),
      generation_(std::make_shared<std::atomic<uint64_t>>(0)) {
  // The threaded search reaches this thread through Qt's event loop.
  InstallQtHost();
  setObjectName(QStringLiteral("SearchWindow"));
  setWindowTitle(tr("vynsearch: search files"));
  // Counting hits reads files again; it should not crowd out the search.
  pool_.setMaxThreadCount(2);

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  SettingsBanner = Named(new QLabel, "SettingsBanner");
  SettingsBanner->setWordWrap(true);
  SettingsBanner->setTextInteractionFlags(Qt::TextSelectableByMouse);
  SettingsBanner->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #4a3800; padding: 6px; }"));
  SettingsBanner->hide();
  layout->addWidget(SettingsBanner);
  auto* form = new QWidget;
  CreateForm(form);
  layout->addWidget(form);
  auto* bottom = new QWidget;
  CreateResults(bottom);
  layout->addWidget(bottom, 1);
  setCentralWidget(central);
  StatusLabel = Named(new QLabel, "StatusLabel");
  statusBar()->addWidget(StatusLabel, 1);
  CreateActions();
  // Tab goes down the form as it reads, then to the list and the preview.
  std::vector<QWidget*> order = {FoldersEdit,    AddFolderButton, NamesEdit,    TemplateEdit,  BuildButton,
                                 WholeWordsCheck, MatchCaseCheck, NearSpin,     RecurseCheck, UseIndexCheck,
                                 EncodingCombo,  FiltersButton,  MinSizeSpin,     MinSizeUnit,  MaxSizeSpin,  MaxSizeUnit};
  order.insert(order.end(), std::begin(AttributeChecks), std::end(AttributeChecks));
  for (int which = 0; which < 6; ++which) order.insert(order.end(), {DateChecks[which], DateEdits[which]});
  for (int which = 0; which < 6; ++which) order.insert(order.end(), {AgeSpins[which], AgeUnits[which]});
  order.insert(order.end(), {ExcludeEdit, ExcludeDirEdit, DepthSpin, KindCombo, FollowLinksCheck,
                             OneFileSystemCheck, SkipHiddenCheck, IgnoreFilesCheck, SkipBinaryCheck});
  order.insert(order.end(), {SearchButton, StopButton, ResultsView, preview_});
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  flushTimer_->setInterval(100);
  connect(flushTimer_, &QTimer::timeout, this, [this] {
    FlushFound();
    ShowStatus();
  });

  LoadSettings();
  if (!dirs.empty()) {
    QStringList folders;
    for (const std::string& dir : dirs) folders << QDir(PathText(dir)).absolutePath();
    FoldersEdit->setText(folders.join(QLatin1Char(';')));
  }
  if (encoding) EncodingCombo->setCurrentIndex(*encoding == teUTF8 ? 0 : 1);
  CheckTemplateText();
  CheckMasks();
  ShowStatus();
  resize(fontMetrics().averageCharWidth() * 190, fontMetrics().height() * 48);
  TemplateEdit->setFocus();
}

TVYNSearchWindow::~TVYNSearchWindow() {
  // Late answers must find nothing to report to.
  ++*generation_;
  pool_.clear();
  pool_.waitForDone();
  grep_->Cancel();
}

// ---------------------------------------------------------------- the form

void TVYNSearchWindow::CreateForm(QWidget* top) {
  auto* grid = new QGridLayout(top);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;

  // A line of the form: its caption, its edit and a button beside it.
  const auto line = [&](QLineEdit*& edit, const char* name, const QString& caption, const QString& hint,
                        QPushButton* button) {
    edit = Named(new QLineEdit, name);
    edit->setPlaceholderText(hint);
    grid->addWidget(Buddy(caption, edit), row, 0);
    grid->addWidget(edit, row, 1);
    if (button) grid->addWidget(button, row, 2);
    ++row;
  };
  AddFolderButton = Named(new QPushButton(tr("&Add...")), "AddFolderButton");
  AddFolderButton->setToolTip(tr("Choose a folder to add to the list"));
  line(FoldersEdit, "FoldersEdit", tr("&Folders:"), tr("folders to search, separated by ;"), AddFolderButton);
  line(NamesEdit, "NamesEdit", tr("&Names:"), tr("name masks such as *.txt;report*, separated by ;"), nullptr);
  BuildButton = Named(new QPushButton(tr("&Build...")), "BuildButton");
  BuildButton->setToolTip(tr("Edit the template in the Visual Search Builder"));
  line(TemplateEdit, "TemplateEdit", tr("&Template:"),
       tr("what the files hold, such as report* AND (memo OR letter) AND NOT old"), BuildButton);
  // What keeps the form from being searched, under the lines.
  for (QLabel** message : {&TemplateMessage, &MasksMessage, &FolderMessage}) {
    *message = new QLabel;
    (*message)->setStyleSheet(QStringLiteral("QLabel { color: #b00020; }"));
    (*message)->hide();
    grid->addWidget(*message, row++, 1);
  }
  TemplateMessage->setObjectName(QStringLiteral("TemplateMessage"));
  MasksMessage->setObjectName(QStringLiteral("MasksMessage"));
  FolderMessage->setObjectName(QStringLiteral("FolderMessage"));
  FolderMessage->setWordWrap(true);
  FolderMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* options = new QHBoxLayout;
  WholeWordsCheck = Named(new QCheckBox(tr("Whole &words")), "WholeWordsCheck");
  MatchCaseCheck = Named(new QCheckBox(tr("Match &case")), "MatchCaseCheck");
  NearSpin = Named(new QSpinBox, "NearSpin");
  NearSpin->setRange(1, 1 << 20);
  NearSpin->setSuffix(tr(" bytes"));
  RecurseCheck = Named(new QCheckBox(tr("S&ubfolders")), "RecurseCheck");
  UseIndexCheck = Named(new QCheckBox(tr("Use inde&x")), "UseIndexCheck");
  UseIndexCheck->setToolTip(
      tr("Answer from the folders' indexes, exactly as the search without them: the folders are compared with "
         "their indexes, and only what changed and what the index says may match is read"));
  EncodingCombo = Named(new QComboBox, "EncodingCombo");
  EncodingCombo->addItems({tr("UTF-8"), tr("Windows-1252")});
  FiltersButton = Named(new QToolButton, "FiltersButton");
  FiltersButton->setText(tr("Fi&lters"));
  FiltersButton->setCheckable(true);
  FiltersButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FiltersButton->setArrowType(Qt::RightArrow);
  SearchButton = Named(new QPushButton(tr("&Search")), "SearchButton");
  StopButton = Named(new QPushButton(tr("Sto&p")), "StopButton");
  SearchButton->setToolTip(tr("Search (Enter)"));
  StopButton->setToolTip(tr("Stop the search (Esc)"));
  options->addWidget(WholeWordsCheck);
  options->addWidget(MatchCaseCheck);
  options->addWidget(Buddy(tr("NEA&R within"), NearSpin));
  options->addWidget(NearSpin);
  options->addWidget(RecurseCheck);
  options->addWidget(UseIndexCheck);
  options->addWidget(Buddy(tr("&Encoding:"), EncodingCombo));
  options->addWidget(EncodingCombo);
  options->addWidget(FiltersButton);
  options->addStretch(1);
  options->addWidget(SearchButton);
  options->addWidget(StopButton);
  grid->addLayout(options, row++, 0, 1, 3);

  CreateFilters();
  FiltersPanel->hide();
  grid->addWidget(FiltersPanel, row++, 0, 1, 3);
  grid->setColumnStretch(1, 1);

  connect(FiltersButton, &QToolButton::toggled, this, [this](bool open) {
    FiltersPanel->setVisible(open);
    FiltersButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  connect(AddFolderButton, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Add a folder to search"));
    if (folder.isEmpty()) return;
    const QString list = FoldersEdit->text().trimmed();
    FoldersEdit->setText(list.isEmpty() ? folder : list + QLatin1Char(';') + folder);
  });
  connect(BuildButton, &QPushButton::clicked, this, [this] { BuildTemplate(); });
  connect(SearchButton, &QPushButton::clicked, this, [this] { Search(); });
  connect(StopButton, &QPushButton::clicked, this, [this] { Stop(); });
  connect(TemplateEdit, &QLineEdit::textChanged, this, [this] { CheckTemplateText(); });
  connect(MatchCaseCheck, &QCheckBox::toggled, this, [this] { CheckTemplateText(); });
  connect(EncodingCombo, &QComboBox::currentIndexChanged, this, [this] { CheckTemplateText(); });
  // Enter in any line of the form searches.
  for (QLineEdit* edit : {FoldersEdit, NamesEdit, TemplateEdit}) {
    connect(edit, &QLineEdit::returnPressed, this, [this] { Search(); });
  }
}

// The filters beyond names and content, in four groups: sizes and
// attributes, dates, ages, and the walk.
void TVYNSearchWindow::CreateFilters() {
  FiltersPanel = Named(new QWidget, "FiltersPanel");
  auto* panel = new QGridLayout(FiltersPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  const auto group = [&](const QString& title, int row, int column, int columns = 1) {
    auto* box = new QGroupBox(title);
    auto* layout = new QGridLayout(box);
    panel->addWidget(box, row, column, 1, columns);
    return layout;
  };

  QGridLayout* sizes = group(tr("Size and attributes"), 0, 0);
  const auto sizeRow = [&](QSpinBox*& spin, QComboBox*& unit, const char* name, const QString& caption, int row) {
    spin = Named(new QSpinBox, name);
    spin->setRange(0, std::numeric_limits<int>::max());
    spin->setSpecialValueText(tr("no limit"));
    unit = new QComboBox;
    unit->addItems({tr("bytes"), tr("KiB"), tr("MiB"), tr("GiB")});
    sizes->addWidget(Buddy(caption, spin), row, 0);
    sizes->addWidget(spin, row, 1);
    sizes->addWidget(unit, row, 2);
  };
  sizeRow(MinSizeSpin, MinSizeUnit, "MinSizeSpin", tr("At least:"), 0);
  sizeRow(MaxSizeSpin, MaxSizeUnit, "MaxSizeSpin", tr("At most:"), 1);
  auto* attributes = new QHBoxLayout;
  attributes->addWidget(new QLabel(tr("Must be:")));
  for (int i = 0; i < 4; ++i) {
    AttributeChecks[i] = new QCheckBox(tr(kAttributeCaptions[i]));
    AttributeChecks[i]->setObjectName(QStringLiteral("AttributeCheck%1").arg(i));
    attributes->addWidget(AttributeChecks[i]);
  }
  sizes->addLayout(attributes, 2, 0, 1, 3);

  QGridLayout* dates = group(tr("Dates"), 0, 1);
  QGridLayout* ages = group(tr("Ages, from the start of the search"), 0, 2);
  for (int which = 0; which < 6; ++which) {
    QCheckBox* check = DateChecks[which] = new QCheckBox(tr(kDateCaptions[which]));
    QDateTimeEdit* edit = DateEdits[which] = new QDateTimeEdit(QDateTime::currentDateTime());
    check->setObjectName(QStringLiteral("DateCheck%1").arg(which));
    edit->setObjectName(QStringLiteral("DateEdit%1").arg(which));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    edit->setEnabled(false);
    connect(check, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    dates->addWidget(check, which, 0);
    dates->addWidget(edit, which, 1);
    QSpinBox* age = AgeSpins[which] = new QSpinBox;
    age->setObjectName(QStringLiteral("AgeSpin%1").arg(which));
    age->setRange(0, 99999);
    age->setSpecialValueText(tr("any"));
    AgeUnits[which] = new QComboBox;
    AgeUnits[which]->addItems({tr("minutes"), tr("hours"), tr("days")});
    ages->addWidget(Buddy(tr(kAgeCaptions[which]), age), which, 0);
    ages->addWidget(age, which, 1);
    ages->addWidget(AgeUnits[which], which, 2);
  }

  QGridLayout* walk = group(tr("Walk"), 1, 0, 3);
  ExcludeEdit = Named(new QLineEdit, "ExcludeEdit");
  ExcludeEdit->setPlaceholderText(tr("names of entries that are no hits, such as *.o;*~"));
  ExcludeDirEdit = Named(new QLineEdit, "ExcludeDirEdit");
  ExcludeDirEdit->setPlaceholderText(tr("names of folders not entered, such as .git;build"));
  walk->addWidget(Buddy(tr("Leave out:"), ExcludeEdit), 0, 0);
  walk->addWidget(ExcludeEdit, 0, 1, 1, 3);
  walk->addWidget(Buddy(tr("Skip folders:"), ExcludeDirEdit), 1, 0);
  walk->addWidget(ExcludeDirEdit, 1, 1, 1, 3);
  DepthSpin = Named(new QSpinBox, "DepthSpin");
  DepthSpin->setRange(0, 10000);
  DepthSpin->setSpecialValueText(tr("no limit"));
  KindCombo = Named(new QComboBox, "KindCombo");
  // ORDER TVYNQEntryKind
  KindCombo->addItems({tr("files and folders"), tr("files only"), tr("folders only")});
  walk->addWidget(Buddy(tr("Depth:"), DepthSpin), 2, 0);
  walk->addWidget(DepthSpin, 2, 1);
  walk->addWidget(Buddy(tr("Hits are:"), KindCombo), 2, 2);
  walk->addWidget(KindCombo, 2, 3);
  auto* switches = new QHBoxLayout;
  const auto check = [&](QCheckBox*& box, const char* name, const QString& caption) {
    box = Named(new QCheckBox(caption), name);
    switches->addWidget(box);
  };
  check(FollowLinksCheck, "FollowLinksCheck", tr("Follow links"));
  check(OneFileSystemCheck, "OneFileSystemCheck", tr("Stay on one file system"));
  check(SkipHiddenCheck, "SkipHiddenCheck", tr("Skip hidden entries"));
  check(IgnoreFilesCheck, "IgnoreFilesCheck", tr("Skip what .gitignore and .ignore files name"));
  check(SkipBinaryCheck, "SkipBinaryCheck", tr("Skip binary files"));
  switches->addStretch(1);
  walk->addLayout(switches, 3, 0, 1, 4);
  walk->setColumnStretch(1, 1);
  walk->setColumnStretch(3, 1);

  for (QLineEdit* masks : {NamesEdit, ExcludeEdit, ExcludeDirEdit}) {
    connect(masks, &QLineEdit::textChanged, this, [this] { CheckMasks(); });
  }
}

void TVYNSearchWindow::CreateResults(QWidget* bottom) {
  auto* layout = new QVBoxLayout(bottom);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal);
  layout->addWidget(splitter);

  sorted_->setSourceModel(results_);
  sorted_->setSortRole(Qt::UserRole);
  sorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
  ResultsView = Named(new QTableView, "ResultsView");
  ResultsView->setModel(sorted_);
  ResultsView->setSortingEnabled(true);
  ResultsView->sortByColumn(-1, Qt::AscendingOrder);
  ResultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ResultsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ResultsView->setDragEnabled(true);
  ResultsView->setDragDropMode(QAbstractItemView::DragOnly);
  ResultsView->setContextMenuPolicy(Qt::CustomContextMenu);
  ResultsView->setWordWrap(false);
  ResultsView->verticalHeader()->hide();
  ResultsView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  ResultsView->horizontalHeader()->setStretchLastSection(false);
  ResultsView->horizontalHeader()->setSectionResizeMode(TVYNResultsModel::kFolder, QHeaderView::Stretch);
  const QFontMetrics metrics = ResultsView->fontMetrics();
  const int padding = metrics.averageCharWidth() * 3;
  ResultsView->setColumnWidth(TVYNResultsModel::kName, metrics.averageCharWidth() * 28);
  ResultsView->setColumnWidth(TVYNResultsModel::kSize, metrics.horizontalAdvance(QLocale().toString(999999999)) + padding);
  ResultsView->setColumnWidth(
      TVYNResultsModel::kModified,
      metrics.horizontalAdvance(QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59)), QLocale::ShortFormat)) +
          padding);
  ResultsView->setColumnWidth(TVYNResultsModel::kHits,
                              std::max(metrics.horizontalAdvance(tr("unreadable")), metrics.horizontalAdvance(tr("Hits"))) + padding);
  FoundLabel = Named(new QLabel, "FoundLabel");
  QVBoxLayout* listLayout = Pane(splitter, FoundLabel, ResultsView);
  auto* buttons = new QHBoxLayout;
  const auto button = [&](const QString& caption, auto handler) {
    auto* b = new QPushButton(caption);
    connect(b, &QPushButton::clicked, this, handler);
    buttons->addWidget(b);
    return b;
  };
  button(tr("&Open"), [this] { OpenSelected(false); });
  button(tr("Open fol&der"), [this] { OpenSelected(true); });
  button(tr("Cop&y paths"), [this] { CopySelectedPaths(); });
  QPushButton* exportButton = button(tr("E&xport..."), [] {});
  auto* exportMenu = new QMenu(exportButton);
  exportMenu->addAction(tr("As CSV..."), this, [this] { ExportWithDialog(TVYNExportFormat::kCsv); });
  exportMenu->addAction(tr("As JSON Lines..."), this, [this] { ExportWithDialog(TVYNExportFormat::kJsonLines); });
  exportButton->setMenu(exportMenu);
  buttons->addStretch(1);
  listLayout->addLayout(buttons);

  PreviewLabel = Named(new QLabel, "PreviewLabel");
  PreviewLabel->setWordWrap(true);
  preview_->setObjectName(QStringLiteral("Preview"));
  Pane(splitter, PreviewLabel, preview_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);

  connect(ResultsView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ShowPreview(); });
  connect(ResultsView, &QTableView::activated, this, [this] { OpenSelected(false); });
  connect(preview_, &TVYNPreview::SummaryChanged, this, [this] { PreviewLabel->setText(preview_->Summary()); });
  connect(ResultsView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (SelectedRows().empty()) return;
    QMenu menu(this);
    menu.addAction(tr("Open"), this, [this] { OpenSelected(false); });
    menu.addAction(tr("Open folder"), this, [this] { OpenSelected(true); });
    menu.addAction(tr("Copy paths"), this, [this] { CopySelectedPaths(); });
    menu.addSeparator();
    menu.addAction(tr("Export as CSV..."), this, [this] { ExportWithDialog(TVYNExportFormat::kCsv); });
    menu.addAction(tr("Export as JSON Lines..."), this,
                   [this] { ExportWithDialog(TVYNExportFormat::kJsonLines); });
    menu.exec(ResultsView->viewport()->mapToGlobal(at));
  });
}

void TVYNSearchWindow::CreateActions() {
  const auto shortcut = [this](const QKeySequence& keys, auto handler) {
    auto* action = new QShortcut(keys, this);
    connect(action, &QShortcut::activated, this, handler);
  };
  shortcut(QKeySequence(Qt::Key_Escape), [this] { Stop(); });
  shortcut(QKeySequence(Qt::Key_F5), [this] { Search(); });
  shortcut(QKeySequence(Qt::Key_F3), [this] { preview_->NextHit(); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { preview_->PreviousHit(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_B), [this] { BuildTemplate(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
  // Copy in the list copies the paths; in the preview it copies the text.
  auto* copy = new QShortcut(QKeySequence::Copy, ResultsView, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copy, &QShortcut::activated, this, [this] { CopySelectedPaths(); });
}

TVYNQTextEncoding TVYNSearchWindow::Encoding() const {
  return EncodingCombo->currentIndex() == 1 ? teCodePage : teUTF8;
}

void TVYNSearchWindow::CheckTemplateText() {
  const std::string text = QStringToBytes(TemplateEdit->text(), Encoding());
  const TVYNTemplateCheck check = CheckTemplate(text, MatchCaseCheck->isChecked(), Encoding());
  templateValid_ = check.valid;
  TemplateEdit->setProperty("templateError", !check.valid);
  QPalette palette = QApplication::palette(TemplateEdit);
  if (!check.valid) palette.setColor(QPalette::Base, kErrorBackground);
  TemplateEdit->setPalette(palette);
  if (check.valid) {
    TemplateMessage->hide();
    TemplateMessage->clear();
  } else {
    // The compiler counts lines; in one line, the character tells more.
    const QString message = QString::fromStdString(check.message.substr(0, check.message.find(" at line")));
    const qsizetype character = BytesToQString(text.substr(0, check.offset), Encoding()).size() + 1;
    TemplateMessage->setText(check.offset >= text.size()
                                 ? tr("%1 at the end of the template").arg(message)
                                 : tr("%1 at character %2").arg(message).arg(character));
    TemplateMessage->show();
  }
  UpdateState();
}

void TVYNSearchWindow::CheckMasks() {
  QStringList wrong;
  for (QLineEdit* edit : {NamesEdit, ExcludeEdit, ExcludeDirEdit}) {
    const bool valid = !edit->text().contains(QLatin1Char('/'));
    QPalette palette = QApplication::palette(edit);
    if (!valid) palette.setColor(QPalette::Base, kErrorBackground);
    edit->setPalette(palette);
    if (!valid) wrong << edit->text();
  }
  masksValid_ = wrong.isEmpty();
  MasksMessage->setText(masksValid_ ? QString()
                                    : tr("A mask names entries and cannot hold '/': %1").arg(wrong.join(QStringLiteral(", "))));
  MasksMessage->setVisible(!masksValid_);
  UpdateState();
}

void TVYNSearchWindow::UpdateState() {
  SearchButton->setEnabled(!searching_ && templateValid_ && masksValid_);
  StopButton->setEnabled(searching_);
  BuildButton->setEnabled(!searching_);
}

void TVYNSearchWindow::BuildTemplate() {
  if (searching_) return;
  TVYNRefine refine;
  refine.SetTextEncoding(Encoding());
  refine.SetTemplate(QStringToBytes(TemplateEdit->text(), Encoding()));
  refine.SetMatchCase(MatchCaseCheck->isChecked());
  refine.SetWholeWordsOnly(WholeWordsCheck->isChecked());
  refine.SetNearestLength(NearSpin->value());
  if (!refine.ShowDialog(this)) return;
  TemplateEdit->setText(BytesToQString(refine.Template(), Encoding()));
  MatchCaseCheck->setChecked(refine.MatchCase());
  WholeWordsCheck->setChecked(refine.WholeWordsOnly());
}

// ---------------------------------------------------------------- the files found

int TVYNSearchWindow::SourceRow(int viewRow) const { return sorted_->mapToSource(sorted_->index(viewRow, 0)).row(); }

std::vector<int> TVYNSearchWindow::SelectedRows() const {
  std::set<int> rows;
  for (const QModelIndex& index : ResultsView->selectionModel()->selectedRows()) {
    rows.insert(sorted_->mapToSource(index).row());
  }
  if (rows.empty() && ResultsView->currentIndex().isValid()) {
    rows.insert(sorted_->mapToSource(ResultsView->currentIndex()).row());
  }
  return {rows.begin(), rows.end()};
}

void TVYNSearchWindow::ShowPreview() {
  const QModelIndex current = ResultsView->currentIndex();
  if (!current.isValid()) {
    preview_->ShowFile("", searched_);
    return;
  }
  const TVYNFoundFile& file = results_->File(sorted_->mapToSource(current).row());
  preview_->ShowFile(file.Path(), searched_);
}

void TVYNSearchWindow::OpenSelected(bool folder) {
  for (int row : SelectedRows()) {
    const TVYNFoundFile& file = results_->File(row);
    const QString path = PathText(folder ? file.dir : file.Path());
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
      statusBar()->showMessage(tr("No application opens %1").arg(path), 5000);
    }
  }
}

void TVYNSearchWindow::CopySelectedPaths() {
  QStringList paths;
  for (int row : SelectedRows()) paths << PathText(results_->File(row).Path());
  if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

bool TVYNSearchWindow::Export(const QString& path, TVYNExportFormat format, QString* error) {
  std::string reason;
  if (ExportFoundFiles(results_->Files(), cancelled_, format, searched_.encoding, QFile::encodeName(path).toStdString(),
                       reason)) {
    statusBar()->showMessage(tr("%1 written to %2").arg(Counted(results_->Count(), "file", "files"), path), 5000);
    return true;
  }
  const QString message = tr("The list could not be written to %1: %2").arg(path, QString::fromStdString(reason));
  statusBar()->showMessage(message, 5000);
  if (error) *error = message;
  return false;
}

void TVYNSearchWindow::ExportWithDialog(TVYNExportFormat format) {
  const bool csv = format == TVYNExportFormat::kCsv;
  const QString path = QFileDialog::getSaveFileName(
      this, tr("Export the files found"), csv ? QStringLiteral("found.csv") : QStringLiteral("found.jsonl"),
      csv ? tr("CSV (*.csv)") : tr("JSON Lines (*.jsonl *.json)"));
  QString error;
  if (!path.isEmpty() && !Export(path, format, &error)) QMessageBox::warning(this, windowTitle(), error);
}

void TVYNSearchWindow::closeEvent(QCloseEvent* event) {
  if (searching_) {
    // The search runs inside this window's event handling; the window goes
    // once it has stopped.
    closePending_ = true;
    Stop();
    event->ignore();
    return;
  }
  SaveSettings();
  event->accept();
}

}  // namespace vyn
