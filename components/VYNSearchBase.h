// What every search component shares: the search options with change
// notification, the root component with its inert About string, and the
// base of the components that own search options, expose a template and
// open the builder dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/VYNStrSupp.h"
#include "platform/Persistent.h"

namespace vyn {

// The string type of the About property.
using TVYNSearchAboutVar = std::string;
// The string type of every template-valued property.
using TVYNSearchTemplate = std::string;

// The NEAR distance that new options start with.
constexpr int32_t kVYNDefaultNearestLength = 50;

// ORDER TVYNQTextEncoding (declared with the engine's helpers)
inline constexpr std::string_view kVYNQTextEncodingNames[] = {"teCodePage", "teUTF8"};
inline constexpr TEnumInfo kVYNQTextEncodingInfo{"TVYNQTextEncoding", kVYNQTextEncodingNames};

// The settings that change how a template matches. Every effective
// change calls OnChange, unless BeginUpdate locked the object: the lock is
// a flag, not a counter, and changes made while it is set are not
// remembered (only EndUpdate(true) reports them).
class TVYNSearchOptions : public TPersistent {
  VYN_CLASS(TVYNSearchOptions, TPersistent);

 public:
  // Starts at 50 / false / false, unlocked, without OnChange. The owner
  // component is not kept.
  explicit TVYNSearchOptions(TComponent* owner = nullptr);

  // From another TVYNSearchOptions: copies the values with exactly one
  // OnChange call. Anything else raises EAssignError, changing nothing.
  void Assign(const TPersistent* source) override;

  int32_t NearestLength() const { return nearestLength_; }
  bool MatchCase() const { return matchCase_; }
  bool WholeWordsOnly() const { return wholeWordsOnly_; }
  TVYNQTextEncoding TextEncoding() const { return textEncoding_; }
  // Store a differing value and call Change; an equal value does nothing.
  // No value is refused (a NearestLength of 0 or less included).
  void SetNearestLength(int32_t value);
  void SetMatchCase(bool value);
  void SetWholeWordsOnly(bool value);
  void SetTextEncoding(TVYNQTextEncoding value);

  // Sets the update lock.
  void BeginUpdate() { updating_ = true; }
  // Clears the lock and, when notify is true, calls Change whether or not
  // anything changed.
  void EndUpdate(bool notify);
  // Calls OnChange(this) when unlocked and assigned.
  void Change();
  // True between BeginUpdate and EndUpdate.
  bool Updating() const { return updating_; }

  const TNotifyEvent& OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

  // NearestLength (50), MatchCase (false), WholeWordsOnly (false),
  // TextEncoding (teCodePage).
  static void Publish(TPublisher<TVYNSearchOptions>& p);

 private:
  int32_t nearestLength_ = kVYNDefaultNearestLength;
  bool matchCase_ = false;
  bool wholeWordsOnly_ = false;
  TVYNQTextEncoding textEncoding_ = teCodePage;
  bool updating_ = false;
  TNotifyEvent onChange_;
};

// The root of the package's components. Publishes About, an inert string
// that nothing reads and form files never store.
class TVYNSearchBaseComponent : public TComponent {
  VYN_CLASS(TVYNSearchBaseComponent, TComponent);

 public:
  using TComponent::TComponent;

  const TVYNSearchAboutVar& About() const { return about_; }
  void SetAbout(const TVYNSearchAboutVar& value) { about_ = value; }

  static void Publish(TPublisher<TVYNSearchBaseComponent>& p);

 private:
  TVYNSearchAboutVar about_;
};

// ORDER TVYNQDialogOption: bit n of TVYNQDialogOptions is the member of ordinal n.
enum TVYNQDialogOption : uint8_t {
  vboShowEvaluateButton,  // the Evaluate (syntax check) button is visible
  vboShowCancelButton,    // the Cancel button is visible
  vboShowHelpButton,      // the Help button is visible
  vboShowGlyphs,          // OK, Cancel and Help take the stock button kinds and glyphs
  vboShowOptionsPage,     // the Options page (match case, whole words) is visible
  vboAutoSelect,          // the text interface opens with the whole template selected
  vboCenterDialog,        // without a form to centre on, centre on the screen (or owner)
  vboCenterOwnerForm,     // with vboCenterDialog: centre over the owner when it is a form
  vboSimpleInterface,     // open in the text interface instead of the tree
};
// ORDER TVYNQDialogOption
inline constexpr std::string_view kVYNQDialogOptionNames[] = {
    "vboShowEvaluateButton", "vboShowCancelButton", "vboShowHelpButton",
    "vboShowGlyphs",         "vboShowOptionsPage",  "vboAutoSelect",
    "vboCenterDialog",       "vboCenterOwnerForm",  "vboSimpleInterface",
};
inline constexpr TEnumInfo kVYNQDialogOptionInfo{"TVYNQDialogOption", kVYNQDialogOptionNames};

// Nine members, so 16 bits.
using TVYNQDialogOptions = TSet<TVYNQDialogOption, uint16_t>;
// 339: Evaluate and Cancel buttons, Options page, centred, text interface.
inline constexpr TVYNQDialogOptions kVYNQDefaultDialogOptions{
    vboShowEvaluateButton, vboShowCancelButton, vboShowOptionsPage, vboCenterDialog, vboSimpleInterface};

// The base of the components that own search options, expose a template
// and open the builder dialog. It declares its members as properties
// without publishing them; a descendant publishes what it offers, one line
// each, in its own Publish:
//   p.Publish("SearchOptions");      // nested object, written through SetSearchOptions
//   p.Publish("SearchString");       // the template, through GetTemplate/SetTemplate
//   p.Publish("DlgBuilderOptions");  // 16-bit set, default 339
//   p.Publish("OnDlgCustomize");
//   p.Publish("OnDlgHelpClick");
class TVYNSearchBaseDlgComponent : public TVYNSearchBaseComponent {
  VYN_CLASS(TVYNSearchBaseDlgComponent, TVYNSearchBaseComponent);

 public:
  // DlgBuilderOptions 339; creates SearchOptions and binds its OnChange to
  // this component's GetChange (dispatched virtually, so a descendant's
  // override receives the notifications).
  explicit TVYNSearchBaseDlgComponent(TComponent* owner = nullptr);
  // Unbinds SearchOptions.OnChange before freeing the options, so no
  // notification reaches a component being destroyed.
  ~TVYNSearchBaseDlgComponent() override;

  TVYNQDialogOptions DlgBuilderOptions() const { return dlgBuilderOptions_; }
  void SetDlgBuilderOptions(TVYNQDialogOptions value) { dlgBuilderOptions_ = value; }
  // Called with the dialog form before the dialog is shown.
  const TNotifyEvent& OnDlgCustomize() const { return onDlgCustomize_; }
  void SetOnDlgCustomize(TNotifyEvent handler) { onDlgCustomize_ = std::move(handler); }
  // The click handler given to the dialog's Help button.
  const TNotifyEvent& OnDlgHelpClick() const { return onDlgHelpClick_; }
  void SetOnDlgHelpClick(TNotifyEvent handler) { onDlgHelpClick_ = std::move(handler); }

  // The component's own option object; it is never replaced.
  TVYNSearchOptions* SearchOptions() const { return searchOptions_.get(); }
  // Assigns value to the own option object (EAssignError for anything but
  // a TVYNSearchOptions); the caller keeps value.
  void SetSearchOptions(const TPersistent* value);

  // The template accessors and the option change handler; the base ignores
  // a new template, shows the empty one and does nothing on a change.
  virtual void SetTemplate(const TVYNSearchTemplate& value);
  virtual TVYNSearchTemplate GetTemplate() const;
  virtual void GetChange(TObject* sender);

  static void Publish(TPublisher<TVYNSearchBaseDlgComponent>& p);

 private:
  TVYNQDialogOptions dlgBuilderOptions_ = kVYNQDefaultDialogOptions;
  TNotifyEvent onDlgCustomize_;
  TNotifyEvent onDlgHelpClick_;
  std::unique_ptr<TVYNSearchOptions> searchOptions_;
};

}  // namespace vyn
