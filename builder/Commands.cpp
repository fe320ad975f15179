// The tree interface's editing commands: adding terms, putting nodes under a
// new operator or group, deleting, ungrouping, changing an operator's kind,
// label editing and negation by a click on a node's picture. Each changes
// the tree only and then reports the tree's text.
#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>

#include "builder/VYNRVEFormUnit.h"
#include "resources/VYNSearchConsts.h"

namespace vyn {
namespace {

bool ShareParent(const std::vector<TVYNTreeNode*>& nodes) {
  for (const TVYNTreeNode* node : nodes) {
    if (node->Parent() != nodes.front()->Parent()) return false;
  }
  return true;
}

void MakeTerm(TVYNTreeNode* node) {
  node->SetImageIndex(kImageTerm);
  node->SetSelectedIndex(kImageTerm);
  node->SetStateIndex(kImageTerm);
}

// The node that comes before every other node of a deleted node's place:
// the last descendant of its previous sibling, or its parent.
TVYNTreeNode* NodeBefore(TVYNTreeNode* node, TVYNTreeView* tree) {
  const int index = node->Index();
  TVYNTreeNode* previous = nullptr;
  if (index > 0)
    previous = node->Parent() ? node->Parent()->Item(index - 1) : tree->TopItem(index - 1);
  if (!previous) return node->Parent();
  while (previous->Count() > 0) previous = previous->Item(previous->Count() - 1);
  return previous;
}

}  // namespace

int TVYNRVEForm::GetUITag() const {
  if (ANDRadio->isChecked()) return kTagAnd;
  if (ORRadio->isChecked()) return kTagOr;
  return kTagNear;
}

bool TVYNRVEForm::CheckSelected() const {
  return VETree->SelectionCount() >= 2 && ShareParent(VETree->SelectionList());
}

TVYNTreeNode* TVYNRVEForm::AddNewNode(TVYNTreeNode* node) {
  return VETree->AddChild(node ? node->Parent() : nullptr);
}

bool TVYNRVEForm::CheckForNearParam(const TVYNTreeNode* node) const {
  const TVYNTreeNode* parent = node->Parent();
  return parent && parent->IsOperator() && GetTag(parent) == kTagNear;
}

void TVYNRVEForm::TreeEdited() {
  treeEdited_ = true;
  UpdateEvaluate();
}

void TVYNRVEForm::WordEditKeyDown(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) AddButtonClick();
}

void TVYNRVEForm::AddButtonClick() {
  TVYNTreeNode* selected = VETree->Selected();
  TVYNTreeNode* node;
  if (!selected) {
    node = VETree->AddChild(nullptr);
  } else if (selected->IsOperator()) {
    node = VETree->AddChild(selected);
  } else if (selected->Parent() && selected->Parent()->IsOperator()) {
    node = VETree->AddChild(selected->Parent());
  } else {
    // Beside the selected term or group, never into a group.
    node = AddNewNode(selected);
  }
  MakeTerm(node);
  node->SetText(QStringToAnsi(WordEdit->text()));
  SetNOT(node, NOTCheckBox->isChecked());
  VETree->scrollToItem(node);
  UpdateBtn();
  VETree->viewport()->update();
  TreeEdited();
  ChangedSS();
}

// The new node stands under the nodes' common parent, just before the one
// that comes first in the tree, so that it takes the selection's place.
TVYNTreeNode* TVYNRVEForm::InsertForSelection(const std::vector<TVYNTreeNode*>& nodes) {
  TVYNTreeNode* first = nodes.front();
  for (TVYNTreeNode* node : nodes) {
    if (node->Index() < first->Index()) first = node;
  }
  return VETree->InsertBefore(first);
}

void TVYNRVEForm::AddOperatorBtnClick() {
  const std::string word = ANDRadio->isChecked() ? "AND" : ORRadio->isChecked() ? "OR" : "NEAR";
  const std::vector<TVYNTreeNode*> nodes = VETree->SelectionList();
  // Without a common parent there is no place for the new node.
  if (nodes.empty() || !ShareParent(nodes)) return;
  TVYNTreeNode* op = InsertForSelection(nodes);
  op->SetText(_VYNQ_OPERATOR_S.Text() + ' ' + word);
  op->SetImageIndex(kImageOperator);
  op->SetSelectedIndex(kImageOperator);
  op->SetStateIndex(kImageOperator);
  op->SetData(GetUITag());
  for (TVYNTreeNode* node : nodes) VETree->MoveToLastChild(node, op);
  VETree->ExpandSubtree(op);
  UpdateBtn();
  TreeEdited();
  ChangedSS();
}

void TVYNRVEForm::GroupBtnClick() {
  const std::vector<TVYNTreeNode*> nodes = VETree->SelectionList();
  if (nodes.empty() || !ShareParent(nodes)) return;
  TVYNTreeNode* group = InsertForSelection(nodes);
  group->SetText(_VYNQ_GROUP_S.Text());
  group->SetImageIndex(kImageGroup);
  group->SetSelectedIndex(kImageGroup);
  group->SetStateIndex(kImageGroup);
  group->SetData(0);
  for (TVYNTreeNode* node : nodes) VETree->MoveToLastChild(node, group);
  TreeEdited();
  ChangedSS();
}

void TVYNRVEForm::DelBtnClick() {
  if (TVYNTreeNode* selected = VETree->Selected()) {
    const int index = selected->Index();
    TVYNTreeNode* next =
        selected->Parent() ? selected->Parent()->Item(index + 1) : VETree->TopItem(index + 1);
    if (!next) next = NodeBefore(selected, VETree);
    if (next) VETree->setCurrentItem(next);
    VETree->DeleteNode(selected);
    TreeEdited();
  }
  UpdateBtn();
  VETree->viewport()->update();
  ChangedSS();
}

void TVYNRVEForm::UngroupBtnClick() {
  if (TVYNTreeNode* selected = VETree->Selected()) {
    if (selected->IsGroup()) {
      while (selected->Count() > 0) VETree->MoveBefore(selected->Item(0), selected);
      VETree->DeleteNode(selected);
    } else if (TVYNTreeNode* parent = selected->Parent()) {
      VETree->MoveBefore(selected, parent);
    }
    UpdateBtn();
    TreeEdited();
  }
  ChangedSS();
}

void TVYNRVEForm::AND1Click(QAction* item) {
  TVYNTreeNode* selected = VETree->Selected();
  if (!selected) return;
  const int tag = ActionTag(item);
  SetTag(selected, tag);
  selected->SetText(_VYNQ_OPERATOR_S.Text() + ' ' + OperatorWord(tag));
  TreeEdited();
  ChangedSS();
}

void TVYNRVEForm::VETreeEditing(TVYNTreeNode* node, bool& allowEdit) {
  allowEdit = node->IsTerm();
  if (!node->IsOperator()) return;
  // An operator's label is its kind: the menu changes it instead.
  for (QAction* item : OperatorMenu->actions()) item->setChecked(ActionTag(item) == GetTag(node));
  OperatorMenu->popup(QCursor::pos());
}

void TVYNRVEForm::VETreeEdited(TVYNTreeNode* node, std::string& text) {
  node->SetText(text);
  TreeEdited();
  ChangedSS();
  VETree->viewport()->update();
}

void TVYNRVEForm::VETreeMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, const QPoint& pos) {
  if (simpleInterface_) return;
  TVYNTreeNode* node = VETree->GetNodeAt(pos);
  if (!node || node->ImageIndex() == kImageGroup || !VETree->IsOnIcon(node, pos)) return;
  SetNOT(node, !GetNOT(node));
  TreeEdited();
  ChangedSS();
}

}  // namespace vyn
