// Opening a file at a line: the desktop's default application for the
// file's type, found as xdg-open finds it (mimeapps.list, then the desktop
// entry it names), started with the line when it is an editor known to
// take one; the file itself for the desktop to open otherwise.
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTextStream>

#include <optional>

#include "gui/VYNSearchWindow.h"

namespace vyn {
namespace {

// How each editor is told the line, by the name of its program.
enum class LineForm {
  kPlus,       // +N PATH
  kLongLine,   // --line N PATH
  kLineEqual,  // --line=N PATH
  kGoto,       // --goto PATH:N
  kColon,      // PATH:N
};
struct KnownEditor {
  const char* program;
  LineForm form;
};
constexpr KnownEditor kKnownEditors[] = {
    {"gedit", LineForm::kPlus},    {"pluma", LineForm::kPlus},         {"xed", LineForm::kPlus},
    {"gvim", LineForm::kPlus},     {"emacs", LineForm::kPlus},         {"emacsclient", LineForm::kPlus},
    {"kate", LineForm::kLongLine}, {"kwrite", LineForm::kLongLine},    {"geany", LineForm::kLineEqual},
    {"code", LineForm::kGoto},     {"codium", LineForm::kGoto},        {"code-oss", LineForm::kGoto},
    {"subl", LineForm::kColon},    {"sublime_text", LineForm::kColon},
};

// The arguments of an Exec line, unquoted as desktop entries quote them;
// nothing when a quote is left open.
std::optional<QStringList> ExecArguments(const QString& exec) {
  QStringList arguments;
  QString argument;
  bool quoted = false, started = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (quoted && c == QLatin1Char('\\') && i + 1 < exec.size()) {
      argument += exec[++i];
    } else if (c == QLatin1Char('"')) {
      quoted = !quoted;
      started = true;
    } else if (!quoted && c.isSpace()) {
      if (started) arguments << argument;
      argument.clear();
      started = false;
    } else {
      argument += c;
      started = true;
    }
  }
  if (quoted) return std::nullopt;
  if (started) arguments << argument;
  return arguments;
}

// A field code that the desktop fills in (%f, %U, ...), or the deprecated
// ones it drops.
bool FieldCode(const QString& argument) { return argument.size() == 2 && argument[0] == QLatin1Char('%'); }

// The value of key in group of an ini-style file of the desktop.
QString GroupValue(const QString& path, const QString& group, const QString& key) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  QTextStream lines(&file);
  bool inGroup = false;
  while (!lines.atEnd()) {
    const QString line = lines.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inGroup = line == QLatin1Char('[') + group + QLatin1Char(']');
    } else if (inGroup && line.startsWith(key) && line.mid(key.size()).trimmed().startsWith(QLatin1Char('='))) {
      return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
  }
  return QString();
}

// The desktop entry file of an application id, in the data directories.
QString DesktopEntry(const QString& id) {
  for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString path = dir + QStringLiteral("/applications/") + id;
    if (QFileInfo(path).isFile()) return path;
  }
  return QString();
}

// The desktop entry of the default application for a type, as
// mimeapps.list files name it, the user's first.
QString DefaultApplication(const QString& type) {
  QStringList lists;
  QStringList desktops;
  for (const QString& desktop :
       qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    desktops << desktop.toLower();
  }
  const auto add = [&](const QString& dir) {
    for (const QString& desktop : desktops) {
      lists << dir + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
    }
    lists << dir + QStringLiteral("/mimeapps.list");
  };
  for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) add(dir);
  for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    add(dir + QStringLiteral("/applications"));
  }
  for (const QString& list : lists) {
    for (const QString& id :
         GroupValue(list, QStringLiteral("Default Applications"), type).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString entry = DesktopEntry(id.trimmed());
      if (!entry.isEmpty()) return entry;
    }
  }
  return QString();
}

}  // namespace

std::optional<TVYNLaunch> EditorAtLine(const QString& exec, bool terminal, const QString& path, uint64_t line) {
  // A terminal program needs the terminal that the desktop gives it.
  if (terminal) return std::nullopt;
  std::optional<QStringList> arguments = ExecArguments(exec);
  if (!arguments || arguments->isEmpty()) return std::nullopt;
  const QString program = arguments->takeFirst();
  const QString name = QFileInfo(program).fileName();
  const KnownEditor* editor = nullptr;
  for (const KnownEditor& known : kKnownEditors) {
    if (name == QLatin1String(known.program)) editor = &known;
  }
  if (editor == nullptr) return std::nullopt;
  TVYNLaunch launch{program, {}, QUrl()};
  for (const QString& argument : *arguments) {
    // A field code inside a word is more than this knows how to fill.
    if (FieldCode(argument)) continue;
    if (argument.contains(QLatin1Char('%'))) return std::nullopt;
    launch.arguments << argument;
  }
  const QString number = QString::number(line);
  switch (editor->form) {
    case LineForm::kPlus:
      launch.arguments << QLatin1Char('+') + number << path;
      break;
    case LineForm::kLongLine:
      launch.arguments << QStringLiteral("--line") << number << path;
      break;
    case LineForm::kLineEqual:
      launch.arguments << QStringLiteral("--line=") + number << path;
      break;
    case LineForm::kGoto:
      launch.arguments << QStringLiteral("--goto") << path + QLatin1Char(':') + number;
      break;
    case LineForm::kColon:
      launch.arguments << path + QLatin1Char(':') + number;
      break;
  }
  return launch;
}

TVYNLaunch OpenAtLine(const QString& path, uint64_t line) {
  static const QMimeDatabase types;
  const QMimeType type = types.mimeTypeForFile(path);
  QStringList names{type.name()};
  names << type.allAncestors();
  for (const QString& name : names) {
    const QString entry = DefaultApplication(name);
    if (entry.isEmpty()) continue;
    const QString group = QStringLiteral("Desktop Entry");
    const bool terminal =
        GroupValue(entry, group, QStringLiteral("Terminal")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (std::optional<TVYNLaunch> launch =
            EditorAtLine(GroupValue(entry, group, QStringLiteral("Exec")), terminal, path, line)) {
      return *launch;
    }
    break;  // the default application takes no line
  }
  return {QString(), {}, QUrl::fromLocalFile(path)};
}

}  // namespace vyn
