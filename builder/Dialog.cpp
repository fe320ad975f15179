// Opening the builder from a component: filling a new form from the
// component's template, options and dialog settings, placing it, showing it
// modally and storing the result on OK. TVYNRefine::ShowDialog reaches this
// through the hook that InstallQtHost sets.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>

#include <memory>

#include "builder/VYNRVEFormUnit.h"
#include "components/VYNRefineUnit.h"
#include "components/VYNSearchBase.h"
#include "platform/MessageBox.h"

namespace vyn {
namespace {

// The monitor the dialog is placed on: the active window's, else the first.
QRect WorkingMonitor() {
  QScreen* screen = nullptr;
  if (QWidget* active = QApplication::activeWindow()) screen = active->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect();
}

// Where a widget stands on the screen: a window with its frame, any other
// widget as its parent shows it.
QRect ScreenRect(const QWidget* widget) {
  if (widget->isWindow()) return widget->frameGeometry();
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The form that the dialog centres over with vboCenterOwnerForm: the
// component's owner, or for the refine component inside another dialog
// component, that component's owner.
QWidget* OwnerForm(const TComponent& component) {
  TComponent* owner = component.Owner();
  if (auto* form = dynamic_cast<QWidget*>(owner)) return form;
  if (dynamic_cast<TVYNSearchBaseDlgComponent*>(owner)) {
    return dynamic_cast<QWidget*>(owner->Owner());
  }
  return nullptr;
}

bool ShowBuilderDialog(TVYNRefine& refine, QWidget* centreOver, int x, int y) {
  auto form = std::make_unique<TVYNRVEForm>();
  VYNQSetUpDialog(form.get(), &refine);
  const TVYNQDialogOptions options = refine.DlgBuilderOptions();
  if (centreOver) {
    VYNQCenterChild(centreOver, form.get());
  } else if (options.Contains(vboCenterDialog) && options.Contains(vboCenterOwnerForm)) {
    if (QWidget* owner = OwnerForm(refine)) VYNQCenterChild(owner, form.get());
  } else if (options.Contains(vboCenterDialog)) {
    VYNQCenterForm(form.get());
  } else {
    form->move(x == -1 ? form->x() : x, y == -1 ? form->y() : y);
  }
  refine.OnDlgCustomize().Fire(form.get());
  if (form->ShowModal() != mrOk) return false;
  VYNQAssignDialogValues(form.get(), &refine);
  return true;
}

}  // namespace

void VYNQSetUpDialog(TVYNRVEForm* form, TVYNSearchBaseDlgComponent* component) {
  if (!form || !component) return;
  const TVYNQDialogOptions options = component->DlgBuilderOptions();
  form->EvaluateButton->setVisible(options.Contains(vboShowEvaluateButton));
  form->CancelButton->setVisible(options.Contains(vboShowCancelButton));
  form->HelpButton->setVisible(options.Contains(vboShowHelpButton));
  if (options.Contains(vboShowGlyphs)) {
    if (!form->HelpButton->isHidden()) form->HelpButton->SetKind(TBitBtnKind::bkHelp);
    if (!form->CancelButton->isHidden()) form->CancelButton->SetKind(TBitBtnKind::bkCancel);
    form->OKButton->SetKind(TBitBtnKind::bkOK);
  }
  form->HelpButton->SetOnClick(!form->HelpButton->isHidden() ? component->OnDlgHelpClick()
                                                             : TNotifyEvent());
  form->PageControl->setTabVisible(form->PageControl->indexOf(form->OptionsPage),
                                   options.Contains(vboShowOptionsPage));
  const bool simple = options.Contains(vboSimpleInterface);
  form->Pages->SetActivePage(simple ? QStringLiteral("SimplePage") : QStringLiteral("ExtPage"));
  form->SetSimpleInterface(simple);

  auto* refine = dynamic_cast<TVYNRefine*>(component);
  form->SetTextEncoding(refine ? refine->TextEncoding() : component->SearchOptions()->TextEncoding());
  if (refine) {
    form->SearchMemo->SetText(refine->Template());
    form->MCCheck->setChecked(refine->MatchCase());
    form->WWCheck->setChecked(refine->WholeWordsOnly());
  } else {
    form->SearchMemo->SetText(component->GetTemplate());
    form->MCCheck->setChecked(component->SearchOptions()->MatchCase());
    form->WWCheck->setChecked(component->SearchOptions()->WholeWordsOnly());
  }
  form->UpdateBuilder();

  if (simple) {
    const int length = static_cast<int>(form->SearchMemo->document()->characterCount()) - 1;
    if (options.Contains(vboAutoSelect)) {
      form->SearchMemo->SetSelStart(0);
      form->SearchMemo->SetSelLength(length);
    } else {
      form->SearchMemo->SetSelStart(length);
    }
    form->SearchMemo->setFocus();
  } else {
    // Where Enter adds the word, rather than on OK, which Enter would
    // press with nothing built.
    form->WordEdit->setFocus();
  }
}

void VYNQAssignDialogValues(TVYNRVEForm* form, TVYNSearchBaseDlgComponent* component) {
  if (!form || !component) return;
  const std::string text = form->ResultTemplate();
  if (auto* refine = dynamic_cast<TVYNRefine*>(component)) {
    refine->SetTemplate(text);
    refine->SetMatchCase(form->MCCheck->isChecked());
    refine->SetWholeWordsOnly(form->WWCheck->isChecked());
  } else {
    component->SetTemplate(text);
    component->SearchOptions()->SetMatchCase(form->MCCheck->isChecked());
    component->SearchOptions()->SetWholeWordsOnly(form->WWCheck->isChecked());
  }
}

// The monitor's own origin is added, so that the dialog lands on the monitor
// it is centred on.
void VYNQCenterForm(QWidget* form) {
  if (!form) return;
  const QRect monitor = WorkingMonitor();
  const QSize size = ScreenRect(form).size();
  form->move(monitor.x() + (monitor.width() - size.width()) / 2,
             monitor.y() + (monitor.height() - size.height()) / 2);
}

// Clamped to the far edge first and the near edge last, so that a dialog
// larger than the monitor keeps its near edge on it.
void VYNQCenterChild(QWidget* owner, QWidget* form) {
  if (!owner || !form) return;
  const QRect monitor = WorkingMonitor();
  const QRect over = ScreenRect(owner);
  const QSize size = ScreenRect(form).size();
  int left = over.x() + (over.width() - size.width()) / 2;
  if (left + size.width() > monitor.x() + monitor.width()) {
    left = monitor.x() + monitor.width() - size.width();
  }
  if (left < monitor.x()) left = monitor.x();
  int top = over.y() + (over.height() - size.height()) / 2;
  if (top + size.height() > monitor.y() + monitor.height()) {
    top = monitor.y() + monitor.height() - size.height();
  }
  if (top < monitor.y()) top = monitor.y();
  form->move(left, top);
}

void InstallShowDialogHook() { VYNQSetShowDialogHook(ShowBuilderDialog); }

}  // namespace vyn
