// The list of files found and its exports: the model the window's view
// shows and sorts (files, and under each its lines once unfolded), the rows
// dragged out as file URLs, and the list written as CSV or as JSON Lines in
// the command's shape.
#include <QApplication>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStyle>
#include <QTimeZone>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "gui/VYNSearchWindow.h"
#include "print/FoundFile.h"
#include "print/LocalTime.h"

namespace vyn {
namespace {

// File names as the desktop shows them (UTF-8 on Linux whatever the
// template's encoding); a byte that is no part of a character is shown as
// the replacement character.
QString NameText(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// What the printer of found files takes of one.
print::FoundFile Printed(const TVYNFoundFile& file) {
  return {file.dir, file.filename, file.attr, file.size, file.created, file.accessed, file.modified};
}

// The locale's short form of a date and time, with the seconds: a list
// that says when files changed tells 10:00:07 from 10:00:59.
QString ShortFormatWithSeconds() {
  QString format = QLocale().dateTimeFormat(QLocale::ShortFormat);
  if (format.contains(QLatin1Char('s'))) return format;
  static const QRegularExpression kMinutes(QStringLiteral("(mm?)(?!.*m)"));
  return format.replace(kMinutes, QStringLiteral("\\1:ss"));
}

// The list's text of a time: its local time in the locale's short form.
QString ShownTime(const TFileTime& universal) {
  print::LocalTime local;
  if (!print::ToLocalTime(universal, local)) return QString();
  return QLocale().toString(
      QDateTime(QDate(local.year, local.month, local.day), QTime(local.hour, local.minute, local.second),
                QTimeZone(static_cast<int>(local.offsetSeconds))),
      ShortFormatWithSeconds());
}

// A CSV field, quoted as RFC 4180 has it. A field that a spreadsheet would
// take for a formula (it begins with = + - @, a tab or a carriage return)
// gets a leading apostrophe, so that a file named "=cmd|..." stays a name.
std::string CsvField(const std::string& value) {
  std::string field = value;
  if (!field.empty() && std::strchr("=+-@\t\r", field.front()) != nullptr) field.insert(0, "'");
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

// ---------------------------------------------------------------- model

namespace {

// A child index carries its file's row plus one; a file's index none.
constexpr quintptr kFileId = 0;

// The types of names, as the desktop knows them from the name alone (no
// file is read for the list).
QMimeType TypeOfName(const TVYNFoundFile& file) {
  static const QMimeDatabase types;
  if (file.IsDir()) return types.mimeTypeForName(QStringLiteral("inode/directory"));
  return types.mimeTypeForFile(NameText(file.filename), QMimeDatabase::MatchExtension);
}

// The icon of a type: the desktop theme's, else the style's own for a
// file or a folder. Looked up once per type.
QIcon TypeIcon(const QMimeType& type, bool dir) {
  static QHash<QString, QIcon> icons;
  const QString name = type.name();
  if (auto found = icons.constFind(name); found != icons.constEnd()) return *found;
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(dir ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  icons.insert(name, icon);
  return icon;
}

}  // namespace

TVYNResultsModel::TVYNResultsModel(QObject* parent) : QAbstractItemModel(parent) {}

void TVYNResultsModel::Clear() {
  beginResetModel();
  files_.clear();
  extra_.clear();
  endResetModel();
}

void TVYNResultsModel::Append(std::vector<TVYNFoundFile> files) {
  if (files.empty()) return;
  const int first = Count();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(files.size()) - 1);
  for (TVYNFoundFile& file : files) {
    extra_.push_back({TypeOfName(file).name(), kNotAsked, {}});
    files_.push_back(std::move(file));
  }
  endInsertRows();
}

void TVYNResultsModel::SetHits(int row, int hits) {
  if (row < 0 || row >= Count()) return;
  files_[static_cast<size_t>(row)].hits = hits;
  const QModelIndex cell = index(row, kHits);
  emit dataChanged(cell, cell);
}

void TVYNResultsModel::SetLines(int row, std::vector<TVYNFoundLine> lines) {
  if (row < 0 || row >= Count()) return;
  Extra& extra = extra_[static_cast<size_t>(row)];
  if (extra.state == kGiven) return;
  extra.state = kGiven;
  if (lines.empty()) {
    // Nothing to unfold any more.
    const QModelIndex file = index(row, 0);
    emit dataChanged(file, file);
    return;
  }
  beginInsertRows(index(row, 0), 0, static_cast<int>(lines.size()) - 1);
  extra.lines = std::move(lines);
  endInsertRows();
}

const std::vector<TVYNFoundLine>* TVYNResultsModel::Lines(int row) const {
  if (row < 0 || row >= Count() || extra_[static_cast<size_t>(row)].state != kGiven) return nullptr;
  return &extra_[static_cast<size_t>(row)].lines;
}

int TVYNResultsModel::FileRow(const QModelIndex& index) {
  if (!index.isValid()) return -1;
  return index.internalId() == kFileId ? index.row() : static_cast<int>(index.internalId() - 1);
}

bool TVYNResultsModel::IsLine(const QModelIndex& index) { return index.isValid() && index.internalId() != kFileId; }

QModelIndex TVYNResultsModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumnCount) return QModelIndex();
  if (!parent.isValid()) return row < Count() ? createIndex(row, column, kFileId) : QModelIndex();
  if (IsLine(parent) || parent.row() >= Count()) return QModelIndex();
  const Extra& extra = extra_[static_cast<size_t>(parent.row())];
  if (row >= static_cast<int>(extra.lines.size())) return QModelIndex();
  return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex TVYNResultsModel::parent(const QModelIndex& child) const {
  if (!IsLine(child)) return QModelIndex();
  return createIndex(FileRow(child), 0, kFileId);
}

int TVYNResultsModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return Count();
  if (IsLine(parent) || parent.column() != 0) return 0;
  return static_cast<int>(extra_[static_cast<size_t>(parent.row())].lines.size());
}

int TVYNResultsModel::columnCount(const QModelIndex&) const { return kColumnCount; }

bool TVYNResultsModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return Count() > 0;
  if (IsLine(parent) || parent.column() != 0 || !linesShown_ || File(parent.row()).IsDir()) return false;
  const Extra& extra = extra_[static_cast<size_t>(parent.row())];
  return extra.state != kGiven || !extra.lines.empty();
}

bool TVYNResultsModel::canFetchMore(const QModelIndex& parent) const {
  return hasChildren(parent) && parent.isValid() && extra_[static_cast<size_t>(parent.row())].state == kNotAsked;
}

void TVYNResultsModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  extra_[static_cast<size_t>(parent.row())].state = kAsked;
  if (OnLinesWanted) OnLinesWanted(parent.row());
}

QVariant TVYNResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  if (IsLine(index)) return LineData(FileRow(index), index.row(), role);
  return index.row() < Count() ? FileData(index.row(), index.column(), role) : QVariant();
}

QVariant TVYNResultsModel::FileData(int row, int column, int role) const {
  const TVYNFoundFile& file = File(row);
  if (role == Qt::TextAlignmentRole) {
    return column == kSize || column == kHits ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
  }
  if (role == Qt::ToolTipRole && column <= kFolder) return NameText(file.Path());
  if (role == Qt::DecorationRole && column == kName) {
    static const QMimeDatabase types;
    return TypeIcon(types.mimeTypeForName(extra_[static_cast<size_t>(row)].mimeName), file.IsDir());
  }
  if (role != Qt::DisplayRole && role != Qt::UserRole) return QVariant();
  // The sort key, or the text shown.
  const bool key = role == Qt::UserRole;
  switch (static_cast<Column>(column)) {
    case kName:
      return NameText(file.filename);
    case kFolder:
      return NameText(file.dir);
    case kSize:
      // A folder's size is its listing's, of no use to anyone.
      if (key) return QVariant::fromValue<qlonglong>(file.IsDir() ? -1 : file.size);
      if (file.IsDir()) return QString();
      return QLocale().formattedDataSize(file.size, 1, QLocale::DataSizeIecFormat);
    case kType: {
      static const QMimeDatabase types;
      return file.IsDir() ? tr("Folder") : types.mimeTypeForName(extra_[static_cast<size_t>(row)].mimeName).comment();
    }
    case kModified:
      if (key) return QVariant::fromValue<qlonglong>(file.modified.Ticks);
      return ShownTime(file.modified);
    case kHits:
      if (key || file.hits >= 0) return file.hits;
      return file.hits == TVYNFoundFile::kHitsFailed ? QVariant(tr("unreadable")) : QVariant();
    case kColumnCount:
      break;
  }
  return QVariant();
}

QVariant TVYNResultsModel::LineData(int row, int line, int role) const {
  const std::vector<TVYNFoundLine>& lines = extra_[static_cast<size_t>(row)].lines;
  if (line < 0 || line >= static_cast<int>(lines.size())) return QVariant();
  const TVYNFoundLine& shown = lines[static_cast<size_t>(line)];
  switch (role) {
    case kLineRole:
      return QVariant::fromValue(&shown);
    case Qt::UserRole:
      return line;
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (shown.kind == TVYNFoundLine::kBreak) return QStringLiteral("--");
      if (shown.kind == TVYNFoundLine::kNote) return shown.text;
      return QStringLiteral("%1%2%3")
          .arg(shown.number)
          .arg(shown.kind == TVYNFoundLine::kMatched ? ':' : '-')
          .arg(shown.text);
    default:
      return QVariant();
  }
}

QVariant TVYNResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const char* const kTitles[] = {"Name", "Folder", "Size", "Type", "Modified", "Hits"};
  return section >= 0 && section < kColumnCount ? tr(kTitles[section]) : QVariant();
}

Qt::ItemFlags TVYNResultsModel::flags(const QModelIndex& index) const {
  return QAbstractItemModel::flags(index) | (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

QStringList TVYNResultsModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* TVYNResultsModel::mimeData(const QModelIndexList& indexes) const {
  std::set<int> rows;
  for (const QModelIndex& index : indexes) rows.insert(FileRow(index));
  QList<QUrl> urls;
  for (int row : rows) {
    if (row >= 0 && row < Count()) urls << QUrl::fromLocalFile(PathText(File(row).Path()));
  }
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

// ---------------------------------------------------------------- export

bool ExportFoundFiles(const std::vector<TVYNFoundFile>& files, bool cancelled, TVYNExportFormat format,
                      TVYNQTextEncoding encoding, const std::string& path, std::string& error) {
  std::string text;
  if (format == TVYNExportFormat::kCsv) {
    text = "path,dir,filename,attr,size,created,accessed,modified,hits\r\n";
    for (const TVYNFoundFile& file : files) {
      text += CsvField(file.Path()) + ',' + CsvField(file.dir) + ',' + CsvField(file.filename) + ',' +
              CsvField(file.attr) + ',' + std::to_string(file.size) + ',' + print::LocalTimeText(file.created) +
              ',' + print::LocalTimeText(file.accessed) + ',' + print::LocalTimeText(file.modified) + ',' +
              (file.hits >= 0 ? std::to_string(file.hits) : std::string()) + "\r\n";
    }
  } else {
    for (const TVYNFoundFile& file : files) {
      nlohmann::ordered_json line = print::FoundFileJson(Printed(file), encoding);
      line["hits"] = file.hits >= 0 ? nlohmann::ordered_json(file.hits) : nlohmann::ordered_json(nullptr);
      text += line.dump(-1, ' ', true) + '\n';
    }
    const nlohmann::ordered_json end = {
        {"type", "end"}, {"status", cancelled ? "cancelled" : "finished"}, {"found", files.size()}};
    text += end.dump() + '\n';
  }
  // An existing file stays as it was when the export fails.
  return WriteReplacing(path, ".part", text, 0666, error);
}

bool WriteReplacing(const std::string& path, const char* suffix, const std::string& text, unsigned mode,
                    std::string& error) {
  const std::string temporary = path + suffix;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  int fault = 0;
  for (size_t done = 0; done < text.size() && fault == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      fault = errno;
    }
  }
  if (::close(fd) != 0 && fault == 0) fault = errno;
  if (fault == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) fault = errno;
  if (fault == 0) return true;
  error = std::strerror(fault);
  std::remove(temporary.c_str());
  return false;
}

}  // namespace vyn
