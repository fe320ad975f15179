// The tree interface's editing commands: adding terms, putting nodes under a
// new operator or group, deleting, ungrouping, changing an operator's kind,
// label editing and negation by a click on a node's picture, and the same
// from the keyboard. Each changes the tree only and then reports the tree's
// text. A label edit still open is stored before any command runs, and a
// command that would leave a NEAR the template language cannot say (more
// than two operands, or one that is no plain term) is refused.
#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <algorithm>

#include "builder/VYNRVEFormUnit.h"
#include "platform/MessageBox.h"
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

// What NEAR can join: WORD or PHRASE tokens, that is terms without NOT.
bool NearOperand(const TVYNTreeNode* node, bool negated) { return node->IsTerm() && !negated; }

constexpr const char* kNearRefused =
    "NEAR joins two terms without NOT: a group, an operator, a NOT or a third term "
    "cannot stand beside it.";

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

bool TVYNRVEForm::RefusedForNear(bool sayable) {
  if (sayable) return false;
  TMessageBoxRequest request;
  request.text = kNearRefused;
  request.type = TMsgDlgType::mtWarning;
  request.buttons = mbOK;
  request.owner = this;
  MessageDlg(request);
  return true;
}

bool TVYNRVEForm::Holds(const TVYNTreeNode* node) const {
  const std::vector<TVYNTreeNode*> nodes = VETree->AllNodes();
  return node && std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

void TVYNRVEForm::WordEditKeyDown(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) AddButtonClick();
}

void TVYNRVEForm::AddButtonClick() {
  VETree->CommitEdit();
  TVYNTreeNode* selected = VETree->Selected();
  TVYNTreeNode* into = nullptr;  // null: beside the selected node
  if (selected && selected->IsOperator()) {
    into = selected;
  } else if (selected && selected->Parent() && selected->Parent()->IsOperator()) {
    into = selected->Parent();
  }
  if (into && GetTag(into) == kTagNear &&
      RefusedForNear(into->Count() < 2 && !NOTCheckBox->isChecked())) {
    return;
  }
  TVYNTreeNode* node;
  if (into) {
    node = VETree->AddChild(into);
  } else if (!selected) {
    node = VETree->AddChild(nullptr);
  } else {
    // Beside the selected term or group, never into a group.
    node = AddNewNode(selected);
  }
  MakeTerm(node);
  node->SetText(QStringToBytes(WordEdit->text(), encoding_));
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

void TVYNRVEForm::AddOperatorBtnClick() { AddOperator(GetUITag()); }

void TVYNRVEForm::AddOperator(int tag) {
  VETree->CommitEdit();
  const std::string word = OperatorWord(tag);
  const std::vector<TVYNTreeNode*> nodes = VETree->SelectionList();
  // Without a common parent there is no place for the new node.
  if (nodes.empty() || !ShareParent(nodes)) return;
  bool sayable = !CheckForNearParam(nodes.front());
  if (tag == kTagNear) {
    sayable = sayable && nodes.size() <= 2;
    for (const TVYNTreeNode* node : nodes) sayable = sayable && NearOperand(node, GetNOT(node));
  }
  if (RefusedForNear(sayable)) return;
  TVYNTreeNode* op = InsertForSelection(nodes);
  op->SetText(_VYNQ_OPERATOR_S.Text() + ' ' + word);
  op->SetImageIndex(kImageOperator);
  op->SetSelectedIndex(kImageOperator);
  op->SetStateIndex(kImageOperator);
  op->SetData(tag);
  for (TVYNTreeNode* node : nodes) VETree->MoveToLastChild(node, op);
  VETree->ExpandSubtree(op);
  UpdateBtn();
  TreeEdited();
  ChangedSS();
}

void TVYNRVEForm::GroupBtnClick() {
  VETree->CommitEdit();
  const std::vector<TVYNTreeNode*> nodes = VETree->SelectionList();
  if (nodes.empty() || !ShareParent(nodes)) return;
  if (RefusedForNear(!CheckForNearParam(nodes.front()))) return;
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
  VETree->CommitEdit();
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
  VETree->CommitEdit();
  if (TVYNTreeNode* selected = VETree->Selected()) {
    // What moves lands beside the group or the selected node's parent.
    const TVYNTreeNode* landing = selected->IsGroup() ? selected : selected->Parent();
    if (landing && RefusedForNear(!CheckForNearParam(landing))) return;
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
  VETree->CommitEdit();
  // The selection may have moved since the menu opened; the menu's node
  // counts, as long as it is still in the tree.
  TVYNTreeNode* node = Holds(menuNode_) ? menuNode_ : VETree->Selected();
  menuNode_ = nullptr;
  if (!node || !node->IsOperator()) return;
  const int tag = ActionTag(item);
  if (tag == kTagNear) {
    bool sayable = node->Count() <= 2;
    for (int i = 0; i < node->Count(); ++i) {
      sayable = sayable && NearOperand(node->Item(i), GetNOT(node->Item(i)));
    }
    if (RefusedForNear(sayable)) return;
  }
  SetTag(node, tag);
  node->SetText(_VYNQ_OPERATOR_S.Text() + ' ' + OperatorWord(tag));
  TreeEdited();
  ChangedSS();
}

void TVYNRVEForm::VETreeEditing(TVYNTreeNode* node, bool& allowEdit) {
  allowEdit = node->IsTerm();
  if (!node->IsOperator()) return;
  // An operator's label is its kind: the menu changes it instead, for this
  // node. From the keyboard the menu opens at the node, else at the mouse.
  menuNode_ = node;
  for (QAction* item : OperatorMenu->actions()) item->setChecked(ActionTag(item) == GetTag(node));
  const QPoint where = VETree->EditFromKeyboard()
                           ? VETree->viewport()->mapToGlobal(VETree->visualItemRect(node).bottomLeft())
                           : QCursor::pos();
  OperatorMenu->popup(where);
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
  ToggleNOT(node);
}

void TVYNRVEForm::ToggleNOT(TVYNTreeNode* node) {
  // NEAR's operands cannot be negated: the language has no word for it.
  if (RefusedForNear(GetNOT(node) || !CheckForNearParam(node))) return;
  SetNOT(node, !GetNOT(node));
  TreeEdited();
  ChangedSS();
}

void TVYNRVEForm::VETreeDeleteKey() {
  if (!simpleInterface_) DelBtnClick();
}

}  // namespace vyn
