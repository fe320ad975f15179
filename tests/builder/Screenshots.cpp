// Renders both interfaces of the builder into PNG files for the
// documentation: builder-text.png and builder-tree.png in the directory
// given (the current one by default).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QPixmap>

#include <cstdio>

#include "builder/VYNRVEFormUnit.h"
#include "tests/builder/TreeNotation.h"

namespace {

// Builds one form per interface, fills it and hands it to Save, which shows the form, lets pending
// events run so that layout and painting take place, and grabs it into a picture. Save prints the
// path it wrote, or an error on stderr, and its result ends up in the exit code.
bool Save(vyn::TVYNRVEForm& form, const QDir& dir, const char* name) {
  form.show();
  QApplication::processEvents();
  const QPixmap picture = form.grab();
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (picture.isNull() || !picture.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The argument arrives in the local 8-bit encoding. The directory is not created here, so it has
  // to exist.
  const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
  bool ok = true;
  {
    vyn::TVYNRVEForm form;
    form.SetSearchString("report* AND (memo OR letter) AND NOT old");
    // Save stands before ok so that it runs whatever the earlier outcome was; the other way round,
    // one failure would skip the next picture.
    ok = Save(form, dir, "builder-text.png") && ok;
  }
  {
    vyn::TVYNRVEForm form;
    form.SetSimpleInterface(false);
    form.Pages->SetActivePage(QStringLiteral("ExtPage"));
    vyn::test::TreeNotation tree(form);
    // The nodes are added straight to the tree, without a memo text and without the compiler.
    tree.Build("OR(invoice*, [purchase order]), G(!draft, 2024), memo");
    form.VETree->expandAll();
    // Collapsed after expandAll, which would otherwise open the group again.
    tree.Find("Group")->setExpanded(false);
    tree.Find("Group")->setSelected(true);
    tree.Find("memo")->setSelected(true);
    form.WordEdit->setText(QStringLiteral("letter"));
    form.ANDRadio->setChecked(true);
    form.UpdateBtn();
    ok = Save(form, dir, "builder-tree.png") && ok;
  }
  return ok ? 0 : 1;
}
