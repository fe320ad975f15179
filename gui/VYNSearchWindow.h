// The desktop search window: a query form on top (folders, names, the
// template with the builder dialog, options and filters), the files found
// below as they come, each unfolding to its lines that hold hits, and a
// preview of the selected file beside them with the hits of the template's
// terms marked. The search is the file search component, threaded and
// reading ahead, run again as the form is typed; its settings, the
// window's own state and the searches saved by name are kept in form files
// under the user's configuration directory.
#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "platform/FileTime.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeView;

namespace vyn {

class TVYNRefine;
class TVYNSortedResults;
namespace io {
class FileReader;
}

// "1 file", "3 files": a count, in the locale's digits, with its noun.
QString Counted(qlonglong count, const char* singular, const char* plural);
// A path's bytes as Qt shows them (the file system's encoding).
QString PathText(const std::string& bytes);
// The wall-clock time a date value holds, to the second.
QDateTime LocalDateTime(TDateTime value);

// ---------------------------------------------------------------- checking templates

// What a compilation of a template says, for a template being typed.
struct TVYNTemplateCheck {
  bool valid = true;
  // It holds no token, only blanks or nothing: it compiles, but a search
  // for nothing has no one answer, and the window refuses it.
  bool blank = false;
  // When it does not compile: the compiler's message, placed as the
  // template has it ("syntax error at column 6", "... at the end of the
  // template"), and the byte offset in the template of the token it failed
  // at (its length when at the end).
  std::string message;
  size_t offset = 0;
  // What to show under the template, in the template's encoding and in
  // lines for a fixed-pitch font: the place of the failure, or of each
  // remark on a template that compiles (a hyphen inside a word), as the
  // command writes them, with a caret under the template's excerpt and the
  // hint; empty when there is nothing to say.
  std::string explanation;
};

// Compiles text as the file search will (upper-cased unless matchCase, in
// the given encoding) and, when it fails, finds where and why.
TVYNTemplateCheck CheckTemplate(const std::string& text, bool matchCase, TVYNQTextEncoding encoding);

// ---------------------------------------------------------------- what a search looks for

// The settings a search runs with, as the preview and the hit counts take
// them up after it.
struct TVYNMatchSettings {
  std::string templateText;
  bool matchCase = false;
  bool wholeWords = false;
  int32_t nearest = kVYNDefaultNearestLength;
  TVYNQTextEncoding encoding = teUTF8;
  // What the template answers for: the lines under a file are then its
  // matching lines or paragraphs.
  TVYNQSubjectScope scope = ssFile;
  // What the search read as text: the file search's Documents list and
  // SearchArchives.
  std::string documents;
  bool archives = false;
};

// The text the search read of path (a file, or an archive's member as the
// search names it, "letters.zip{2024/refund.docx}"), where the settings
// read it as a document: true with the text, the starts of its pages (a
// PDF's) and its format; false when path is read as its bytes. Raises
// EReadError with the reason when the document cannot be read.
bool DocumentText(const std::string& path, const TVYNMatchSettings& settings, std::string& text,
                  std::vector<int64_t>& pages, std::string& format);

// Sets refine up as settings say and compiles their template; false when
// it does not compile.
bool CompileMatchSettings(const TVYNMatchSettings& settings, TVYNRefine& refine);

// A hit of the template's terms in a file: byte offset and length. The
// hits shown are those of the terms outside every NOT, overlapping ones
// joined, as `vynsearch grep` shows them.
struct TVYNHit {
  int64_t offset;
  int64_t length;
};

// ---------------------------------------------------------------- the files found

// One file found, with what the list shows and the exports write.
struct TVYNFoundFile {
  std::string dir;       // ends in '/'
  std::string filename;
  std::string attr;      // letters, as the hit record has them
  int64_t size = 0;
  // As the hit record has them: universal, to 100 ns; 0 for none.
  TFileTime created, accessed, modified;
  // Hits of the template's terms; kHitsUnknown until counted, kHitsFailed
  // when the file could not be read again.
  int hits = kHitsUnknown;
  static constexpr int kHitsUnknown = -1;
  static constexpr int kHitsFailed = -2;

  std::string Path() const { return dir + filename; }
  bool IsDir() const { return attr.find('d') != std::string::npos; }
};

// A row under a found file: a line that holds hits, a line of context
// around them, the break between two groups of lines, or a note (the
// lines stop at the limit, the file is binary, it cannot be read).
struct TVYNFoundLine {
  enum Kind { kMatched, kContext, kBreak, kNote };
  Kind kind = kMatched;
  uint64_t number = 0;  // the line's, from 1; 0 for a break or a note
  // The line as shown, without its line feed: cut around its first hit
  // when it is longer than kMaxLineBytes (an ellipsis stands for the rest),
  // or the note's text.
  QString text;
  // The hits in text, as [from, to) text positions.
  std::vector<std::pair<int, int>> marks;
};

// The lines listed under a file: at most this many that hold hits, and of
// each line at most this many bytes.
constexpr uint64_t kMaxListedLines = 500;
constexpr int64_t kMaxLineBytes = 1000;

// The lines of the file at path that hold hits of the template settings
// give, with one line of context before and after each group, as
// `vynsearch grep -n -C1` shows them, from the same hit finder; a note
// ends them when they stop at kMaxListedLines. A binary file, one that
// cannot be read, or a template that finds no hits, gives one note.
// abandon is asked between pieces of a large file; true gives nothing.
std::vector<TVYNFoundLine> FindFileLines(const std::string& path, const TVYNMatchSettings& settings,
                                         const std::function<bool()>& abandon = {});

// The list of files found, each a row that unfolds to its lines: Name
// (with the type's icon), Folder, Size (in KiB, MiB... as the locale
// writes them; none for a folder), Type, Modified (the local time, in the
// locale's short form), Hits. Qt::UserRole gives each cell's value for
// sorting (a line's is its place under its file, so that lines stay in
// order); kLineRole a line row's TVYNFoundLine. Rows drag out as file URLs.
class TVYNResultsModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { kName, kFolder, kSize, kType, kModified, kHits, kColumnCount };
  static constexpr int kLineRole = Qt::UserRole + 1;

  explicit TVYNResultsModel(QObject* parent = nullptr);

  void Clear();
  void Append(std::vector<TVYNFoundFile> files);
  void SetHits(int row, int hits);
  const TVYNFoundFile& File(int row) const { return files_[static_cast<size_t>(row)]; }
  int Count() const { return static_cast<int>(files_.size()); }
  const std::vector<TVYNFoundFile>& Files() const { return files_; }

  // Whether files unfold to their lines (the search had a template).
  void SetLinesShown(bool shown) { linesShown_ = shown; }
  // Asked with a file's row the first time it is unfolded; SetLines gives
  // the answer.
  std::function<void(int row)> OnLinesWanted;
  void SetLines(int row, std::vector<TVYNFoundLine> lines);
  // The lines of a file once given; null before.
  const std::vector<TVYNFoundLine>* Lines(int row) const;
  // The file row of an index of this model, and whether it is a line.
  static int FileRow(const QModelIndex& index);
  static bool IsLine(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

 private:
  // What is known of a file's lines.
  enum LinesState : uint8_t { kNotAsked, kAsked, kGiven };
  struct Extra {
    QString mimeName;
    LinesState state = kNotAsked;
    std::vector<TVYNFoundLine> lines;
  };
  QVariant FileData(int row, int column, int role) const;
  QVariant LineData(int row, int line, int role) const;

  std::vector<TVYNFoundFile> files_;
  // Beside each file, in the same order.
  std::vector<Extra> extra_;
  bool linesShown_ = false;
};

// The formats the list is exported in: CSV, or JSON Lines in the shape of
// `vynsearch find --json` (with the hits added) closed by its end record.
// Both write times as that command does: local, to the second, with the
// zone's offset.
enum class TVYNExportFormat { kCsv, kJsonLines };
// Writes files to path; false with the reason in error when it cannot.
// Strings follow the encoding as the command's JSON does.
bool ExportFoundFiles(const std::vector<TVYNFoundFile>& files, bool cancelled, TVYNExportFormat format,
                      TVYNQTextEncoding encoding, const std::string& path, std::string& error);
// Writes text to path + suffix, created with mode (less the umask), and
// moves it over path, so that a failed write leaves path as it was; false
// with the system's reason in error, and nothing left behind, when it
// cannot.
bool WriteReplacing(const std::string& path, const char* suffix, const std::string& text, unsigned mode,
                    std::string& error);

// ---------------------------------------------------------------- the preview

// The text of a file with line numbers and its hits (TVYNHit) marked, the
// view moved to the first hit once found; F3 and Shift+F3 go to the next
// and previous hit. A file is shown piece by piece, each piece in a turn of
// the event loop, the first kPreloadBytes at once and the rest when the
// view nears its end or a hit beyond is asked for; the hits are found on
// another thread, all of them counted and the first kMaxMarkedHits kept to
// mark. A file that holds a NUL byte in its first kBinaryProbe bytes is not
// shown as text, and its hits are only counted: there is nothing to step
// through.
class TVYNPreview : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int64_t kPieceBytes = 256 * 1024;
  static constexpr int64_t kPreloadBytes = 4 * 1024 * 1024;
  static constexpr int64_t kBinaryProbe = 8 * 1024;
  // What a file of hits on every line keeps of them: 16 MiB.
  static constexpr size_t kMaxMarkedHits = size_t{1} << 20;

  explicit TVYNPreview(QWidget* parent = nullptr);
  ~TVYNPreview() override;

  // Shows path, marking the hits of the settings' template (none when it is
  // empty); an empty path shows nothing.
  void ShowFile(const std::string& path, const TVYNMatchSettings& settings);
  // Moves to the next or previous hit, loading the file up to it.
  void NextHit();
  void PreviousHit();

  bool IsBinary() const { return binary_; }
  // The document's format ("pdf") when the text shown is a document's
  // extracted text, and the lines (from 0) where its pages begin.
  const std::string& DocumentFormat() const { return format_; }
  const std::vector<int> PageLines() const { return pageLines_; }
  // The hits marked and stepped through, and how many there are in all,
  // once found.
  const std::vector<TVYNHit>& Hits() const { return hits_; }
  int64_t HitCount() const { return hitCount_; }
  bool HitsKnown() const { return hitsKnown_; }
  int64_t LoadedBytes() const { return loaded_; }
  // True while pieces asked for are still to come.
  bool Loading() const;
  int64_t FileSize() const { return size_; }
  // The hit the cursor stands on, counted from 0; -1 before the first move.
  int CurrentHit() const { return currentHit_; }
  // What the line above the text says: the file, its size, the hits, and
  // which of them is in hand ("hit 3 of 12").
  QString Summary() const;
  int LineNumberWidth() const;

 signals:
  // The summary changed (hits found, binary file, a read error).
  void SummaryChanged();
  // A piece was added to the text.
  void PieceLoaded();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class TVYNLineNumbers;
  void PaintLineNumbers(QPaintEvent* event);
  // Lets go of the file shown.
  void Release();
  void LoadPiece();
  void LoadUpTo(int64_t offset);
  void MarkHits(int64_t pieceStart, int64_t pieceEnd);
  void GoToHit(int index);
  // Shows the first hit without taking it in hand, once the pieces that
  // load by themselves hold it.
  void RevealFirstHit();
  void HitsFound(uint64_t generation, std::vector<TVYNHit> hits, int64_t count, std::string error);

  QWidget* lineNumbers_;
  QThreadPool pool_;
  // Raised for every file shown; late answers for an earlier one are dropped.
  uint64_t generation_ = 0;
  std::string path_;
  TVYNQTextEncoding encoding_ = teUTF8;
  std::unique_ptr<io::FileReader> file_;
  // A document's extracted text, shown in place of its bytes.
  std::shared_ptr<const std::string> document_;
  std::string format_;
  std::vector<int> pageLines_;
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t loaded_ = 0;
  int64_t wantLoaded_ = 0;
  bool binary_ = false;
  std::string error_;
  std::vector<TVYNHit> hits_;
  int64_t hitCount_ = 0;
  bool hitsKnown_ = false;
  size_t hitsMarked_ = 0;
  // For each piece shown: its bytes and the text position it starts at.
  struct Piece {
    int64_t start, end;
    int textStart;
  };
  std::vector<Piece> pieces_;
  int currentHit_ = -1;
  int wantHit_ = -1;
  bool revealPending_ = false;
  QTimer* pieceTimer_;
  // Where TextPosition stopped last, for ascending offsets.
  struct PositionMemo {
    const Piece* piece = nullptr;
    int64_t offset = -1;
    int64_t reached = 0;
    int positions = 0;
  };
  // The text position of a byte offset in the loaded pieces, -1 outside
  // them; memo, when given, carries on from the last offset asked.
  int TextPosition(int64_t offset, PositionMemo* memo = nullptr) const;
};

// ---------------------------------------------------------------- opening a file at a line

// A program to start with its arguments, or (when program is empty) a URL
// for the desktop to open.
struct TVYNLaunch {
  QString program;
  QStringList arguments;
  QUrl url;
};

// How an editor that a desktop entry's Exec line starts opens path at line
// (gedit +N, kate --line N, code -g PATH:N and the like); nothing for a
// program not known to take a line, or one that runs in a terminal.
std::optional<TVYNLaunch> EditorAtLine(const QString& exec, bool terminal, const QString& path, uint64_t line);
// What opens path at line: the desktop's default application for the
// file's type (as mimeapps.list and the desktop entries under the XDG
// directories name it) when it is such an editor, else the file itself.
TVYNLaunch OpenAtLine(const QString& path, uint64_t line);

// ---------------------------------------------------------------- the window

class TVYNWindowState;

class TVYNSearchWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Restores the stored settings and the window's own state (a corrupt
  // file is set aside and reported in the window); dirs, when given,
  // replace the stored folders.
  explicit TVYNSearchWindow(const std::vector<std::string>& dirs = {},
                            const TVYNQTextEncoding* encoding = nullptr, QWidget* parent = nullptr);
  ~TVYNSearchWindow() override;

  // The settings file: $XDG_CONFIG_HOME/vynsearch/search.form, or under
  // ~/.config when XDG_CONFIG_HOME is unset or not absolute. Beside it the
  // window's own state (window.form) and the saved searches (searches/,
  // a form file each).
  static std::string SettingsPath();
  static std::string WindowStatePath();
  static std::string SavedSearchesDir();

  // Starts a search with the form's settings (nothing while the template
  // does not compile); one that runs is stopped first and this one starts
  // when it has ended. Stop cancels the search.
  void Search();
  void Stop();
  bool Searching() const { return searching_; }
  // Opens the builder dialog on the template and the two options.
  void BuildTemplate();
  // Stores the form's settings and the window's state; false, reported in
  // the status line, when a file cannot be written.
  bool SaveSettings();
  // The list in a file, in the list's order; false, with the reason in
  // error, when it cannot be written.
  bool Export(const QString& path, TVYNExportFormat format, QString* error = nullptr);

  // The searches saved by name (folders, names, template, options,
  // filters), sorted; saving under a name replaces the search of that
  // name. False, with the reason in error, when it cannot be done.
  QStringList SavedSearches() const;
  bool SaveSearch(const QString& name, QString* error = nullptr);
  bool OpenSearch(const QString& name, QString* error = nullptr);
  bool DeleteSearch(const QString& name, QString* error = nullptr);

  // How many filters of the Filters panel are on, and all of them off.
  int FiltersInUse() const;
  void ResetFilters();

  // The entries the last search could not read, each with why (the first
  // kMaxUnreadableKept of them), and the window that lists them.
  static constexpr size_t kMaxUnreadableKept = 10000;
  const std::vector<std::pair<std::string, std::string>>& Unreadable() const { return unreadable_; }
  void ShowUnreadable();

  // Opens the file of a row of the list at the line the row shows (the
  // file itself for a file's row). Launcher starts what OpenAtLine gives;
  // by default a detached process, or the desktop for a URL.
  void OpenAtRow(const QModelIndex& viewIndex);
  std::function<bool(const TVYNLaunch&)> Launcher;

  TVYNResultsModel* Results() const { return results_; }
  TVYNPreview* Preview() const { return preview_; }
  // The row of the model under a row of the view as sorted and filtered.
  int SourceRow(int viewRow) const;
  // The view's index of a file's row, in column 0.
  QModelIndex ViewIndex(int row) const;
  // What the last search did: finished, cancelled, or none yet.
  QString EndStatus() const { return endStatus_; }
  // The message about a settings file that could not be read, or empty.
  QString SettingsProblem() const { return settingsProblem_; }

  // How long the typing pauses before a changed form is searched.
  static constexpr int kTypingPauseMs = 300;
  // The entries the template and folder fields remember.
  static constexpr int kHistoryEntries = 50;

  // The form's controls, named as their object names. The folder and
  // template fields are the line edits of their history boxes.
  QLineEdit* FoldersEdit = nullptr;
  QComboBox* FoldersHistory = nullptr;
  QPushButton* AddFolderButton = nullptr;
  QLineEdit* NamesEdit = nullptr;
  QLineEdit* TemplateEdit = nullptr;
  QComboBox* TemplateHistory = nullptr;
  QPushButton* BuildButton = nullptr;
  QLabel* TemplateMessage = nullptr;
  // What the last search said of a listed folder as a whole (one without
  // an index, one that cannot be read), kept until the next search.
  QLabel* FolderMessage = nullptr;
  QCheckBox* WholeWordsCheck = nullptr;
  QCheckBox* MatchCaseCheck = nullptr;
  QSpinBox* NearSpin = nullptr;
  QCheckBox* RecurseCheck = nullptr;
  // Answers from the folders' indexes (the file search's UseIndex).
  QCheckBox* UseIndexCheck = nullptr;
  // Documents and archives read as text (on by default in the window).
  QCheckBox* DocumentsCheck = nullptr;
  QComboBox* EncodingCombo = nullptr;
  // ORDER TVYNQSubjectScope
  QComboBox* ScopeCombo = nullptr;
  // Searches as the form is typed: names filtered at once, the search
  // run again after a pause of kTypingPauseMs (TypingTimer).
  QCheckBox* AsYouTypeCheck = nullptr;
  QTimer* TypingTimer = nullptr;
  QToolButton* FiltersButton = nullptr;
  QToolButton* ResetFiltersButton = nullptr;
  // Saving a search by name, and the saved ones to open.
  QToolButton* SearchesButton = nullptr;
  QScrollArea* FiltersScroll = nullptr;
  QWidget* FiltersPanel = nullptr;
  QSpinBox* MinSizeSpin = nullptr;
  QComboBox* MinSizeUnit = nullptr;
  QSpinBox* MaxSizeSpin = nullptr;
  QComboBox* MaxSizeUnit = nullptr;
  // ORDER TVYNQCheckDate: the absolute limits, and the ages relative to the
  // start of the search (created within, created longer ago, ...).
  QCheckBox* DateChecks[6] = {};
  QDateTimeEdit* DateEdits[6] = {};
  QSpinBox* AgeSpins[6] = {};
  QComboBox* AgeUnits[6] = {};
  // Read-only, hidden, system, archive.
  QCheckBox* AttributeChecks[4] = {};
  // The walk: names and folders left out, depth, kind of entry, links,
  // file systems, hidden entries, ignore files, binary files.
  QLineEdit* ExcludeEdit = nullptr;
  QLineEdit* ExcludeDirEdit = nullptr;
  QLabel* MasksMessage = nullptr;
  QSpinBox* DepthSpin = nullptr;
  QComboBox* KindCombo = nullptr;
  QCheckBox* FollowLinksCheck = nullptr;
  QCheckBox* OneFileSystemCheck = nullptr;
  QCheckBox* SkipHiddenCheck = nullptr;
  QCheckBox* IgnoreFilesCheck = nullptr;
  QCheckBox* SkipBinaryCheck = nullptr;
  QPushButton* SearchButton = nullptr;
  QPushButton* StopButton = nullptr;
  QLabel* FoundLabel = nullptr;
  QLabel* SettingsBanner = nullptr;
  QTreeView* ResultsView = nullptr;
  QSplitter* Splitter = nullptr;
  QLabel* PreviewLabel = nullptr;
  QLabel* StatusLabel = nullptr;

 signals:
  // A search began, found a file (as the walk reaches it, before it is
  // listed), listed the files found so far (count rows), or ended.
  void SearchStarted();
  void FileFound(const QString& path);
  void FilesFound(int count);
  void SearchEnded();
  // The lines under the file of a row were found and listed.
  void LinesListed(int row);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateForm(QWidget* top);
  void CreateResults(QWidget* bottom);
  void CreateActions();
  void NameControls();
  void ApplySettings(TVYNSearchFileGrep& grep) const;
  void ShowSettings(const TVYNSearchFileGrep& grep);
  void LoadSettings();
  void LoadWindowState();
  void SaveWindowState(std::string& fault);
  void CheckTemplateText();
  // Masks cannot hold '/': marks the fields that do and says so.
  void CheckMasks();
  void CreateFilters();
  void ShowFiltersInUse();
  void UpdateState();
  // Starts the pause after which what was typed is searched (names: the
  // list is filtered by them at once), when searching as you type.
  void Typed(bool names);
  // The folders and the template as typed, to compare with searchedForm_.
  QString FormText() const;
  // Puts text first in history. An entry of a search as you type stands
  // only until the next one: a history keeps the last text of each run of
  // typing, and every search asked for.
  void Remember(QComboBox* history, const QString& text, bool typed);
  // Search(), for what was typed when typed.
  void StartSearch(bool typed);
  void RefreshSearchesMenu();
  void FlushFound();
  void ShowStatus();
  void SearchEnd();
  void CountHits(size_t first);
  void FindLines(int row);
  void ShowPreview();
  std::vector<int> SelectedRows() const;
  void OpenSelected(bool folder);
  void CopySelectedPaths();
  void ExportWithDialog(TVYNExportFormat format);
  TVYNQTextEncoding Encoding() const;

  TVYNResultsModel* results_;
  TVYNSortedResults* sorted_;
  TVYNPreview* preview_;
  std::unique_ptr<TVYNSearchFileGrep> grep_;
  std::unique_ptr<TVYNWindowState> state_;
  bool searching_ = false;
  bool closePending_ = false;
  // A search asked for while one ran, to start once it has ended, and
  // whether it is one of what was typed.
  bool restartPending_ = false;
  bool restartTyped_ = false;
  QString searchedForm_;
  bool templateValid_ = true;
  bool templateBlank_ = false;
  bool masksValid_ = true;
  // The running search's counts and the files found but not yet listed.
  uint64_t dirs_ = 0, files_ = 0, errors_ = 0;
  std::string currentDir_;
  std::vector<TVYNFoundFile> pending_;
  std::vector<std::pair<std::string, std::string>> unreadable_;
  QTimer* flushTimer_;
  bool cancelled_ = false;
  QString endStatus_;
  QString settingsProblem_;
  // The stored index database, which the form does not show but keeps.
  std::string indexDatabase_;
  // The settings of the last search, for its hit counts, lines and preview.
  TVYNMatchSettings searched_;
  // Raised by every search, so that late answers for an earlier one are dropped.
  std::shared_ptr<std::atomic<uint64_t>> generation_;
  // Last, so that they are waited for first: hit counts, and the lines
  // of the files unfolded.
  QThreadPool pool_;
  QThreadPool linesPool_;
};

}  // namespace vyn
