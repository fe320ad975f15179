// The list of files found and its exports: the table model the window's view
// shows and sorts, the rows dragged out as file URLs, and the list written as
// CSV or as JSON Lines in the command's shape.
#include <QDateTime>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "builder/VYNRVEFormUnit.h"
#include "gui/VYNSearchWindow.h"

namespace vyn {
namespace {

// File names as the desktop shows them (UTF-8 on Linux whatever the
// template's encoding); a byte that is no part of a character is shown as
// the replacement character.
QString NameText(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// A time as the command's JSON writes it: local, to the second, with the
// zone's offset at that moment (2021-05-05T10:00:07+02:00); null for no
// time.
nlohmann::ordered_json JsonTime(TDateTime value) {
  if (value == 0) return nullptr;
  const QDateTime local = LocalDateTime(value);
  const int minutes = local.offsetFromUtc() / 60;
  const QString offset =
      QString::asprintf("%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
  return (local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + offset).toStdString();
}

// A string as the command's JSON carries it: in UTF-8 mode its text when it
// is well formed, else base64 of its bytes under "bytes"; in the 8-bit mode
// each byte as the character of the same code.
nlohmann::ordered_json JsonString(const std::string& bytes, TVYNQTextEncoding encoding) {
  if (encoding == teUTF8) {
    bool wellFormed = true;
    for (size_t i = 0; i < bytes.size() && wellFormed;) {
      const size_t length = Utf8SequenceLength(bytes, i);
      wellFormed = length > 0;
      i += length;
    }
    if (wellFormed) return bytes;
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return nlohmann::ordered_json{{"bytes", raw.toBase64().toStdString()}};
  }
  // The code page's JSON: each byte the character of the same code.
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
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

std::string CsvTime(TDateTime value) {
  return value == 0 ? std::string() : LocalDateTime(value).toString(Qt::ISODate).toStdString();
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
      if (key) return file.modified;
      return file.modified == 0 ? QString() : QLocale().toString(LocalDateTime(file.modified), QLocale::ShortFormat);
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
              CsvField(file.attr) + ',' + std::to_string(file.size) + ',' + CsvTime(file.created) + ',' +
              CsvTime(file.accessed) + ',' + CsvTime(file.modified) + ',' +
              (file.hits >= 0 ? std::to_string(file.hits) : std::string()) + "\r\n";
    }
  } else {
    for (const TVYNFoundFile& file : files) {
      nlohmann::ordered_json line;
      line["type"] = "found";
      line["path"] = JsonString(file.Path(), encoding);
      line["dir"] = JsonString(file.dir, encoding);
      line["filename"] = JsonString(file.filename, encoding);
      line["attr"] = file.attr;
      line["size"] = file.size;
      line["created"] = JsonTime(file.created);
      line["accessed"] = JsonTime(file.accessed);
      line["modified"] = JsonTime(file.modified);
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
