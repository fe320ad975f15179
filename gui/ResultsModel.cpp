// The list of files found and its exports: the table model the window's view
// shows and sorts, the rows dragged out as file URLs, and the list written as
// CSV or as JSON Lines in the command's shape.
#include <QDateTime>
#include <QLocale>
#include <QMimeData>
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

// The list's text of a time: its local time in the locale's short form.
QString ShownTime(const TFileTime& universal) {
  print::LocalTime local;
  if (!print::ToLocalTime(universal, local)) return QString();
  return QLocale().toString(QDateTime(QDate(local.year, local.month, local.day),
                                      QTime(local.hour, local.minute, local.second),
                                      QTimeZone(static_cast<int>(local.offsetSeconds))),
                            QLocale::ShortFormat);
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

TVYNResultsModel::TVYNResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void TVYNResultsModel::Clear() {
  beginResetModel();
  files_.clear();
  endResetModel();
}

void TVYNResultsModel::Append(std::vector<TVYNFoundFile> files) {
  if (files.empty()) return;
  const int first = Count();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(files.size()) - 1);
  for (TVYNFoundFile& file : files) files_.push_back(std::move(file));
  endInsertRows();
}

void TVYNResultsModel::SetHits(int row, int hits) {
  if (row < 0 || row >= Count()) return;
  files_[static_cast<size_t>(row)].hits = hits;
  const QModelIndex cell = index(row, kHits);
  emit dataChanged(cell, cell);
}

int TVYNResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int TVYNResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant TVYNResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return QVariant();
  const TVYNFoundFile& file = File(index.row());
  const auto column = static_cast<Column>(index.column());
  if (role == Qt::TextAlignmentRole) {
    return column == kSize || column == kHits ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
  }
  if (role == Qt::ToolTipRole && column <= kFolder) return NameText(file.Path());
  if (role != Qt::DisplayRole && role != Qt::UserRole) return QVariant();
  // The sort key, or the text shown.
  const bool key = role == Qt::UserRole;
  switch (column) {
    case kName:
      return NameText(file.filename);
    case kFolder:
      return NameText(file.dir);
    case kSize:
      return key ? QVariant::fromValue<qlonglong>(file.size) : QLocale().toString(static_cast<qlonglong>(file.size));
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

QVariant TVYNResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const char* const kTitles[] = {"Name", "Folder", "Size", "Modified", "Hits"};
  return section >= 0 && section < kColumnCount ? tr(kTitles[section]) : QVariant();
}

Qt::ItemFlags TVYNResultsModel::flags(const QModelIndex& index) const {
  return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

QStringList TVYNResultsModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* TVYNResultsModel::mimeData(const QModelIndexList& indexes) const {
  std::set<int> rows;
  for (const QModelIndex& index : indexes) rows.insert(index.row());
  QList<QUrl> urls;
  for (int row : rows) {
    const std::string path = File(row).Path();
    urls << QUrl::fromLocalFile(PathText(path));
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
