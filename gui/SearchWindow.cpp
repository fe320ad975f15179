// The search window's form, list and actions: the controls and their
// layout (rows that wrap, a Filters panel that scrolls, so that a small
// window holds them), the template checked as it is typed, the builder
// dialog, and what can be done with the files found (open, open at a line,
// open the folder, copy, drag, export). The search itself is in
// WindowSearch.cpp, the stored settings in WindowSettings.cpp, the window's
// own state and the saved searches in WindowState.cpp.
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
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>
#include <set>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "gui/BuilderHost.h"
#include "gui/FlowLayout.h"
#include "gui/ResultsView.h"
#include "gui/VYNSearchWindow.h"
#include "gui/WindowState.h"

namespace vyn {
namespace {

// The constructor builds the form, then the result list and preview, then the shortcuts, and only
// after that loads the settings and runs the two checks, because their handlers touch controls
// from all over the form. Typing leads to CheckTemplateText or CheckMasks; each keeps its verdict
// in a flag, and UpdateState turns the two flags and searching_ into which buttons can be pressed.
// The list shows results_ through the sorting proxy sorted_, so actions on found files first map
// view rows to model rows. Preview and export take their parameters from searched_, not from the
// controls.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A caption's mnemonic and trailing colon or dots left out: what a screen
// reader says of the control it names.
QString SpokenName(QString caption) {
  caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  while (caption.endsWith(QLatin1Char(':')) || caption.endsWith(QLatin1Char('.'))) caption.chop(1);
  return caption.trimmed();
}

// A caption for buddy, which a screen reader names after it.
QLabel* Buddy(const QString& caption, QWidget* buddy) {
  auto* label = new QLabel(caption);
  label->setBuddy(buddy);
  if (buddy->accessibleName().isEmpty()) buddy->setAccessibleName(SpokenName(caption));
  return label;
}

// ORDER TVYNQCheckDate
constexpr const char* kDateCaptions[] = {"Created after",  "Created before",  "Accessed after",
                                         "Accessed before", "Modified after", "Modified before"};
// ORDER TVYNQCheckDate
constexpr const char* kAgeCaptions[] = {"Created within:",  "Created longer ago than:",
                                        "Accessed within:", "Accessed longer ago than:",
                                        "Modified within:", "Modified longer ago than:"};
// The position here decides which AttributeChecks entry carries the caption, and the loop in
// CreateFilters reads exactly four. Reordering the captions changes what an index means to whoever
// reads the check boxes.
constexpr const char* kAttributeCaptions[] = {"Read-only", "Hidden", "System", "Archive"};

// The lines an explanation under the template takes at most, but for
// several hints.
constexpr int kTemplateMessageLines = 4;

// Whether the application's palette is a dark one.
bool DarkPalette() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

// Behind a field whose text cannot be searched: a light or a dark red as
// the palette is light or dark, so that the palette's text reads on it. It
// turns into its colour where a colour is wanted.
struct ErrorBackground {
  operator QColor() const { return DarkPalette() ? QColor(90, 28, 32) : QColor(255, 228, 228); }
} const kErrorBackground;

// The text of a message that keeps the form from being searched, and of a
// remark on a template that can be.
QColor ErrorText() { return DarkPalette() ? QColor(255, 138, 128) : QColor(176, 0, 32); }
QColor HintText() { return DarkPalette() ? QColor(240, 200, 120) : QColor(92, 68, 0); }
QString LabelStyle(const QColor& color) { return QStringLiteral("QLabel { color: %1; }").arg(color.name()); }

// A pane of the lower half: a line of text above a view, in the splitter.
QVBoxLayout* Pane(QSplitter* splitter, QLabel* caption, QWidget* view) {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(caption);
  // The stretch gives spare height to the view, so the caption keeps its natural size.
  layout->addWidget(view, 1);
  splitter->addWidget(pane);
  // Handed back so that more can go under the view, as CreateResults does with its row of buttons.
  return layout;
}

}  // namespace

// Paths are bytes in the platform's file name encoding, which has nothing to do with the
// Encoding() chosen for the template. Export goes the opposite way with QFile::encodeName.
QString PathText(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

// The decoded parts are taken as local time as they stand, with no conversion between zones.
// Milliseconds are decoded but dropped, so 23:59:59.750 becomes 23:59:59.
QDateTime LocalDateTime(TDateTime value) {
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Only a count of exactly 1 takes the singular, so zero reads "0 files"; in an English locale 1234
// reads "1,234 files". The translation context is spelled out because a free function has no tr()
// of its own, and it matches the one tr() uses inside the window class.
QString Counted(qlonglong count, const char* singular, const char* plural) {
  return QLocale().toString(count) + QLatin1Char(' ') +
         QCoreApplication::translate("vyn::TVYNSearchWindow", count == 1 ? singular : plural);
}

TVYNSearchWindow::TVYNSearchWindow(const std::vector<std::string>& dirs, const TVYNQTextEncoding* encoding,
                                   QWidget* parent)
    : QMainWindow(parent),
      results_(new TVYNResultsModel(this)),
      sorted_(new TVYNSortedResults(this)),
      preview_(new TVYNPreview),
      grep_(std::make_unique<TVYNSearchFileGrep>()),
      state_(std::make_unique<TVYNWindowState>()),
      flushTimer_(new QTimer(this)),
      generation_(std::make_shared<std::atomic<uint64_t>>(0)) {
  // The threaded search reaches this thread through Qt's event loop.
  InstallQtHost();
  setObjectName(QStringLiteral("SearchWindow"));
  setWindowTitle(tr("vynsearch: search files"));
  // Counting hits reads files again; it should not crowd out the search.
  pool_.setMaxThreadCount(2);
  // The lines of a file unfolded come at once, whatever is being counted.
  linesPool_.setMaxThreadCount(1);
  Launcher = [](const TVYNLaunch& launch) {
    return launch.program.isEmpty() ? QDesktopServices::openUrl(launch.url)
                                    : QProcess::startDetached(launch.program, launch.arguments);
  };

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  SettingsBanner = Named(new QLabel, "SettingsBanner");
  SettingsBanner->setWordWrap(true);
  SettingsBanner->setTextInteractionFlags(Qt::TextSelectableByMouse);
  SettingsBanner->setAutoFillBackground(true);
  {
    // A yellow note, darker on a dark palette, in the palette's own text.
    QPalette note = SettingsBanner->palette();
    note.setColor(QPalette::Window, DarkPalette() ? QColor(74, 61, 0) : QColor(255, 243, 196));
    note.setColor(QPalette::WindowText, DarkPalette() ? QColor(255, 233, 168) : QColor(74, 56, 0));
    SettingsBanner->setPalette(note);
    SettingsBanner->setMargin(6);
  }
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
  StatusLabel->setTextFormat(Qt::RichText);
  StatusLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Long folder names must not widen the window.
  StatusLabel->setMinimumWidth(1);
  connect(StatusLabel, &QLabel::linkActivated, this, [this] { ShowUnreadable(); });
  statusBar()->addWidget(StatusLabel, 1);
  CreateActions();
  // Tab goes down the form as it reads, then to the list and the preview.
  std::vector<QWidget*> order = {FoldersHistory,  AddFolderButton, NamesEdit,     TemplateHistory,    BuildButton,
                                 WholeWordsCheck, MatchCaseCheck,  NearSpin,      RecurseCheck,       UseIndexCheck,
                                 DocumentsCheck,
                                 EncodingCombo,   ScopeCombo,      AsYouTypeCheck, FiltersButton, ResetFiltersButton,
                                 SearchesButton,
                                 SearchButton,    StopButton,      MinSizeSpin,   MinSizeUnit,        MaxSizeSpin,
                                 MaxSizeUnit};
  order.insert(order.end(), std::begin(AttributeChecks), std::end(AttributeChecks));
  for (int which = 0; which < 6; ++which) order.insert(order.end(), {DateChecks[which], DateEdits[which]});
  for (int which = 0; which < 6; ++which) order.insert(order.end(), {AgeSpins[which], AgeUnits[which]});
  order.insert(order.end(), {ExcludeEdit, ExcludeDirEdit, DepthSpin, KindCombo, FollowLinksCheck,
                             OneFileSystemCheck, SkipHiddenCheck, IgnoreFilesCheck, SkipBinaryCheck});
  order.insert(order.end(), {ResultsView, preview_});
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  flushTimer_->setInterval(100);
  connect(flushTimer_, &QTimer::timeout, this, [this] {
    FlushFound();
    ShowStatus();
  });

  // A size for a first start, within the screen; the stored one after.
  const QRect screen = this->screen() != nullptr ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
  resize(std::min(fontMetrics().averageCharWidth() * 190, screen.width() * 9 / 10),
         std::min(fontMetrics().height() * 48, screen.height() * 49 / 50));
  LoadSettings();
  LoadWindowState();
  if (!dirs.empty()) {
    QStringList folders;
    for (const std::string& dir : dirs) folders << QDir(PathText(dir)).absolutePath();
    FoldersEdit->setText(folders.join(QLatin1Char(';')));
  }
  if (encoding) EncodingCombo->setCurrentIndex(*encoding == teUTF8 ? 0 : 1);
  CheckTemplateText();
  CheckMasks();
  ShowFiltersInUse();
  ShowStatus();
  NameControls();
  TemplateEdit->setFocus();
}

TVYNSearchWindow::~TVYNSearchWindow() {
  // The controls go after this destructor has run, and say so as they go
  // (a history box whose line loses the focus): nothing may reach the
  // window any more.
  for (QObject* child : findChildren<QObject*>()) {
    child->disconnect(this);
    child->removeEventFilter(this);
  }
  // Late answers must find nothing to report to.
  ++*generation_;
  pool_.clear();
  linesPool_.clear();
  pool_.waitForDone();
  linesPool_.waitForDone();
  grep_->Cancel();
}

// ---------------------------------------------------------------- the form

void TVYNSearchWindow::CreateForm(QWidget* top) {
  auto* grid = new QGridLayout(top);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;

  // A line of the form: its caption, its edit and a button beside it. With
  // history, the edit is that of a box that remembers what was searched.
  const auto line = [&](QLineEdit*& edit, const char* name, const QString& caption, const QString& hint,
                        QPushButton* button, QComboBox** history = nullptr) {
    QWidget* field;
    if (history) {
      auto* box = new QComboBox;
      box->setObjectName(QString::fromLatin1(name).replace(QLatin1String("Edit"), QLatin1String("History")));
      box->setEditable(true);
      box->setInsertPolicy(QComboBox::NoInsert);
      box->setMaxCount(kHistoryEntries);
      // A long template in the history must not widen the window.
      box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      box->setMinimumContentsLength(12);
      // Entries are offered by Up, Down and the list, never filled in.
      box->setCompleter(nullptr);
      edit = Named(box->lineEdit(), name);
      // Keys reach the box, which hands them to its line; Enter and the
      // history's keys are taken before either acts on them.
      box->installEventFilter(this);
      edit->installEventFilter(this);
      *history = box;
      field = box;
    } else {
      field = edit = Named(new QLineEdit, name);
    }
    edit->setPlaceholderText(hint);
    grid->addWidget(Buddy(caption, field), row, 0);
    edit->setAccessibleName(field->accessibleName());
    grid->addWidget(field, row, 1);
    if (button) grid->addWidget(button, row, 2);
    ++row;
  };
  AddFolderButton = Named(new QPushButton(tr("&Add...")), "AddFolderButton");
  AddFolderButton->setToolTip(tr("Choose a folder to add to the list"));
  line(FoldersEdit, "FoldersEdit", tr("&Folders:"), tr("folders to search, separated by ;"), AddFolderButton,
       &FoldersHistory);
  line(NamesEdit, "NamesEdit", tr("&Names:"), tr("name masks such as *.txt;report*, separated by ;"), nullptr);
  BuildButton = Named(new QPushButton(tr("&Build...")), "BuildButton");
  BuildButton->setToolTip(tr("Edit the template in the Visual Search Builder"));
  line(TemplateEdit, "TemplateEdit", tr("&Template:"),
       tr("what the files hold, such as report* AND (memo OR letter) AND NOT old"), BuildButton, &TemplateHistory);
  // What keeps the form from being searched, under the lines.
  for (QLabel** message : {&TemplateMessage, &MasksMessage, &FolderMessage}) {
    *message = new QLabel;
    (*message)->setStyleSheet(LabelStyle(ErrorText()));
    (*message)->hide();
    grid->addWidget(*message, row++, 1);
  }
  TemplateMessage->setObjectName(QStringLiteral("TemplateMessage"));
  QFont fixedPitch = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixedPitch.setFixedPitch(true);
  fixedPitch.setStyleHint(QFont::TypeWriter);
  TemplateMessage->setFont(fixedPitch);
  TemplateMessage->setTextFormat(Qt::PlainText);
  MasksMessage->setObjectName(QStringLiteral("MasksMessage"));
  FolderMessage->setObjectName(QStringLiteral("FolderMessage"));
  FolderMessage->setWordWrap(true);
  FolderMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The lines under the template keep their room while hidden, so that the
  // list does not jump as a template is typed: a message, the excerpt, its
  // caret and a hint.
  QSizePolicy keepRoom = TemplateMessage->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  TemplateMessage->setSizePolicy(keepRoom);
  TemplateMessage->setMinimumHeight(QFontMetrics(fixedPitch).lineSpacing() * kTemplateMessageLines);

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
  DocumentsCheck = Named(new QCheckBox(tr("&Documents")), "DocumentsCheck");
  DocumentsCheck->setToolTip(
      tr("Search the text of PDF, Office, OpenDocument and EPUB files and the members of compressed files and "
         "archives, not their bytes"));
  EncodingCombo = Named(new QComboBox, "EncodingCombo");
  EncodingCombo->addItems({tr("UTF-8"), tr("Windows-1252")});
  ScopeCombo = Named(new QComboBox, "ScopeCombo");
  ScopeCombo->addItems({tr("file"), tr("line"), tr("paragraph")});
  ScopeCombo->setToolTip(
      tr("What the template answers for: a file matches when the whole file does, or when one of its lines, or "
         "of its paragraphs (lines between blank ones), does"));
  AsYouTypeCheck = Named(new QCheckBox(tr("Search as you t&ype")), "AsYouTypeCheck");
  AsYouTypeCheck->setToolTip(tr("Filter the names as they are typed, and search again when the typing pauses"));
  AsYouTypeCheck->setChecked(true);
  FiltersButton = Named(new QToolButton, "FiltersButton");
  FiltersButton->setText(tr("Fi&lters"));
  FiltersButton->setCheckable(true);
  FiltersButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FiltersButton->setArrowType(Qt::RightArrow);
  ResetFiltersButton = Named(new QToolButton, "ResetFiltersButton");
  ResetFiltersButton->setText(tr("&Reset"));
  ResetFiltersButton->setToolTip(tr("Turn every filter off"));
  SearchesButton = Named(new QToolButton, "SearchesButton");
  SearchesButton->setText(tr("Sa&ved"));
  SearchesButton->setToolTip(tr("Save this search by name, or open a saved one"));
  SearchesButton->setPopupMode(QToolButton::InstantPopup);
  SearchesButton->setMenu(new QMenu(SearchesButton));
  SearchesButton->menu()->setObjectName(QStringLiteral("SearchesMenu"));
  connect(SearchesButton->menu(), &QMenu::aboutToShow, this, [this] { RefreshSearchesMenu(); });
  SearchButton = Named(new QPushButton(tr("&Search")), "SearchButton");
  StopButton = Named(new QPushButton(tr("Sto&p")), "StopButton");
  SearchButton->setToolTip(tr("Search (Enter)"));
  StopButton->setToolTip(tr("Stop the search (Esc)"));
  // The options wrap onto more rows in a narrow window; a caption stays
  // with its field.
  auto* optionsRow = Named(new QWidget, "OptionsRow");
  auto* options = new TVYNFlowLayout(optionsRow);
  options->setContentsMargins(0, 0, 0, 0);
  options->AddGroup({WholeWordsCheck});
  options->AddGroup({MatchCaseCheck});
  options->AddGroup({Buddy(tr("NEA&R within"), NearSpin), NearSpin});
  options->AddGroup({RecurseCheck});
  options->AddGroup({UseIndexCheck});
  options->AddGroup({DocumentsCheck});
  options->AddGroup({Buddy(tr("&Encoding:"), EncodingCombo), EncodingCombo});
  options->AddGroup({Buddy(tr("Ma&tch by:"), ScopeCombo), ScopeCombo});
  options->AddGroup({AsYouTypeCheck});
  options->AddGroup({FiltersButton, ResetFiltersButton});
  options->AddGroup({SearchesButton});
  options->AddGroup({SearchButton, StopButton});
  grid->addWidget(optionsRow, row++, 0, 1, 3);

  CreateFilters();
  // The panel scrolls rather than push the list out of a small window.
  FiltersScroll = Named(new QScrollArea, "FiltersScroll");
  FiltersScroll->setWidget(FiltersPanel);
  FiltersScroll->setWidgetResizable(true);
  FiltersScroll->setFrameShape(QFrame::NoFrame);
  FiltersScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FiltersScroll->setMinimumHeight(fontMetrics().height() * 4);
  FiltersScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  FiltersScroll->hide();
  grid->addWidget(FiltersScroll, row++, 0, 1, 3);
  grid->setColumnStretch(1, 1);

  connect(FiltersButton, &QToolButton::toggled, this, [this](bool open) {
    FiltersScroll->setVisible(open);
    FiltersButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  connect(ResetFiltersButton, &QToolButton::clicked, this, [this] { ResetFilters(); });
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
  // Enter in any line of the form searches: the lines of masks say so
  // with the filters, those with a history through eventFilter (their box
  // hands the key to its line a second time).

  // What is typed, and an entry chosen from a history, is searched once
  // the typing pauses; names filter the list at once.
  TypingTimer = new QTimer(this);
  TypingTimer->setObjectName(QStringLiteral("TypingTimer"));
  TypingTimer->setSingleShot(true);
  TypingTimer->setInterval(kTypingPauseMs);
  connect(TypingTimer, &QTimer::timeout, this, [this] { StartSearch(true); });
  connect(TemplateEdit, &QLineEdit::textEdited, this, [this] { Typed(false); });
  connect(NamesEdit, &QLineEdit::textEdited, this, [this] { Typed(true); });
  for (QComboBox* history : {FoldersHistory, TemplateHistory}) {
    // The box also says so of a text typed that equals an entry, when the
    // field loses the focus: only a form other than the one searched last
    // is searched.
    connect(history, &QComboBox::activated, this, [this, history] {
      history->setProperty("historyAt", -1);
      if (FormText() != searchedForm_) Typed(false);
    });
    connect(history->lineEdit(), &QLineEdit::textEdited, history, [history] { history->setProperty("historyAt", -1); });
  }
}

// The filters beyond names and content, in four groups that wrap as the
// window narrows: sizes and attributes, dates, ages, and the walk.
void TVYNSearchWindow::CreateFilters() {
  FiltersPanel = Named(new QWidget, "FiltersPanel");
  auto* panel = new TVYNFlowLayout(FiltersPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  const auto group = [&](const QString& title) {
    auto* box = new QGroupBox(title);
    auto* layout = new QGridLayout(box);
    panel->AddGroup({box});
    return layout;
  };

  QGridLayout* sizes = group(tr("Size and attributes"));
  const auto sizeRow = [&](QSpinBox*& spin, QComboBox*& unit, const char* name, const QString& caption, int row) {
    spin = Named(new QSpinBox, name);
    spin->setRange(0, std::numeric_limits<int>::max());
    spin->setSpecialValueText(tr("no limit"));
    unit = new QComboBox;
    unit->setObjectName(QString::fromLatin1(name).replace(QLatin1String("Spin"), QLatin1String("Unit")));
    unit->setAccessibleName(tr("%1 unit").arg(SpokenName(caption)));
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

  QGridLayout* dates = group(tr("Dates"));
  QGridLayout* ages = group(tr("Ages, from the start of the search"));
  for (int which = 0; which < 6; ++which) {
    QCheckBox* check = DateChecks[which] = new QCheckBox(tr(kDateCaptions[which]));
    QDateTimeEdit* edit = DateEdits[which] = new QDateTimeEdit(QDateTime::currentDateTime());
    check->setObjectName(QStringLiteral("DateCheck%1").arg(which));
    edit->setObjectName(QStringLiteral("DateEdit%1").arg(which));
    edit->setAccessibleName(SpokenName(tr(kDateCaptions[which])));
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
    AgeUnits[which]->setObjectName(QStringLiteral("AgeUnit%1").arg(which));
    AgeUnits[which]->setAccessibleName(tr("%1 unit").arg(SpokenName(tr(kAgeCaptions[which]))));
    AgeUnits[which]->addItems({tr("minutes"), tr("hours"), tr("days")});
    ages->addWidget(Buddy(tr(kAgeCaptions[which]), age), which, 0);
    ages->addWidget(age, which, 1);
    ages->addWidget(AgeUnits[which], which, 2);
  }

  QGridLayout* walk = group(tr("Walk"));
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
    connect(masks, &QLineEdit::returnPressed, this, [this] { Search(); });
  }

  // The Filters button counts the filters on, folded or not.
  const auto count = [this] { ShowFiltersInUse(); };
  for (QSpinBox* spin : {MinSizeSpin, MaxSizeSpin, DepthSpin}) connect(spin, &QSpinBox::valueChanged, this, count);
  for (QSpinBox* spin : AgeSpins) connect(spin, &QSpinBox::valueChanged, this, count);
  for (QCheckBox* box : DateChecks) connect(box, &QCheckBox::toggled, this, count);
  for (QCheckBox* box : AttributeChecks) connect(box, &QCheckBox::toggled, this, count);
  for (QCheckBox* box : {FollowLinksCheck, OneFileSystemCheck, SkipHiddenCheck, IgnoreFilesCheck, SkipBinaryCheck}) {
    connect(box, &QCheckBox::toggled, this, count);
  }
  for (QLineEdit* edit : {ExcludeEdit, ExcludeDirEdit}) connect(edit, &QLineEdit::textChanged, this, count);
  connect(KindCombo, &QComboBox::currentIndexChanged, this, count);
}

void TVYNSearchWindow::CreateResults(QWidget* bottom) {
  auto* layout = new QVBoxLayout(bottom);
  layout->setContentsMargins(0, 0, 0, 0);
  Splitter = Named(new QSplitter(Qt::Horizontal), "Splitter");
  Splitter->setChildrenCollapsible(false);
  layout->addWidget(Splitter);

  sorted_->setSourceModel(results_);
  ResultsView = Named(new QTreeView, "ResultsView");
  ResultsView->setModel(sorted_);
  ResultsView->setItemDelegate(new TVYNResultsDelegate(ResultsView));
  ResultsView->setSortingEnabled(true);
  ResultsView->sortByColumn(-1, Qt::AscendingOrder);
  ResultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ResultsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ResultsView->setAllColumnsShowFocus(true);
  ResultsView->setUniformRowHeights(true);
  // A double click opens, as Enter does; the arrow (or Right) unfolds.
  ResultsView->setExpandsOnDoubleClick(false);
  ResultsView->setDragEnabled(true);
  ResultsView->setDragDropMode(QAbstractItemView::DragOnly);
  ResultsView->setContextMenuPolicy(Qt::CustomContextMenu);
  ResultsView->setWordWrap(false);
  ResultsView->header()->setStretchLastSection(false);
  ResultsView->header()->setSectionResizeMode(TVYNResultsModel::kFolder, QHeaderView::Stretch);
  const QFontMetrics metrics = ResultsView->fontMetrics();
  const int padding = metrics.averageCharWidth() * 3;
  ResultsView->setColumnWidth(TVYNResultsModel::kName, metrics.averageCharWidth() * 28);
  ResultsView->setColumnWidth(
      TVYNResultsModel::kSize,
      metrics.horizontalAdvance(QLocale().formattedDataSize(999 << 20, 1, QLocale::DataSizeIecFormat)) + padding);
  ResultsView->setColumnWidth(TVYNResultsModel::kType, metrics.averageCharWidth() * 16);
  ResultsView->setColumnWidth(
      TVYNResultsModel::kModified,
      // The list shows the seconds too.
      metrics.horizontalAdvance(
          QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59)), QLocale::ShortFormat) +
          QStringLiteral(":00")) +
          padding);
  ResultsView->setColumnWidth(TVYNResultsModel::kHits,
                              std::max(metrics.horizontalAdvance(tr("unreadable")), metrics.horizontalAdvance(tr("Hits"))) + padding);
  // A line under a file spans the row.
  const auto spanLines = [this](const QModelIndex& file, int first, int last) {
    for (int row = first; row <= last; ++row) {
      const QModelIndex shown = sorted_->index(row, 0, file);
      if (file.isValid()) {
        ResultsView->setFirstColumnSpanned(row, file, true);
      } else {
        for (int line = 0; line < sorted_->rowCount(shown); ++line) {
          ResultsView->setFirstColumnSpanned(line, shown, true);
        }
      }
    }
  };
  connect(sorted_, &QAbstractItemModel::rowsInserted, this, spanLines);
  results_->OnLinesWanted = [this](int row) { FindLines(row); };
  FoundLabel = Named(new QLabel, "FoundLabel");
  QVBoxLayout* listLayout = Pane(Splitter, FoundLabel, ResultsView);
  auto* buttonsRow = Named(new QWidget, "ListButtons");
  auto* buttons = new TVYNFlowLayout(buttonsRow);
  buttons->setContentsMargins(0, 0, 0, 0);
  const auto button = [&](const char* name, const QString& caption, auto handler) {
    auto* b = Named(new QPushButton(caption), name);
    connect(b, &QPushButton::clicked, this, handler);
    buttons->AddGroup({b});
    return b;
  };
  // A line opens its file at that line; a file, the files selected.
  const auto open = [this](const QModelIndex& index) {
    if (index.isValid() && TVYNResultsModel::IsLine(sorted_->mapToSource(index))) {
      OpenAtRow(index);
    } else {
      OpenSelected(false);
    }
  };
  button("OpenButton", tr("&Open"), [this, open] { open(ResultsView->currentIndex()); });
  button("OpenFolderButton", tr("Open fol&der"), [this] { OpenSelected(true); });
  button("CopyButton", tr("Cop&y paths"), [this] { CopySelectedPaths(); });
  QPushButton* exportButton = button("ExportButton", tr("E&xport..."), [] {});
  auto* exportMenu = new QMenu(exportButton);
  exportMenu->addAction(tr("As CSV..."), this, [this] { ExportWithDialog(TVYNExportFormat::kCsv); });
  exportMenu->addAction(tr("As JSON Lines..."), this, [this] { ExportWithDialog(TVYNExportFormat::kJsonLines); });
  exportButton->setMenu(exportMenu);
  listLayout->addWidget(buttonsRow);

  PreviewLabel = Named(new QLabel, "PreviewLabel");
  PreviewLabel->setWordWrap(true);
  preview_->setObjectName(QStringLiteral("Preview"));
  Pane(Splitter, PreviewLabel, preview_);
  Splitter->setStretchFactor(0, 3);
  Splitter->setStretchFactor(1, 2);

  connect(ResultsView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex& previous) {
            // Moving among the lines of the file shown keeps the preview.
            if (!current.isValid() || !previous.isValid() ||
                TVYNResultsModel::FileRow(sorted_->mapToSource(current)) !=
                    TVYNResultsModel::FileRow(sorted_->mapToSource(previous))) {
              ShowPreview();
            }
          });
  connect(ResultsView, &QTreeView::activated, this, open);
  connect(preview_, &TVYNPreview::SummaryChanged, this, [this] { PreviewLabel->setText(preview_->Summary()); });
  connect(ResultsView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (SelectedRows().empty()) return;
    QMenu menu(this);
    const QModelIndex under = ResultsView->indexAt(at);
    if (under.isValid() && TVYNResultsModel::IsLine(sorted_->mapToSource(under))) {
      menu.addAction(tr("Open at this line"), this, [this, under] { OpenAtRow(under); });
    }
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
  // With no context given, a QShortcut works wherever the focus is in this window, so F3 steps
  // through the preview's hits while the list keeps the focus.
  const auto shortcut = [this](const QKeySequence& keys, auto handler) {
    auto* action = new QShortcut(keys, this);
    connect(action, &QShortcut::activated, this, handler);
  };
  shortcut(QKeySequence(Qt::Key_Escape), [this] { Stop(); });
  shortcut(QKeySequence(Qt::Key_F5), [this] { Search(); });
  shortcut(QKeySequence(Qt::Key_F3), [this] { preview_->NextHit(); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { preview_->PreviousHit(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_B), [this] { BuildTemplate(); });
  // close() goes through closeEvent, so quitting by key during a search is held back just like
  // closing the window by its frame.
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
  // Copy in the list copies the paths; in the preview it copies the text.
  auto* copy = new QShortcut(QKeySequence::Copy, ResultsView, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copy, &QShortcut::activated, this, [this] { CopySelectedPaths(); });
}

// Names for screen readers where no caption names a control, and Enter to
// search in each box of the form.
void TVYNSearchWindow::NameControls() {
  SettingsBanner->setAccessibleName(tr("A problem with the stored settings"));
  FolderMessage->setAccessibleName(tr("What the search said of a folder"));
  ResultsView->setAccessibleName(tr("Files found"));
  ResultsView->setAccessibleDescription(tr("Unfold a file to see its lines that hold hits"));
  preview_->setAccessibleName(tr("Preview of the selected file"));
  FiltersScroll->setAccessibleName(tr("Filters"));
  StatusLabel->setAccessibleName(tr("Search status"));
  SearchesButton->setAccessibleName(tr("Saved searches"));
  ResetFiltersButton->setAccessibleName(tr("Reset the filters"));
  for (int i = 0; i < 4; ++i) {
    AttributeChecks[i]->setAccessibleName(tr("Must be %1").arg(SpokenName(AttributeChecks[i]->text()).toLower()));
  }
  NameForScreenReaders(this);
  for (QWidget* control : centralWidget()->findChildren<QWidget*>()) {
    const bool box = qobject_cast<QCheckBox*>(control) || qobject_cast<QAbstractSpinBox*>(control) ||
                     (qobject_cast<QComboBox*>(control) && !static_cast<QComboBox*>(control)->isEditable());
    if (box) control->installEventFilter(this);
  }
}

// An index of -1, which a combo box has when nothing is selected, also counts as UTF-8.
TVYNQTextEncoding TVYNSearchWindow::Encoding() const {
  return EncodingCombo->currentIndex() == 1 ? teCodePage : teUTF8;
}

void TVYNSearchWindow::CheckTemplateText() {
  const std::string text = QStringToBytes(TemplateEdit->text(), Encoding());
  const TVYNTemplateCheck check = CheckTemplate(text, MatchCaseCheck->isChecked(), Encoding());
  templateValid_ = check.valid;
  templateBlank_ = check.blank;
  TemplateEdit->setProperty("templateError", !check.valid);
  QPalette palette = QApplication::palette(TemplateEdit);
  if (!check.valid) palette.setColor(QPalette::Base, kErrorBackground);
  TemplateEdit->setPalette(palette);
  // What the command writes, caret under the excerpt: in a fixed-pitch
  // font, so that the caret stands under its character. A refusal and the
  // remarks on a template that compiles are no errors of what was typed.
  TemplateMessage->setStyleSheet(LabelStyle(check.valid ? HintText() : ErrorText()));
  TemplateMessage->setText(BytesToQString(check.explanation, Encoding()));
  TemplateMessage->setVisible(!check.explanation.empty());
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
  SearchButton->setEnabled(!searching_ && templateValid_ && !templateBlank_ && masksValid_);
  StopButton->setEnabled(searching_);
  BuildButton->setEnabled(!searching_);
}

void TVYNSearchWindow::BuildTemplate() {
  if (searching_) return;
  TypingTimer->stop();
  const QString before = TemplateEdit->text();
  TVYNRefine refine;
  refine.SetTextEncoding(Encoding());
  refine.SetTemplate(QStringToBytes(TemplateEdit->text(), Encoding()));
  refine.SetMatchCase(MatchCaseCheck->isChecked());
  refine.SetWholeWordsOnly(WholeWordsCheck->isChecked());
  refine.SetNearestLength(NearSpin->value());
  FollowTreeEdits(refine);
  if (!refine.ShowDialog(this)) return;
  TemplateEdit->setText(BytesToQString(refine.Template(), Encoding()));
  MatchCaseCheck->setChecked(refine.MatchCase());
  WholeWordsCheck->setChecked(refine.WholeWordsOnly());
  if (TemplateEdit->text() != before) Typed(false);
}

// ---------------------------------------------------------------- the files found

int TVYNSearchWindow::SourceRow(int viewRow) const { return sorted_->mapToSource(sorted_->index(viewRow, 0)).row(); }

QModelIndex TVYNSearchWindow::ViewIndex(int row) const { return sorted_->mapFromSource(results_->index(row, 0)); }

std::vector<int> TVYNSearchWindow::SelectedRows() const {
  std::set<int> rows;
  for (const QModelIndex& index : ResultsView->selectionModel()->selectedRows()) {
    rows.insert(TVYNResultsModel::FileRow(sorted_->mapToSource(index)));
  }
  if (rows.empty() && ResultsView->currentIndex().isValid()) {
    rows.insert(TVYNResultsModel::FileRow(sorted_->mapToSource(ResultsView->currentIndex())));
  }
  return {rows.begin(), rows.end()};
}

void TVYNSearchWindow::ShowPreview() {
  const QModelIndex current = ResultsView->currentIndex();
  if (!current.isValid()) {
    preview_->ShowFile("", searched_);
    return;
  }
  const TVYNFoundFile& file = results_->File(TVYNResultsModel::FileRow(sorted_->mapToSource(current)));
  preview_->ShowFile(file.Path(), searched_);
}

void TVYNSearchWindow::OpenSelected(bool folder) {
  for (int row : SelectedRows()) {
    const TVYNFoundFile& file = results_->File(row);
    const QString path = PathText(folder ? file.dir : file.Path());
    if (!Launcher({QString(), {}, QUrl::fromLocalFile(path)})) {
      statusBar()->showMessage(tr("No application opens %1").arg(path), 5000);
    }
  }
}

void TVYNSearchWindow::OpenAtRow(const QModelIndex& viewIndex) {
  const QModelIndex index = sorted_->mapToSource(viewIndex);
  const int row = TVYNResultsModel::FileRow(index);
  if (row < 0) return;
  const QString path = PathText(results_->File(row).Path());
  uint64_t number = 0;
  if (TVYNResultsModel::IsLine(index)) {
    const std::vector<TVYNFoundLine>* lines = results_->Lines(row);
    if (lines != nullptr && index.row() < static_cast<int>(lines->size())) {
      number = (*lines)[static_cast<size_t>(index.row())].number;
    }
  }
  const TVYNLaunch launch =
      number > 0 ? OpenAtLine(path, number) : TVYNLaunch{QString(), {}, QUrl::fromLocalFile(path)};
  if (!Launcher(launch)) statusBar()->showMessage(tr("No application opens %1").arg(path), 5000);
}

void TVYNSearchWindow::CopySelectedPaths() {
  QStringList paths;
  for (int row : SelectedRows()) paths << PathText(results_->File(row).Path());
  // With nothing to copy, the clipboard keeps what it held.
  if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

bool TVYNSearchWindow::Export(const QString& path, TVYNExportFormat format, QString* error) {
  // The files as the list shows them, in its order.
  std::vector<TVYNFoundFile> shown;
  shown.reserve(static_cast<size_t>(sorted_->rowCount()));
  for (int row = 0; row < sorted_->rowCount(); ++row) shown.push_back(results_->File(SourceRow(row)));
  std::string reason;
  if (ExportFoundFiles(shown, cancelled_, format, searched_.encoding, QFile::encodeName(path).toStdString(), reason)) {
    statusBar()->showMessage(
        tr("%1 written to %2").arg(Counted(static_cast<qlonglong>(shown.size()), "file", "files"), path), 5000);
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
  // An empty path means the dialog was cancelled: nothing is written and no warning appears. The
  // warning comes only after Export has failed and filled in error.
  if (!path.isEmpty() && !Export(path, format, &error)) QMessageBox::warning(this, windowTitle(), error);
}

void TVYNSearchWindow::closeEvent(QCloseEvent* event) {
  if (searching_) {
    // The search runs inside this window's event handling; the window goes
    // once it has stopped.
    closePending_ = true;
    restartPending_ = false;
    Stop();
    event->ignore();
    return;
  }
  TypingTimer->stop();
  SaveSettings();
  event->accept();
}

// Enter in a box or field of the form searches, as it does in the lines;
// Up and Down in a field with a history go through it.
bool TVYNSearchWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
  const bool enter = plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
  QComboBox* history = watched == FoldersEdit || watched == FoldersHistory     ? FoldersHistory
                       : watched == TemplateEdit || watched == TemplateHistory ? TemplateHistory
                                                                               : nullptr;
  if (history != nullptr && plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
    // Up goes back to older entries, Down forward to the text being typed.
    QLineEdit* edit = history->lineEdit();
    int at = history->property("historyAt").isValid() ? history->property("historyAt").toInt() : -1;
    if (at < 0) history->setProperty("historyDraft", edit->text());
    at = std::clamp(at + (key->key() == Qt::Key_Up ? 1 : -1), -1, history->count() - 1);
    history->setProperty("historyAt", at);
    edit->setText(at < 0 ? history->property("historyDraft").toString() : history->itemText(at));
    Typed(false);
    return true;
  }
  if (enter && (history != nullptr || !qobject_cast<QLineEdit*>(watched))) {
    // A number typed is the box's value before the search takes it.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(watched)) spin->interpretText();
    Search();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace vyn
