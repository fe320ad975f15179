// Edits of the builder's tree as the window's and the command's tests make
// them in an open dialog: the edits, each with the text that the memo and
// OK must then give for the template "memo OR letter".
#pragma once

#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "builder/VYNRVEFormUnit.h"

namespace vyn::test {

inline constexpr const char* kTreeEditsTemplate = "memo OR letter";

// The edits, each with what it makes of kTreeEditsTemplate.
struct TreeEdit {
  const char* edit;
  const char* result;
};
inline constexpr TreeEdit kTreeEdits[] = {
    {"rename", "memos OR letter"}, {"NOT", "NOT memo OR letter"},   {"delete", "memo"},
    {"group", "(memo OR letter)"}, {"ungroup", "memo OR (letter)"},
};

inline TVYNTreeNode* TreeNode(const TVYNRVEForm& form, const std::string& text) {
  for (TVYNTreeNode* node : form.VETree->AllNodes()) {
    if (node->Text() == text) return node;
  }
  return nullptr;
}

// Makes the edit in form's tree, once the memo's text has been drawn: a
// label typed after F2, the other edits through the tree's commands (the
// text interface offers no keys for them).
inline void EditTree(TVYNRVEForm& form, const QString& edit) {
  QTRY_VERIFY(TreeNode(form, "letter") != nullptr);
  TVYNTreeView* tree = form.VETree;
  const auto select = [&](std::initializer_list<const char*> texts) {
    tree->clearSelection();
    bool first = true;
    for (const char* text : texts) {
      TVYNTreeNode* node = TreeNode(form, text);
      QVERIFY2(node, text);
      if (first) tree->setCurrentItem(node);
      node->setSelected(true);
      first = false;
    }
  };
  if (edit == "rename") {
    select({"memo"});
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F2);
    QLineEdit* editor = tree->findChild<QLineEdit*>();
    QVERIFY(editor && editor->isVisible());
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("memos"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor hands its text over in the next turn of the event loop.
    QTRY_VERIFY(TreeNode(form, "memos") != nullptr);
  } else if (edit == "NOT") {
    select({"memo"});
    form.TreeKeyMenu->findChild<QAction*>(QStringLiteral("NotItem"))->trigger();
  } else if (edit == "delete") {
    select({"letter"});
    form.DelBtnClick();
  } else {
    select({"memo", "letter"});
    form.GroupBtnClick();
    if (edit == "ungroup") {
      // memo out of the group again, beside it.
      select({"memo"});
      form.UngroupBtnClick();
    }
  }
}

// Makes the edit in the builder dialog that opens next (in the turn of the
// event loop after this call), puts what its memo then shows in memo, and
// presses OK.
inline void EditNextDialog(QObject* context, const QString& edit, QString& memo) {
  QTimer::singleShot(0, context, [edit, &memo] {
    auto* form = qobject_cast<TVYNRVEForm*>(QApplication::activeModalWidget());
    if (!form) return;
    EditTree(*form, edit);
    memo = form->SearchMemo->toPlainText();
    form->OKButton->click();
  });
}

}  // namespace vyn::test
