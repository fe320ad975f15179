// Search options and the base components.
#include "components/VYNSearchBase.h"

namespace vyn {

// ---------------------------------------------------------------- TVYNSearchOptions

VYN_IMPLEMENT_CLASS(TVYNSearchOptions);

void TVYNSearchOptions::Publish(TPublisher<TVYNSearchOptions>& p) {
  // Reads go straight to the field, but writes go through the setter, so a published write
  // notifies just as a call in code does.
  p.Integer("NearestLength", &TVYNSearchOptions::nearestLength_, &TVYNSearchOptions::SetNearestLength,
            kVYNDefaultNearestLength);
  p.Boolean("MatchCase", &TVYNSearchOptions::matchCase_, &TVYNSearchOptions::SetMatchCase, false);
  p.Boolean("WholeWordsOnly", &TVYNSearchOptions::wholeWordsOnly_, &TVYNSearchOptions::SetWholeWordsOnly, false);
  p.Enumeration("TextEncoding", kVYNQTextEncodingInfo, &TVYNSearchOptions::textEncoding_,
                &TVYNSearchOptions::SetTextEncoding, teCodePage);
}

TVYNSearchOptions::TVYNSearchOptions(TComponent* /*owner*/) {}

void TVYNSearchOptions::Assign(const TPersistent* source) {
  // A null source gives a null cast too, so it takes the same path as an object of another class.
  const auto* options = dynamic_cast<const TVYNSearchOptions*>(source);
  if (options == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Without the lock, changing 50 to 80 and MatchCase to true would notify twice, the first time
  // with only the distance copied. As the lock is a flag, a lock the caller had set is also gone
  // afterwards.
  BeginUpdate();
  SetNearestLength(options->nearestLength_);
  SetMatchCase(options->matchCase_);
  SetWholeWordsOnly(options->wholeWordsOnly_);
  SetTextEncoding(options->textEncoding_);
  EndUpdate(true);
}

void TVYNSearchOptions::SetNearestLength(int32_t value) {
  if (value == nearestLength_) return;
  // Stored before Change, because the handler runs inside this call and reads the new value.
  nearestLength_ = value;
  Change();
}

void TVYNSearchOptions::SetMatchCase(bool value) {
  if (value == matchCase_) return;
  matchCase_ = value;
  Change();
}

void TVYNSearchOptions::SetWholeWordsOnly(bool value) {
  if (value == wholeWordsOnly_) return;
  wholeWordsOnly_ = value;
  Change();
}

void TVYNSearchOptions::SetTextEncoding(TVYNQTextEncoding value) {
  if (value == textEncoding_) return;
  textEncoding_ = value;
  Change();
}

void TVYNSearchOptions::EndUpdate(bool notify) {
  // Must come before Change, which stays silent while the flag is set.
  updating_ = false;
  if (notify) Change();
}

void TVYNSearchOptions::Change() {
  if (!updating_ && onChange_) onChange_(this);
}

// ---------------------------------------------------------------- TVYNSearchBaseComponent

VYN_IMPLEMENT_CLASS(TVYNSearchBaseComponent);

void TVYNSearchBaseComponent::Publish(TPublisher<TVYNSearchBaseComponent>& p) {
  p.String("About", &TVYNSearchBaseComponent::about_, &TVYNSearchBaseComponent::about_).NotStored();
}

// ---------------------------------------------------------------- TVYNSearchBaseDlgComponent

VYN_IMPLEMENT_CLASS(TVYNSearchBaseDlgComponent);

void TVYNSearchBaseDlgComponent::Publish(TPublisher<TVYNSearchBaseDlgComponent>& p) {
  using Self = TVYNSearchBaseDlgComponent;
  p.DeclaredSection();
  p.Object("SearchOptions", &Self::searchOptions_, &Self::SetSearchOptions);
  // These pointers name virtual methods, so the property reaches a descendant's overrides.
  p.String("SearchString", &Self::GetTemplate, &Self::SetTemplate);
  // The default sets bits 0, 1, 4, 6 and 8: 1 + 2 + 16 + 64 + 256 = 339.
  p.Set("DlgBuilderOptions", kVYNQDialogOptionInfo, &Self::dlgBuilderOptions_, &Self::dlgBuilderOptions_,
        kVYNQDefaultDialogOptions);
  p.Event("OnDlgCustomize", &Self::onDlgCustomize_, &Self::onDlgCustomize_);
  p.Event("OnDlgHelpClick", &Self::onDlgHelpClick_, &Self::onDlgHelpClick_);
}

TVYNSearchBaseDlgComponent::TVYNSearchBaseDlgComponent(TComponent* owner)
    : TVYNSearchBaseComponent(owner), searchOptions_(std::make_unique<TVYNSearchOptions>(this)) {
  // Binding does not call the handler, so a descendant that mirrors the options must fetch the
  // starting values itself, as TVYNSearchFileGrep does by calling GetChange in its constructor.
  searchOptions_->SetOnChange(TNotifyEvent([this](TObject* sender) { GetChange(sender); }));
}

TVYNSearchBaseDlgComponent::~TVYNSearchBaseDlgComponent() {
  // The handler holds a bare this, and the descendant's part is already destroyed here.
  searchOptions_->SetOnChange(TNotifyEvent());
  searchOptions_.reset();
}

// Copying into the own object keeps the OnChange binding, so one assignment leads to one GetChange
// call, even when the values are equal.
void TVYNSearchBaseDlgComponent::SetSearchOptions(const TPersistent* value) { searchOptions_->Assign(value); }

void TVYNSearchBaseDlgComponent::SetTemplate(const TVYNSearchTemplate& /*value*/) {}

TVYNSearchTemplate TVYNSearchBaseDlgComponent::GetTemplate() const { return TVYNSearchTemplate(); }

// TVYNSearchFileGrep's version copies the four options into its refine component.
void TVYNSearchBaseDlgComponent::GetChange(TObject* /*sender*/) {}

}  // namespace vyn
