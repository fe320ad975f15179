// The Visual Search Builder: a Qt 6 dialog that edits one template either as
// text with operator buttons or as a tree of terms, operators and groups,
// converts between the two, checks the syntax and carries the match-case and
// whole-words options. The only part of the system that links Qt.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "components/VYNSearchBase.h"
#include "platform/Object.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QTabWidget;
class QTimer;
class QToolButton;

namespace vyn {

class TSegment;
class TVYNSearchBaseDlgComponent;

// ---------------------------------------------------------------- text

// The system's strings are bytes in one of two text encodings: the 8-bit
// Windows-1252 code page (the default) or UTF-8. Every byte string maps to
// Qt's text and back unchanged, in both: in the code page every byte is one
// character; in UTF-8 a byte that is not part of a well-formed sequence is
// kept as a character of its own. A character the code page lacks becomes
// '?'.
QString BytesToQString(const std::string& text, TVYNQTextEncoding encoding);
std::string QStringToBytes(const QString& text, TVYNQTextEncoding encoding);
// The same for the code page.
QString AnsiToQString(const std::string& text);
std::string QStringToAnsi(const QString& text);
// The length of the well-formed UTF-8 sequence that starts at text[at], or
// 0 when none does (the engine's reading of UTF-8, for strings).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// ---------------------------------------------------------------- pictures

// The pictures of the tree's image list (the first five, in image-index
// order) and of the glyph buttons, drawn by the builder itself.
enum class TVYNGlyph {
  Group,        // two overlapping frames
  Term,         // a page with a magnifying glass
  Operator,     // a pair of brackets
  TermNot,      // the term picture crossed out in red
  OperatorNot,  // the operator picture crossed out in red
  Cross,        // delete
  FramedBoxes,  // group
  BoxesApart,   // ungroup
};

// Returns the picture as an icon with 16 and 32 pixel renderings.
QIcon BuilderGlyph(TVYNGlyph glyph);

// A list of same-sized images addressed by index.
class TVYNImageList : public QObject {
  Q_OBJECT

 public:
  explicit TVYNImageList(QObject* parent = nullptr);

  int Width() const { return 16; }
  int Height() const { return 16; }
  int Count() const { return static_cast<int>(icons_.size()); }
  // Returns an empty icon for an index outside the list.
  QIcon Icon(int index) const;
  void Add(const QIcon& icon) { icons_.push_back(icon); }

 private:
  std::vector<QIcon> icons_;
};

// ---------------------------------------------------------------- tree nodes

// Node kinds, as ImageIndex classifies them; the NOT images are the base
// kind plus kNotImageOffset.
constexpr int kImageGroup = 0;
constexpr int kImageTerm = 1;
constexpr int kImageOperator = 2;
constexpr int kImageTermNot = 3;
constexpr int kImageOperatorNot = 4;
constexpr int kNotImageOffset = 2;

// Data of a node: bits 0-14 the operator tag, bit 15 the NOT mark.
constexpr intptr_t kNotMark = 0x8000;
// Operator tags; they are not the opcodes of template code.
constexpr int kTagOr = 0;
constexpr int kTagAnd = 1;
constexpr int kTagNear = 2;

// The word of an operator tag: "OR" for 0, "NEAR" for 2, "AND" for any other.
std::string OperatorWord(int tag);

class TVYNTreeView;

// One node of the builder's tree: its Text (column 0) and the four values the
// form keeps in it. ImageIndex picks the picture and classifies the node;
// StateIndex holds the base kind from which the display rule derives it.
class TVYNTreeNode : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;

  TVYNTreeNode();
  ~TVYNTreeNode() override;

  std::string Text() const;
  void SetText(const std::string& text);
  intptr_t Data() const { return data_; }
  // Stores the value and has the node drawn again.
  void SetData(intptr_t data);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int index) { imageIndex_ = index; }
  int SelectedIndex() const { return selectedIndex_; }
  void SetSelectedIndex(int index) { selectedIndex_ = index; }
  int StateIndex() const { return stateIndex_; }
  void SetStateIndex(int index) { stateIndex_ = index; }

  bool IsGroup() const { return imageIndex_ == kImageGroup; }
  bool IsTerm() const { return imageIndex_ == kImageTerm || imageIndex_ == kImageTermNot; }
  bool IsOperator() const {
    return imageIndex_ == kImageOperator || imageIndex_ == kImageOperatorNot;
  }

  // Null for a top-level node.
  TVYNTreeNode* Parent() const;
  int Count() const { return childCount(); }
  TVYNTreeNode* Item(int index) const;
  // The position among its siblings (top-level nodes count as siblings).
  int Index() const;
  TVYNTreeView* View() const;

  // The picture is asked for here: the view's image handler runs first.
  QVariant data(int column, int role) const override;

 private:
  intptr_t data_ = 0;
  // The display rule runs while the view reads the node, hence mutable.
  mutable int imageIndex_ = 0;
  mutable int selectedIndex_ = 0;
  int stateIndex_ = 0;
  friend class TVYNTreeView;
};

// The tree view: several nodes may be selected, and the selection is kept
// in the order the user made it. Structural edits go through the node
// operations below, which keep a moved node's selection and expansion.
class TVYNTreeView : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TVYNTreeView(QWidget* parent = nullptr);
  ~TVYNTreeView() override;

  TVYNImageList* Images() const { return images_; }
  void SetImages(TVYNImageList* images);
  // How node texts are held as bytes; the code page unless set.
  TVYNQTextEncoding TextEncoding() const { return encoding_; }
  void SetTextEncoding(TVYNQTextEncoding encoding) { encoding_ = encoding; }

  // The focused node when it is selected, else the node selected last; null
  // when nothing is selected.
  TVYNTreeNode* Selected() const;
  int SelectionCount() const { return static_cast<int>(selections_.size()); }
  // The selected nodes in the order they were selected.
  TVYNTreeNode* Selections(int index) const;
  const std::vector<TVYNTreeNode*>& SelectionList() const { return selections_; }

  int TopCount() const { return topLevelItemCount(); }
  TVYNTreeNode* TopItem(int index) const;
  // Every node in tree order (parents before children).
  std::vector<TVYNTreeNode*> AllNodes() const;

  // A new empty node as the last child of parent, or as the last top-level
  // node when parent is null.
  TVYNTreeNode* AddChild(TVYNTreeNode* parent);
  // A new empty node just before sibling, under the same parent.
  TVYNTreeNode* InsertBefore(TVYNTreeNode* sibling);
  // Moves node with its subtree to be the last child of parent (last
  // top-level node when parent is null), or to stand just before sibling.
  void MoveToLastChild(TVYNTreeNode* node, TVYNTreeNode* parent);
  void MoveBefore(TVYNTreeNode* node, TVYNTreeNode* sibling);
  // Deletes node with its subtree.
  void DeleteNode(TVYNTreeNode* node);
  void DeleteAll();
  void ExpandSubtree(TVYNTreeNode* node);

  // Ends an open label edit and stores its text, as Enter does; nothing
  // without one.
  void CommitEdit();
  // True when the label edit that starts now was asked for from the
  // keyboard (F2), not by a click.
  bool EditFromKeyboard() const { return editFromKeyboard_; }

  // The node on the row at a viewport position, or null.
  TVYNTreeNode* GetNodeAt(const QPoint& pos) const;
  // Where the node's picture and label are drawn, in viewport coordinates.
  QRect IconRect(TVYNTreeNode* node) const;
  QRect LabelRect(TVYNTreeNode* node) const;
  bool IsOnIcon(TVYNTreeNode* node, const QPoint& pos) const;

  // Handlers that the owning form binds.
  // The view asks for a node's picture.
  std::function<void(TVYNTreeNode*)> OnGetImageIndex;
  // A label edit is about to start; clearing allow refuses it.
  std::function<void(TVYNTreeNode*, bool& allow)> OnEditing;
  // A label edit ended with text (not cancelled); the handler stores it.
  std::function<void(TVYNTreeNode*, std::string& text)> OnEdited;
  std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, const QPoint&)> OnMouseDown;
  // The selection or the focused node changed.
  std::function<void()> OnChange;
  // The Delete key, and the menu key or Shift+F10 (with the place for a
  // menu, in global coordinates); the mouse never calls these.
  std::function<void()> OnDeleteKey;
  std::function<void(const QPoint&)> OnKeyboardMenu;

  using QTreeWidget::edit;

  // The node of an item of this view, or null.
  static TVYNTreeNode* NodeOf(QTreeWidgetItem* item);

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // The second press of a double click is a press too.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class TVYNTreeNode;
  friend class TVYNTreeDelegate;
  void TrackSelection(const QItemSelection& selected, const QItemSelection& deselected);
  void Forget(TVYNTreeNode* node);
  void Relocate(TVYNTreeNode* node, TVYNTreeNode* parent, TVYNTreeNode* before);
  QRect SubElementRect(TVYNTreeNode* node, int element) const;

  TVYNImageList* images_ = nullptr;
  std::vector<TVYNTreeNode*> selections_;
  bool tracking_ = true;
  bool editFromKeyboard_ = false;
  TVYNQTextEncoding encoding_ = teCodePage;
};

// ---------------------------------------------------------------- other controls

// The memo: Enter goes to the dialog's default button and Tab moves the
// focus, as in a one-field dialog; selection positions count characters
// (in the code page, the template's bytes).
class TVYNMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TVYNMemo(QWidget* parent = nullptr);

  // How the text is held as bytes; the code page unless set.
  TVYNQTextEncoding TextEncoding() const { return encoding_; }
  void SetTextEncoding(TVYNQTextEncoding encoding) { encoding_ = encoding; }
  std::string Text() const;
  void SetText(const std::string& text);
  int SelStart() const;
  // Puts the caret at start with nothing selected.
  void SetSelStart(int start);
  int SelLength() const;
  // Selects length characters from SelStart.
  void SetSelLength(int length);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TVYNQTextEncoding encoding_ = teCodePage;
};

// A notebook: pages chosen by their captions (the pages' object names).
class TVYNNotebook : public QStackedWidget {
  Q_OBJECT

 public:
  explicit TVYNNotebook(QWidget* parent = nullptr);

  // Adds a page with that caption and returns it.
  QWidget* AddPage(const QString& caption);
  QString ActivePage() const;
  // Ignores a caption that names no page.
  void SetActivePage(const QString& caption);
};

// Presentations of a bitmap button: its own caption and glyph, or the stock
// OK, Cancel and Help looks (with the style's standard icons).
enum class TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp };

// A push button that can stand as an event's Sender.
class TVYNBitBtn : public QPushButton, public TObject {
  Q_OBJECT

 public:
  explicit TVYNBitBtn(QWidget* parent = nullptr);
  std::string ClassName() const override { return "TVYNBitBtn"; }

  TBitBtnKind Kind() const { return kind_; }
  // The stock kinds take the style's icon for their role; bkCustom removes it.
  void SetKind(TBitBtnKind kind);
  // Called with the button as Sender when it is clicked.
  const TNotifyEvent& OnClick() const { return onClick_; }
  void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }

 private:
  TBitBtnKind kind_ = TBitBtnKind::bkCustom;
  TNotifyEvent onClick_;
};

// The Tag of a popup menu item.
int ActionTag(const QAction* action);

// ---------------------------------------------------------------- the form

// Sender is the form; text is the current template text.
using TOnVYNRVEChange = TEvent<TObject*, const std::string&>;

class TVYNRVEForm : public QDialog, public TObject {
  Q_OBJECT

 public:
  explicit TVYNRVEForm(QWidget* parent = nullptr);
  ~TVYNRVEForm() override;
  std::string ClassName() const override { return "TVYNRVEForm"; }

  // The controls, named as their object names.
  QTabWidget* PageControl = nullptr;
  QWidget* VESheet = nullptr;
  QWidget* OptionsPage = nullptr;
  QWidget* Panel = nullptr;
  TVYNTreeView* VETree = nullptr;
  TVYNImageList* TreeImageList = nullptr;
  QMenu* OperatorMenu = nullptr;
  QAction* AND1 = nullptr;
  QAction* OR1 = nullptr;
  QAction* NEAR1 = nullptr;
  QTimer* UpdateTimer = nullptr;
  QWidget* BottomPanel = nullptr;
  TVYNNotebook* Pages = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* WordEdit = nullptr;
  QToolButton* AddButton = nullptr;
  QCheckBox* NOTCheckBox = nullptr;
  QRadioButton* ANDRadio = nullptr;
  QRadioButton* ORRadio = nullptr;
  QRadioButton* NEARRadio = nullptr;
  QToolButton* AddOperatorBtn = nullptr;
  QToolButton* DelBtn = nullptr;
  QToolButton* GroupBtn = nullptr;
  QToolButton* UngroupBtn = nullptr;
  TVYNMemo* SearchMemo = nullptr;
  TVYNBitBtn* OpenBBtn = nullptr;
  TVYNBitBtn* CloseBBtn = nullptr;
  TVYNBitBtn* AsteriskButton = nullptr;
  TVYNBitBtn* QuestButton = nullptr;
  TVYNBitBtn* NearBtn = nullptr;
  TVYNBitBtn* NotBtn = nullptr;
  TVYNBitBtn* OrBtn = nullptr;
  TVYNBitBtn* AndBtn = nullptr;
  TVYNBitBtn* EvaluateButton = nullptr;
  TVYNBitBtn* CancelButton = nullptr;
  TVYNBitBtn* OKButton = nullptr;
  QCheckBox* MCCheck = nullptr;
  QCheckBox* WWCheck = nullptr;
  TVYNBitBtn* HelpButton = nullptr;

  // The commands of the tree for the keyboard (the menu key), each bound to
  // the handler its button has.
  QMenu* TreeKeyMenu = nullptr;

  // True: the text interface; false: the tree interface. The setter only
  // stores the value; the caller switches the notebook page.
  bool SimpleInterface() const { return simpleInterface_; }
  void SetSimpleInterface(bool value) { simpleInterface_ = value; }
  // Fired with the template text at every change; the setter only stores.
  const TOnVYNRVEChange& OnChangeSearchString() const { return onChangeSearchString_; }
  void SetOnChangeSearchString(TOnVYNRVEChange handler) {
    onChangeSearchString_ = std::move(handler);
  }

  // How the template's bytes are read and written: the code page (the
  // default) or UTF-8, for the memo, the tree and the word field alike.
  TVYNQTextEncoding TextEncoding() const { return encoding_; }
  void SetTextEncoding(TVYNQTextEncoding encoding);

  // Shows the form modally and returns its modal result (mrOk, mrCancel).
  int ShowModal();
  // The template text the dialog hands back on OK: the tree's text once a
  // tree command has changed the tree in the tree interface (until the memo
  // text changes again), the memo text otherwise.
  std::string ResultTemplate() const;

  // The reaction to a change of the memo text: notify, restart the rebuild
  // timer, enable Evaluate when there is text.
  void UpdateBuilder();
  // Fires OnChangeSearchString with BuildSearchString(nullptr, "AND");
  // computes nothing when no handler is assigned.
  void ChangedSS();
  // Applies the enabling rules of the tree interface.
  void UpdateBtn();
  // Resets the form: the page of the interface, empty word, memo and tree.
  void UpdateOnShow();
  // Appends text at the end of the memo, caret after it.
  void AddSearchString(const std::string& text);

  // Replaces the tree by the tree of the template code.
  void BuildTree(const TSegment& code);
  // Compiles text (as typed, not upper-cased) and rebuilds the tree from its
  // code, which is empty when it does not compile; true when it compiled.
  bool BuildVE(const std::string& text);
  // Sets the memo text and rebuilds the tree from it at once.
  void SetSearchString(const std::string& text);
  // The template text of node, or of the whole tree when node is null; in
  // the text interface the memo text. op joins the children of groups.
  std::string BuildSearchString(TVYNTreeNode* node, const std::string& op) const;

  // Node accessors: the operator tag (Data without the NOT mark) and the
  // NOT mark (bit 15).
  int GetTag(const TVYNTreeNode* node) const;
  void SetTag(TVYNTreeNode* node, int tag);
  bool GetNOT(const TVYNTreeNode* node) const;
  void SetNOT(TVYNTreeNode* node, bool value);

  // 1 with ANDRadio checked, else 0 with ORRadio checked, else 2.
  int GetUITag() const;
  // True when two or more nodes are selected, all with the first's parent.
  bool CheckSelected() const;
  // A new empty node as the last child of node's parent (top level when node
  // is null or has no parent).
  TVYNTreeNode* AddNewNode(TVYNTreeNode* node);
  // True when node stands directly under a NEAR operator node.
  bool CheckForNearParam(const TVYNTreeNode* node) const;

  // Handlers of the controls.
  void FormCreate();
  void SearchMemoChange();
  void OpenBBtnClick();
  void CloseBBtnClick();
  void AsteriskButtonClick();
  void QuestButtonClick();
  void AndBtnClick();
  void OrBtnClick();
  void NotBtnClick();
  void NearBtnClick();
  void UpdateTimerTimer();
  void EvaluateButtonClick();
  void WordEditChange();
  void NEARRadioClick();
  void VETreeChange();
  // Enter (Return or the keypad's Enter) adds the word; other keys do nothing.
  void WordEditKeyDown(int key);
  void VETreeGetImageIndex(TVYNTreeNode* node);
  void VETreeEditing(TVYNTreeNode* node, bool& allowEdit);
  void VETreeEdited(TVYNTreeNode* node, std::string& text);
  void VETreeMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& pos);
  void AddButtonClick();
  void AddOperatorBtnClick();
  void DelBtnClick();
  void GroupBtnClick();
  void UngroupBtnClick();
  // Sets the kind of the operator node the menu was opened for (or, when a
  // host calls it outside the menu, of the selected operator node).
  void AND1Click(QAction* item);
  // The Delete key and the menu key on the tree.
  void VETreeDeleteKey();
  void VETreeKeyboardMenu(const QPoint& where);

 public slots:
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void BindHandlers();
  void CreateKeyMenu();
  // Puts the selected nodes under a new operator of kind tag.
  void AddOperator(int tag);
  // Called by every command that changed the tree.
  void TreeEdited();
  void UpdateEvaluate();
  std::string NodeText(const TVYNTreeNode* node, const std::string& op) const;
  TVYNTreeNode* InsertForSelection(const std::vector<TVYNTreeNode*>& nodes);
  // Refuses, with a message, an edit that would leave the tree holding a
  // NEAR the template language cannot say; true when it refused.
  bool RefusedForNear(bool sayable);
  bool Holds(const TVYNTreeNode* node) const;
  void ToggleNOT(TVYNTreeNode* node);

  bool simpleInterface_ = true;
  TOnVYNRVEChange onChangeSearchString_;
  bool treeEdited_ = false;
  TVYNQTextEncoding encoding_ = teCodePage;
  // The operator node whose kind the open operator menu changes.
  TVYNTreeNode* menuNode_ = nullptr;
};

// ---------------------------------------------------------------- opening the dialog

// Fills a new form from a dialog component: the buttons, pages and
// interface its DlgBuilderOptions ask for, the Help handler, the template
// text in the component's text encoding and the two options, then the memo's
// caret or selection. Does nothing without a form or a component.
void VYNQSetUpDialog(TVYNRVEForm* form, TVYNSearchBaseDlgComponent* component);
// Stores the dialog's result in the component: the text the form hands back
// (ResultTemplate) and the two check boxes, through the component's setters.
// Does nothing without a form or a component.
void VYNQAssignDialogValues(TVYNRVEForm* form, TVYNSearchBaseDlgComponent* component);
// Centres form on the working monitor (that of the active window, else the
// primary one); nothing without a form.
void VYNQCenterForm(QWidget* form);
// Centres form over owner, kept within the working monitor; nothing without
// both.
void VYNQCenterChild(QWidget* owner, QWidget* form);

// Gives each control under root (root too) that has no accessible name
// one a screen reader can say: a button's or check box's caption without
// its mnemonic, else its tool tip.
void NameForScreenReaders(QWidget* root);

// Makes the system work with Qt: ProcessMessages pumps Qt's events on Qt's
// thread, synchronise requests from worker threads wake Qt's event loop and
// run there, MessageDlg shows a Qt message box while a QApplication runs,
// and TVYNRefine::ShowDialog opens this dialog. Each piece does nothing
// until a Qt application exists. The library calls it when it is loaded; a
// program linking it statically calls it itself. A call on Qt's thread also
// makes that thread the application's main thread; otherwise later calls
// do nothing.
void InstallQtHost();

}  // namespace vyn
