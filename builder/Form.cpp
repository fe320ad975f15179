// The builder form itself: its controls and layout, the captions from the
// string table, the text interface with its rebuild timer, the syntax check,
// the change notification and the enabling rules.
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <tuple>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "platform/MessageBox.h"
#include "resources/VYNSearchConsts.h"

namespace vyn {
namespace {

// The default client size and layout position of the form.
constexpr int kFormWidth = 349;
constexpr int kFormHeight = 309;
constexpr int kFormLeft = 332;
constexpr int kFormTop = 444;
constexpr int kBottomPanelHeight = 41;
constexpr int kTextButtonHeight = 25;
constexpr int kRebuildDelayMs = 100;

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A text button as wide as its nominal width or its caption needs, with the
// caption in red.
TVYNBitBtn* TextButton(QWidget* parent, const char* name, const char* caption, int width) {
  auto* button = Named(new TVYNBitBtn(parent), name);
  button->setText(QString::fromLatin1(caption));
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, Qt::red);
  button->setPalette(palette);
  const QFontMetrics metrics(button->font());
  button->setFixedSize(std::max(width, metrics.horizontalAdvance(button->text()) + 12),
                       std::max(kTextButtonHeight, metrics.height() + 10));
  return button;
}

QToolButton* GlyphButton(QWidget* parent, const char* name, TVYNGlyph glyph, const char* tip) {
  auto* button = Named(new QToolButton(parent), name);
  button->setIcon(BuilderGlyph(glyph));
  button->setIconSize(QSize(16, 16));
  button->setToolTip(QString::fromLatin1(tip));
  return button;
}

}  // namespace

TVYNRVEForm::TVYNRVEForm(QWidget* parent) : QDialog(parent) {
  CreateControls();
  BindHandlers();
  FormCreate();
}

TVYNRVEForm::~TVYNRVEForm() {
  // The controls are destroyed after this destructor has run; nothing they
  // report may reach the form any more.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
  WordEdit->removeEventFilter(this);
  VETree->OnGetImageIndex = nullptr;
  VETree->OnEditing = nullptr;
  VETree->OnEdited = nullptr;
  VETree->OnMouseDown = nullptr;
  VETree->OnChange = nullptr;
  VETree->OnDeleteKey = nullptr;
  VETree->OnKeyboardMenu = nullptr;
  UpdateTimer->stop();
}

void TVYNRVEForm::CreateControls() {
  setObjectName(QStringLiteral("VYNRVEForm"));
  // A modal dialog that stays above its owner, with a title bar and a close
  // box only.
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  Panel = Named(new QWidget(this), "Panel");
  formLayout->addWidget(Panel);
  auto* panelLayout = new QVBoxLayout(Panel);
  panelLayout->setContentsMargins(4, 4, 4, 0);
  panelLayout->setSpacing(0);

  PageControl = Named(new QTabWidget(Panel), "PageControl");
  PageControl->setTabPosition(QTabWidget::South);
  panelLayout->addWidget(PageControl, 1);
  VESheet = Named(new QWidget, "VESheet");
  PageControl->addTab(VESheet, QString());
  OptionsPage = Named(new QWidget, "OptionsPage");
  PageControl->addTab(OptionsPage, QString());
  PageControl->setCurrentWidget(VESheet);

  // The first page: the notebook with the two interfaces above the tree.
  auto* sheetLayout = new QVBoxLayout(VESheet);
  sheetLayout->setContentsMargins(4, 2, 4, 4);
  Pages = Named(new TVYNNotebook(VESheet), "Pages");
  Pages->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  sheetLayout->addWidget(Pages);
  VETree = Named(new TVYNTreeView(VESheet), "VETree");
  sheetLayout->addWidget(VETree, 1);

  QWidget* simplePage = Pages->AddPage(QStringLiteral("SimplePage"));
  auto* simpleLayout = new QVBoxLayout(simplePage);
  simpleLayout->setContentsMargins(7, 7, 4, 4);
  simpleLayout->setSpacing(6);
  SearchMemo = Named(new TVYNMemo(simplePage), "SearchMemo");
  const int lines = 3 * SearchMemo->fontMetrics().lineSpacing() + 2 * SearchMemo->frameWidth() +
                    2 * static_cast<int>(SearchMemo->document()->documentMargin());
  SearchMemo->setFixedHeight(std::max(49, lines));
  simpleLayout->addWidget(SearchMemo);
  auto* textButtons = new QHBoxLayout;
  textButtons->setSpacing(4);
  simpleLayout->addLayout(textButtons);
  OpenBBtn = TextButton(simplePage, "OpenBBtn", "(", 28);
  CloseBBtn = TextButton(simplePage, "CloseBBtn", ")", 28);
  AsteriskButton = TextButton(simplePage, "AsteriskButton", "*", 28);
  QuestButton = TextButton(simplePage, "QuestButton", "?", 28);
  AndBtn = TextButton(simplePage, "AndBtn", "And", 36);
  OrBtn = TextButton(simplePage, "OrBtn", "Or", 36);
  NotBtn = TextButton(simplePage, "NotBtn", "Not", 36);
  NearBtn = TextButton(simplePage, "NearBtn", "Near", 36);
  textButtons->addWidget(OpenBBtn);
  textButtons->addWidget(CloseBBtn);
  textButtons->addSpacing(8);
  textButtons->addWidget(AsteriskButton);
  textButtons->addWidget(QuestButton);
  textButtons->addSpacing(16);
  textButtons->addWidget(AndBtn);
  textButtons->addWidget(OrBtn);
  textButtons->addWidget(NotBtn);
  textButtons->addWidget(NearBtn);
  textButtons->addStretch(1);

  QWidget* extPage = Pages->AddPage(QStringLiteral("ExtPage"));
  auto* extLayout = new QVBoxLayout(extPage);
  extLayout->setContentsMargins(4, 4, 4, 4);
  extLayout->setSpacing(4);
  Label1 = Named(new QLabel(QStringLiteral("Search word"), extPage), "Label1");
  extLayout->addWidget(Label1);
  auto* wordRow = new QHBoxLayout;
  extLayout->addLayout(wordRow);
  WordEdit = Named(new QLineEdit(extPage), "WordEdit");
  Label1->setBuddy(WordEdit);
  AddButton = GlyphButton(extPage, "AddButton", TVYNGlyph::Term, "Add word");
  NOTCheckBox = Named(new QCheckBox(QStringLiteral("NOT exist"), extPage), "NOTCheckBox");
  wordRow->addWidget(WordEdit, 1);
  wordRow->addWidget(AddButton);
  wordRow->addWidget(NOTCheckBox);
  auto* operatorRow = new QHBoxLayout;
  extLayout->addLayout(operatorRow);
  ANDRadio = Named(new QRadioButton(QStringLiteral("AND"), extPage), "ANDRadio");
  ORRadio = Named(new QRadioButton(QStringLiteral("OR"), extPage), "ORRadio");
  NEARRadio = Named(new QRadioButton(QStringLiteral("NEAR"), extPage), "NEARRadio");
  AddOperatorBtn = GlyphButton(extPage, "AddOperatorBtn", TVYNGlyph::Operator, "Add operator");
  DelBtn = GlyphButton(extPage, "DelBtn", TVYNGlyph::Cross, "Delete node");
  GroupBtn = GlyphButton(extPage, "GroupBtn", TVYNGlyph::FramedBoxes, "Group nodes");
  UngroupBtn = GlyphButton(extPage, "UngroupBtn", TVYNGlyph::BoxesApart, "Ungroup");
  operatorRow->addWidget(ANDRadio);
  operatorRow->addWidget(ORRadio);
  operatorRow->addWidget(NEARRadio);
  operatorRow->addWidget(AddOperatorBtn);
  operatorRow->addStretch(1);
  operatorRow->addWidget(DelBtn);
  operatorRow->addWidget(GroupBtn);
  operatorRow->addWidget(UngroupBtn);
  extLayout->addStretch(1);

  auto* optionsLayout = new QVBoxLayout(OptionsPage);
  optionsLayout->setContentsMargins(12, 12, 12, 12);
  WWCheck = Named(new QCheckBox(OptionsPage), "WWCheck");
  MCCheck = Named(new QCheckBox(OptionsPage), "MCCheck");
  optionsLayout->addWidget(WWCheck);
  optionsLayout->addWidget(MCCheck);
  optionsLayout->addStretch(1);

  BottomPanel = Named(new QWidget(Panel), "BottomPanel");
  BottomPanel->setFixedHeight(kBottomPanelHeight);
  panelLayout->addWidget(BottomPanel);
  auto* bottomLayout = new QHBoxLayout(BottomPanel);
  bottomLayout->setContentsMargins(1, 0, 0, 0);
  EvaluateButton = Named(new TVYNBitBtn(BottomPanel), "EvaluateButton");
  HelpButton = Named(new TVYNBitBtn(BottomPanel), "HelpButton");
  CancelButton = Named(new TVYNBitBtn(BottomPanel), "CancelButton");
  OKButton = Named(new TVYNBitBtn(BottomPanel), "OKButton");
  bottomLayout->addWidget(EvaluateButton);
  bottomLayout->addStretch(1);
  bottomLayout->addWidget(HelpButton);
  bottomLayout->addWidget(CancelButton);
  bottomLayout->addWidget(OKButton);
  HelpButton->hide();
  OKButton->setDefault(true);

  TreeImageList = Named(new TVYNImageList(this), "TreeImageList");
  for (TVYNGlyph glyph : {TVYNGlyph::Group, TVYNGlyph::Term, TVYNGlyph::Operator,
                          TVYNGlyph::TermNot, TVYNGlyph::OperatorNot}) {
    TreeImageList->Add(BuilderGlyph(glyph));
  }
  VETree->SetImages(TreeImageList);

  OperatorMenu = Named(new QMenu(this), "OperatorMenu");
  struct MenuItem {
    QAction** action;
    const char* name;
    const char* caption;
    int tag;
  };
  for (const MenuItem& item :
       {MenuItem{&AND1, "AND1", "AND", kTagAnd}, MenuItem{&OR1, "OR1", "OR", kTagOr},
        MenuItem{&NEAR1, "NEAR1", "NEAR", kTagNear}}) {
    QAction* action = OperatorMenu->addAction(QString::fromLatin1(item.caption));
    action->setObjectName(QString::fromLatin1(item.name));
    action->setData(item.tag);
    action->setCheckable(true);
    *item.action = action;
  }

  CreateKeyMenu();

  UpdateTimer = Named(new QTimer(this), "UpdateTimer");
  UpdateTimer->setInterval(kRebuildDelayMs);

  resize(kFormWidth, kFormHeight);
  move(kFormLeft, kFormTop);
}

void TVYNRVEForm::BindHandlers() {
  connect(SearchMemo, &QPlainTextEdit::textChanged, this, [this] { SearchMemoChange(); });
  const std::pair<TVYNBitBtn*, void (TVYNRVEForm::*)()> textButtons[] = {
      {OpenBBtn, &TVYNRVEForm::OpenBBtnClick},
      {CloseBBtn, &TVYNRVEForm::CloseBBtnClick},
      {AsteriskButton, &TVYNRVEForm::AsteriskButtonClick},
      {QuestButton, &TVYNRVEForm::QuestButtonClick},
      {AndBtn, &TVYNRVEForm::AndBtnClick},
      {OrBtn, &TVYNRVEForm::OrBtnClick},
      {NotBtn, &TVYNRVEForm::NotBtnClick},
      {NearBtn, &TVYNRVEForm::NearBtnClick},
      {EvaluateButton, &TVYNRVEForm::EvaluateButtonClick},
  };
  for (const auto& [button, handler] : textButtons) {
    connect(button, &QPushButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
  }
  connect(OKButton, &QPushButton::clicked, this, [this] {
    VETree->CommitEdit();
    done(mrOk);
  });
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(UpdateTimer, &QTimer::timeout, this, [this] { UpdateTimerTimer(); });
  connect(WordEdit, &QLineEdit::textChanged, this, [this] { WordEditChange(); });
  WordEdit->installEventFilter(this);
  connect(NEARRadio, &QRadioButton::clicked, this, [this] { NEARRadioClick(); });

  const std::pair<QToolButton*, void (TVYNRVEForm::*)()> glyphButtons[] = {
      {AddButton, &TVYNRVEForm::AddButtonClick},
      {AddOperatorBtn, &TVYNRVEForm::AddOperatorBtnClick},
      {DelBtn, &TVYNRVEForm::DelBtnClick},
      {GroupBtn, &TVYNRVEForm::GroupBtnClick},
      {UngroupBtn, &TVYNRVEForm::UngroupBtnClick},
  };
  for (const auto& [button, handler] : glyphButtons) {
    connect(button, &QToolButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
  }
  for (QAction* item : {AND1, OR1, NEAR1}) {
    connect(item, &QAction::triggered, this, [this, item] { AND1Click(item); });
  }

  VETree->OnChange = [this] { VETreeChange(); };
  VETree->OnGetImageIndex = [this](TVYNTreeNode* node) { VETreeGetImageIndex(node); };
  VETree->OnEditing = [this](TVYNTreeNode* node, bool& allow) { VETreeEditing(node, allow); };
  VETree->OnEdited = [this](TVYNTreeNode* node, std::string& text) { VETreeEdited(node, text); };
  VETree->OnMouseDown = [this](Qt::MouseButton button, Qt::KeyboardModifiers shift,
                               const QPoint& pos) { VETreeMouseDown(button, shift, pos); };
  VETree->OnDeleteKey = [this] { VETreeDeleteKey(); };
  VETree->OnKeyboardMenu = [this](const QPoint& where) { VETreeKeyboardMenu(where); };
  // The menu's choice, if any, has run before this.
  connect(OperatorMenu, &QMenu::aboutToHide, this,
          [this] { QTimer::singleShot(0, this, [this] { menuNode_ = nullptr; }); });
}

// The tree's commands for the keyboard. The items run the handlers of the
// buttons and menus that the mouse uses, under the same enabling rules.
void TVYNRVEForm::CreateKeyMenu() {
  TreeKeyMenu = Named(new QMenu(this), "TreeKeyMenu");
  const auto add = [this](const char* name, const char* caption, auto handler) {
    QAction* action = TreeKeyMenu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  add("NotItem", "&NOT", [this] {
    if (TVYNTreeNode* node = VETree->Selected()) ToggleNOT(node);
  });
  add("EditItem", "&Edit label or kind\tF2", [this] {
    if (QTreeWidgetItem* current = VETree->currentItem()) VETree->editItem(current);
  });
  TreeKeyMenu->addSeparator();
  // The kind is chosen with the command, whatever the radios say.
  QMenu* kinds = TreeKeyMenu->addMenu(QStringLiteral("Add &operator"));
  kinds->menuAction()->setObjectName(QStringLiteral("OperatorItem"));
  for (const auto& [name, caption, tag] : {std::tuple{"OperatorAndItem", "&AND", kTagAnd},
                                           std::tuple{"OperatorOrItem", "&OR", kTagOr},
                                           std::tuple{"OperatorNearItem", "N&EAR", kTagNear}}) {
    QAction* action = kinds->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, [this, tag = tag] { AddOperator(tag); });
  }
  add("GroupItem", "&Group", [this] { GroupBtnClick(); });
  add("UngroupItem", "&Ungroup", [this] { UngroupBtnClick(); });
  add("DeleteItem", "&Delete\tDel", [this] { DelBtnClick(); });
}

void TVYNRVEForm::VETreeKeyboardMenu(const QPoint& where) {
  if (simpleInterface_) return;
  TVYNTreeNode* selected = VETree->Selected();
  const std::pair<const char*, bool> enabled[] = {
      {"NotItem", selected && !selected->IsGroup()},
      {"EditItem", VETree->currentItem() != nullptr},
      {"OperatorItem", AddOperatorBtn->isEnabled()},
      {"GroupItem", GroupBtn->isEnabled()},
      {"UngroupItem", UngroupBtn->isEnabled()},
      {"DeleteItem", DelBtn->isEnabled()},
  };
  for (const auto& [name, on] : enabled) {
    TreeKeyMenu->findChild<QAction*>(QString::fromLatin1(name))->setEnabled(on);
  }
  TreeKeyMenu->popup(where);
}

void TVYNRVEForm::FormCreate() {
  simpleInterface_ = true;
  // The string table's captions replace the layout's, in this order.
  setWindowTitle(AnsiToQString(_VYNQ_RVEFormCaption.Text()));
  PageControl->setTabText(PageControl->indexOf(VESheet),
                          AnsiToQString(_VYNQ_RVEFormVESheetCaption.Text()));
  PageControl->setTabText(PageControl->indexOf(OptionsPage),
                          AnsiToQString(_VYNQ_RVEFormOptionsPageCaption.Text()));
  EvaluateButton->setText(AnsiToQString(_VYNQ_RVEFormEvaluateButtonCaption.Text()));
  CancelButton->setText(AnsiToQString(_VYNQ_RVEFormCancelButtonCaption.Text()));
  OKButton->setText(AnsiToQString(_VYNQ_RVEFormOKButtonCaption.Text()));
  HelpButton->setText(AnsiToQString(_VYNQ_RVEFormHELPButtonCaption.Text()));
  MCCheck->setText(AnsiToQString(_VYNQ_MatchCaseCheckBoxCaption.Text()));
  WWCheck->setText(AnsiToQString(_VYNQ_MathWholeCheckBoxCaption.Text()));
  // What a screen reader says where a caption is a sign or there is none;
  // the glyph buttons are named by their tool tips, the rest by captions.
  const std::pair<QWidget*, const char*> spoken[] = {
      {SearchMemo, "Template"},           {VETree, "Template as a tree"},
      {WordEdit, "Search word"},          {OpenBBtn, "Opening bracket"},
      {CloseBBtn, "Closing bracket"},     {AsteriskButton, "Any characters in a word"},
      {QuestButton, "One character"},     {AndBtn, "AND"},
      {OrBtn, "OR"},                      {NotBtn, "NOT"},
      {NearBtn, "NEAR"},                  {PageControl, "The template and the options"},
  };
  for (const auto& [control, name] : spoken) control->setAccessibleName(QString::fromLatin1(name));
  NameForScreenReaders(this);
}

void TVYNRVEForm::SetTextEncoding(TVYNQTextEncoding encoding) {
  encoding_ = encoding;
  SearchMemo->SetTextEncoding(encoding);
  VETree->SetTextEncoding(encoding);
}

int TVYNRVEForm::ShowModal() { return exec(); }

std::string TVYNRVEForm::ResultTemplate() const {
  if (treeEdited_ && !simpleInterface_) return BuildSearchString(nullptr, "AND");
  return SearchMemo->Text();
}

// ---------------------------------------------------------------- text interface

void TVYNRVEForm::AddSearchString(const std::string& text) {
  QTextCursor end(SearchMemo->document());
  end.movePosition(QTextCursor::End);
  end.insertText(BytesToQString(text, encoding_));
  SearchMemo->setFocus();
  SearchMemo->SetSelStart(static_cast<int>(SearchMemo->document()->characterCount()) - 1);
  UpdateBuilder();
}

void TVYNRVEForm::OpenBBtnClick() { AddSearchString("("); }
void TVYNRVEForm::CloseBBtnClick() { AddSearchString(")"); }
void TVYNRVEForm::AsteriskButtonClick() { AddSearchString("*"); }
void TVYNRVEForm::QuestButtonClick() { AddSearchString("?"); }
void TVYNRVEForm::AndBtnClick() { AddSearchString(" AND "); }
void TVYNRVEForm::OrBtnClick() { AddSearchString(" OR "); }
void TVYNRVEForm::NotBtnClick() { AddSearchString(" NOT "); }
void TVYNRVEForm::NearBtnClick() { AddSearchString(" NEAR "); }

void TVYNRVEForm::SearchMemoChange() { UpdateBuilder(); }

void TVYNRVEForm::UpdateBuilder() {
  // New text replaces whatever the tree was edited into.
  treeEdited_ = false;
  ChangedSS();
  UpdateTimer->stop();
  UpdateTimer->start();
  UpdateEvaluate();
}

void TVYNRVEForm::UpdateEvaluate() {
  // A hidden Evaluate button keeps its state.
  if (!EvaluateButton->isHidden()) EvaluateButton->setEnabled(!ResultTemplate().empty());
}

void TVYNRVEForm::UpdateTimerTimer() {
  UpdateTimer->stop();
  BuildVE(SearchMemo->Text());
}

void TVYNRVEForm::ChangedSS() {
  if (onChangeSearchString_) onChangeSearchString_(this, BuildSearchString(nullptr, "AND"));
}

void TVYNRVEForm::EvaluateButtonClick() {
  bool valid = false;
  {
    auto refine = std::make_unique<TVYNRefine>(nullptr);
    refine->SetTextEncoding(encoding_);
    valid = refine->ParseTemplate(ResultTemplate());
  }
  TMessageBoxRequest request;
  request.text = valid ? _VYNQ_CorrectTemplate.Text() : _VYNQ_InCorrectTemplate.Text();
  request.type = valid ? TMsgDlgType::mtInformation : TMsgDlgType::mtError;
  request.buttons = mbOK;
  request.owner = this;
  MessageDlg(request);
}

// ---------------------------------------------------------------- state

void TVYNRVEForm::UpdateBtn() {
  const bool wordGiven = !WordEdit->text().isEmpty();
  TVYNTreeNode* selected = VETree->Selected();
  const bool grouping = CheckSelected();
  AddButton->setEnabled(wordGiven);
  DelBtn->setEnabled(selected != nullptr);
  GroupBtn->setEnabled(grouping);
  AddOperatorBtn->setEnabled(grouping);
  for (QRadioButton* radio : {ANDRadio, ORRadio, NEARRadio}) radio->setEnabled(grouping);
  NOTCheckBox->setEnabled(wordGiven);
  UngroupBtn->setEnabled(
      selected && (selected->IsGroup() || (selected->Parent() && selected->Parent()->IsGroup())));
}

void TVYNRVEForm::UpdateOnShow() {
  Pages->SetActivePage(simpleInterface_ ? QStringLiteral("SimplePage") : QStringLiteral("ExtPage"));
  WordEdit->clear();
  SearchMemo->clear();
  VETree->DeleteAll();
  treeEdited_ = false;
  UpdateBtn();
}

void TVYNRVEForm::WordEditChange() { UpdateBtn(); }
void TVYNRVEForm::NEARRadioClick() { UpdateBtn(); }
void TVYNRVEForm::VETreeChange() { UpdateBtn(); }

void TVYNRVEForm::reject() { done(mrCancel); }

void TVYNRVEForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Both Cancel and OK answer Esc, the first one shown first: a dialog
    // without Cancel closes on Esc with OK.
    for (TVYNBitBtn* button : {CancelButton, OKButton}) {
      if (!button->isHidden() && button->isEnabled()) {
        button->click();
        return;
      }
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TVYNRVEForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == WordEdit && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    WordEditKeyDown(key);
    // Enter has added the word; it does not also close the dialog.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace vyn
