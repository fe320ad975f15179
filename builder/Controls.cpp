// The builder's controls beyond stock Qt widgets: the tree with its nodes,
// its ordered multiple selection and its edit and mouse hooks; the memo; the
// notebook; the bitmap button; names for screen readers.
#include <QAbstractButton>
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <algorithm>

#include "builder/VYNRVEFormUnit.h"

namespace vyn {

// ---------------------------------------------------------------- delegate

// Label editing goes through the view's handlers: OnEditing may refuse the
// editor, and OnEdited stores the text in place of the model write.
class TVYNTreeDelegate : public QStyledItemDelegate {
 public:
  explicit TVYNTreeDelegate(TVYNTreeView* view) : QStyledItemDelegate(view), view_(view) {}

  void InitOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    initStyleOption(option, index);
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    TVYNTreeNode* node = TVYNTreeView::NodeOf(view_->itemFromIndex(index));
    bool allow = true;
    if (node && view_->OnEditing) view_->OnEditing(node, allow);
    if (!allow) return nullptr;
    editor_ = QStyledItemDelegate::createEditor(parent, option, index);
    return editor_;
  }

  // The editor of the label edit in progress, or null.
  QWidget* OpenEditor() const { return editor_; }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    TVYNTreeNode* node = TVYNTreeView::NodeOf(view_->itemFromIndex(index));
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!node || !line) {
      QStyledItemDelegate::setModelData(editor, model, index);
      return;
    }
    std::string text = QStringToBytes(line->text(), view_->TextEncoding());
    if (view_->OnEdited) {
      view_->OnEdited(node, text);
    } else {
      node->SetText(text);
    }
  }

 private:
  TVYNTreeView* view_;
  // Cleared by Qt when the editor goes.
  mutable QPointer<QWidget> editor_;
};

// ---------------------------------------------------------------- nodes

TVYNTreeNode::TVYNTreeNode() : QTreeWidgetItem(kType) {
  setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
}

TVYNTreeNode::~TVYNTreeNode() {
  // The base destructor detaches the children from the view before it
  // deletes them, so they are forgotten here, while the view is known.
  if (TVYNTreeView* view = View()) view->Forget(this);
}

namespace {
TVYNQTextEncoding EncodingOf(const TVYNTreeNode& node) {
  const TVYNTreeView* view = node.View();
  return view ? view->TextEncoding() : teCodePage;
}
}  // namespace

std::string TVYNTreeNode::Text() const { return QStringToBytes(text(0), EncodingOf(*this)); }

void TVYNTreeNode::SetText(const std::string& text) { setText(0, BytesToQString(text, EncodingOf(*this))); }

void TVYNTreeNode::SetData(intptr_t data) {
  data_ = data;
  emitDataChanged();
}

TVYNTreeNode* TVYNTreeNode::Parent() const { return TVYNTreeView::NodeOf(parent()); }

TVYNTreeNode* TVYNTreeNode::Item(int index) const { return TVYNTreeView::NodeOf(child(index)); }

int TVYNTreeNode::Index() const {
  if (QTreeWidgetItem* up = parent()) return up->indexOfChild(const_cast<TVYNTreeNode*>(this));
  if (QTreeWidget* tree = treeWidget()) {
    return tree->indexOfTopLevelItem(const_cast<TVYNTreeNode*>(this));
  }
  return -1;
}

TVYNTreeView* TVYNTreeNode::View() const { return qobject_cast<TVYNTreeView*>(treeWidget()); }

QVariant TVYNTreeNode::data(int column, int role) const {
  if (column != 0 || role != Qt::DecorationRole) return QTreeWidgetItem::data(column, role);
  TVYNTreeView* view = View();
  if (!view) return QVariant();
  if (view->OnGetImageIndex) view->OnGetImageIndex(const_cast<TVYNTreeNode*>(this));
  if (!view->Images()) return QVariant();
  const QIcon icon = view->Images()->Icon(isSelected() ? selectedIndex_ : imageIndex_);
  return icon.isNull() ? QVariant() : QVariant(icon);
}

// ---------------------------------------------------------------- view

TVYNTreeView::TVYNTreeView(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setRootIsDecorated(false);
  setIndentation(19);
  setIconSize(QSize(16, 16));
  // Reached with Tab as well as by a click, so that the keyboard can edit it.
  setFocusPolicy(Qt::StrongFocus);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setItemDelegate(new TVYNTreeDelegate(this));
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TVYNTreeView::TrackSelection);
  connect(this, &QTreeWidget::currentItemChanged, this, [this] {
    if (tracking_ && OnChange) OnChange();
  });
}

TVYNTreeView::~TVYNTreeView() {
  // The nodes outlive this part of the view; they must not report back.
  OnGetImageIndex = nullptr;
  OnChange = nullptr;
  tracking_ = false;
  selections_.clear();
  DeleteAll();
}

void TVYNTreeView::SetImages(TVYNImageList* images) {
  images_ = images;
  viewport()->update();
}

TVYNTreeNode* TVYNTreeView::NodeOf(QTreeWidgetItem* item) {
  return item && item->type() == TVYNTreeNode::kType ? static_cast<TVYNTreeNode*>(item) : nullptr;
}

TVYNTreeNode* TVYNTreeView::Selected() const {
  TVYNTreeNode* current = NodeOf(currentItem());
  if (current && std::find(selections_.begin(), selections_.end(), current) != selections_.end()) {
    return current;
  }
  return selections_.empty() ? nullptr : selections_.back();
}

TVYNTreeNode* TVYNTreeView::Selections(int index) const {
  if (index < 0 || index >= SelectionCount()) return nullptr;
  return selections_[static_cast<size_t>(index)];
}

TVYNTreeNode* TVYNTreeView::TopItem(int index) const { return NodeOf(topLevelItem(index)); }

std::vector<TVYNTreeNode*> TVYNTreeView::AllNodes() const {
  std::vector<TVYNTreeNode*> nodes;
  std::function<void(TVYNTreeNode*)> walk = [&](TVYNTreeNode* node) {
    nodes.push_back(node);
    for (int i = 0; i < node->Count(); ++i) walk(node->Item(i));
  };
  for (int i = 0; i < TopCount(); ++i) walk(TopItem(i));
  return nodes;
}

TVYNTreeNode* TVYNTreeView::AddChild(TVYNTreeNode* parent) {
  auto* node = new TVYNTreeNode;
  if (parent) {
    parent->addChild(node);
  } else {
    addTopLevelItem(node);
  }
  return node;
}

TVYNTreeNode* TVYNTreeView::InsertBefore(TVYNTreeNode* sibling) {
  auto* node = new TVYNTreeNode;
  if (QTreeWidgetItem* up = sibling->parent()) {
    up->insertChild(up->indexOfChild(sibling), node);
  } else {
    insertTopLevelItem(indexOfTopLevelItem(sibling), node);
  }
  return node;
}

void TVYNTreeView::MoveToLastChild(TVYNTreeNode* node, TVYNTreeNode* parent) {
  Relocate(node, parent, nullptr);
}

void TVYNTreeView::MoveBefore(TVYNTreeNode* node, TVYNTreeNode* sibling) {
  if (node != sibling) Relocate(node, sibling->Parent(), sibling);
}

void TVYNTreeView::Relocate(TVYNTreeNode* node, TVYNTreeNode* parent, TVYNTreeNode* before) {
  for (TVYNTreeNode* up = parent; up; up = up->Parent()) {
    if (up == node) return;  // a node cannot move into its own subtree
  }
  // Taking a node out of the view drops its selection, focus and the
  // expansion of its subtree; the move puts them back, the selection in the
  // order it had.
  std::vector<TVYNTreeNode*> subtree;
  std::function<void(TVYNTreeNode*)> collect = [&](TVYNTreeNode* n) {
    subtree.push_back(n);
    for (int i = 0; i < n->Count(); ++i) collect(n->Item(i));
  };
  collect(node);
  std::vector<std::pair<TVYNTreeNode*, bool>> expansion;
  for (TVYNTreeNode* n : subtree) {
    if (n->Count() > 0) expansion.emplace_back(n, n->isExpanded());
  }
  std::vector<TVYNTreeNode*> selected;
  for (TVYNTreeNode* n : selections_) {
    if (std::find(subtree.begin(), subtree.end(), n) != subtree.end()) selected.push_back(n);
  }
  const bool wasCurrent = currentItem() == node;

  tracking_ = false;
  if (QTreeWidgetItem* up = node->parent()) {
    up->takeChild(up->indexOfChild(node));
  } else {
    takeTopLevelItem(indexOfTopLevelItem(node));
  }
  if (parent) {
    const int index = before ? parent->indexOfChild(before) : -1;
    parent->insertChild(index < 0 ? parent->childCount() : index, node);
  } else {
    const int index = before ? indexOfTopLevelItem(before) : -1;
    insertTopLevelItem(index < 0 ? topLevelItemCount() : index, node);
  }
  for (TVYNTreeNode* n : selected) n->setSelected(true);
  for (const auto& [n, expanded] : expansion) n->setExpanded(expanded);
  if (wasCurrent) {
    // Without scrolling to it, which would open its new parents.
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
    setAutoScroll(scrolls);
  }
  tracking_ = true;
}

void TVYNTreeView::DeleteNode(TVYNTreeNode* node) {
  tracking_ = false;
  delete node;
  tracking_ = true;
  if (OnChange) OnChange();
}

void TVYNTreeView::DeleteAll() {
  // clear() detaches the nodes before deleting them, so none can forget
  // itself.
  selections_.clear();
  const bool wasTracking = tracking_;
  tracking_ = false;
  clear();
  tracking_ = wasTracking;
  if (tracking_ && OnChange) OnChange();
}

void TVYNTreeView::ExpandSubtree(TVYNTreeNode* node) {
  node->setExpanded(true);
  for (int i = 0; i < node->Count(); ++i) ExpandSubtree(node->Item(i));
}

void TVYNTreeView::Forget(TVYNTreeNode* node) {
  selections_.erase(std::remove(selections_.begin(), selections_.end(), node), selections_.end());
  for (int i = 0; i < node->Count(); ++i) Forget(node->Item(i));
}

void TVYNTreeView::TrackSelection(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
  if (!tracking_) return;
  for (const QModelIndex& index : deselected.indexes()) {
    TVYNTreeNode* node = NodeOf(itemFromIndex(index));
    selections_.erase(std::remove(selections_.begin(), selections_.end(), node), selections_.end());
  }
  for (const QModelIndex& index : selected.indexes()) {
    TVYNTreeNode* node = NodeOf(itemFromIndex(index));
    if (node && std::find(selections_.begin(), selections_.end(), node) == selections_.end()) {
      selections_.push_back(node);
    }
  }
  if (OnChange) OnChange();
}

TVYNTreeNode* TVYNTreeView::GetNodeAt(const QPoint& pos) const { return NodeOf(itemAt(pos)); }

QRect TVYNTreeView::SubElementRect(TVYNTreeNode* node, int element) const {
  const QModelIndex index = indexFromItem(node);
  if (!index.isValid()) return QRect();
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  static_cast<TVYNTreeDelegate*>(itemDelegate())->InitOption(&option, index);
  return style()->subElementRect(static_cast<QStyle::SubElement>(element), &option, this);
}

QRect TVYNTreeView::IconRect(TVYNTreeNode* node) const {
  return SubElementRect(node, QStyle::SE_ItemViewItemDecoration);
}

QRect TVYNTreeView::LabelRect(TVYNTreeNode* node) const {
  return SubElementRect(node, QStyle::SE_ItemViewItemText);
}

bool TVYNTreeView::IsOnIcon(TVYNTreeNode* node, const QPoint& pos) const {
  return node && IconRect(node).contains(pos);
}

void TVYNTreeView::CommitEdit() {
  QWidget* editor = static_cast<TVYNTreeDelegate*>(itemDelegate())->OpenEditor();
  if (!editor || state() != EditingState) return;
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TVYNTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  editFromKeyboard_ = trigger == EditKeyPressed;
  // A click on a selected node edits its label only when it hits the label,
  // so that a click on the picture (which negates the node) does not.
  if (trigger == SelectedClicked && event &&
      (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
    TVYNTreeNode* node = NodeOf(itemFromIndex(index));
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (node && !LabelRect(node).contains(pos)) return false;
  }
  return QTreeWidget::edit(index, trigger, event);
}

void TVYNTreeView::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton button = event->button();
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const QPoint pos = event->position().toPoint();
  QTreeWidget::mousePressEvent(event);
  if (OnMouseDown) OnMouseDown(button, modifiers, pos);
}

void TVYNTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  const Qt::MouseButton button = event->button();
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const QPoint pos = event->position().toPoint();
  QTreeWidget::mouseDoubleClickEvent(event);
  if (OnMouseDown) OnMouseDown(button, modifiers, pos);
}

void TVYNTreeView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if (key == Qt::Key_Delete && modifiers == Qt::NoModifier && OnDeleteKey) {
    OnDeleteKey();
    return;
  }
  if ((key == Qt::Key_Menu || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) && OnKeyboardMenu) {
    TVYNTreeNode* current = NodeOf(currentItem());
    const QRect row = current ? visualItemRect(current) : QRect();
    OnKeyboardMenu(viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint(0, 0)));
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- memo

TVYNMemo::TVYNMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(true);
}

std::string TVYNMemo::Text() const { return QStringToBytes(toPlainText(), encoding_); }

void TVYNMemo::SetText(const std::string& text) { setPlainText(BytesToQString(text, encoding_)); }

int TVYNMemo::SelStart() const { return textCursor().selectionStart(); }

int TVYNMemo::SelLength() const {
  const QTextCursor cursor = textCursor();
  return cursor.selectionEnd() - cursor.selectionStart();
}

void TVYNMemo::SetSelStart(int start) {
  QTextCursor cursor = textCursor();
  const int end = static_cast<int>(document()->characterCount()) - 1;
  cursor.setPosition(std::clamp(start, 0, std::max(end, 0)));
  setTextCursor(cursor);
}

void TVYNMemo::SetSelLength(int length) {
  QTextCursor cursor = textCursor();
  const int start = cursor.selectionStart();
  const int end = static_cast<int>(document()->characterCount()) - 1;
  cursor.setPosition(start);
  cursor.setPosition(std::clamp(start + length, 0, std::max(end, 0)), QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

void TVYNMemo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (event->modifiers() & Qt::ControlModifier) {
      // The way to a line break when Enter belongs to the dialog.
      insertPlainText(QStringLiteral("\n"));
      return;
    }
    event->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------- notebook

TVYNNotebook::TVYNNotebook(QWidget* parent) : QStackedWidget(parent) {}

QWidget* TVYNNotebook::AddPage(const QString& caption) {
  auto* page = new QWidget;
  page->setObjectName(caption);
  addWidget(page);
  return page;
}

QString TVYNNotebook::ActivePage() const {
  return currentWidget() ? currentWidget()->objectName() : QString();
}

void TVYNNotebook::SetActivePage(const QString& caption) {
  for (int i = 0; i < count(); ++i) {
    if (widget(i)->objectName() == caption) {
      setCurrentIndex(i);
      return;
    }
  }
}

// ---------------------------------------------------------------- buttons

TVYNBitBtn::TVYNBitBtn(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, this, [this] { onClick_.Fire(this); });
}

void TVYNBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  switch (kind) {
    case TBitBtnKind::bkCustom:
      setIcon(QIcon());
      break;
    case TBitBtnKind::bkOK:
      setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, this));
      break;
    case TBitBtnKind::bkCancel:
      setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton, nullptr, this));
      break;
    case TBitBtnKind::bkHelp:
      setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton, nullptr, this));
      break;
  }
}

int ActionTag(const QAction* action) { return action ? action->data().toInt() : 0; }

void NameForScreenReaders(QWidget* root) {
  if (root == nullptr) return;
  QList<QWidget*> controls = root->findChildren<QWidget*>();
  controls.prepend(root);
  static const QRegularExpression kMnemonic(QStringLiteral("&(?!&)"));
  for (QWidget* control : controls) {
    if (!control->accessibleName().isEmpty()) continue;
    QString name;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) name = button->text().remove(kMnemonic).trimmed();
    if (name.isEmpty()) name = control->toolTip();
    if (!name.isEmpty()) control->setAccessibleName(name);
  }
}

}  // namespace vyn
