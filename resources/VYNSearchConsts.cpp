// The string table and its run-time replacement. The installed translation
// is an immutable map behind a shared pointer: a look-up takes the pointer
// under the lock and reads the map outside it, so installing a new table
// never disturbs a look-up in progress.
#include "resources/VYNSearchConsts.h"

#include <iterator>
#include <memory>
#include <mutex>

namespace vyn {
namespace {

// ORDER VYNSEARCHCONSTS
constexpr const TResourceString* kStrings[] = {
    &_VYNQ_RVEFormCaption,
    &_VYNQ_RVEFormVESheetCaption,
    &_VYNQ_RVEFormOptionsPageCaption,
    &_VYNQ_RVEFormEvaluateButtonCaption,
    &_VYNQ_RVEFormHELPButtonCaption,
    &_VYNQ_RVEFormCancelButtonCaption,
    &_VYNQ_RVEFormOKButtonCaption,
    &_VYNQ_MatchCaseCheckBoxCaption,
    &_VYNQ_MathWholeCheckBoxCaption,
    &_VYNQ_CorrectTemplate,
    &_VYNQ_InCorrectTemplate,
    &_VYNQ_OPERATOR_S,
    &_VYNQ_GROUP_S,
    &_VYNQ_InvalidTemplate,
    &_VYNQ_FinishedSearchingDocument,
    &_VYNQ_CriteriaCaption,
    &_VYNQ_DBRefineDialogFormCaption,
    &_VYNQ_DBRefineDialogFindWhatLabelCaption,
    &_VYNQ_DBRefineDialogDirectionGroupBoxCaption,
    &_VYNQ_DBRefineDialogUpRadioButtonCaption,
    &_VYNQ_DBRefineDialogDownRadioButtonCaption,
    &_VYNQ_DBRefineDialogBuildButtonCaption,
    &_VYNQ_DBRefineDialogFindNextButtonCaption,
    &_VYNQ_DBRefineDialogCloseButtonCaption,
    &_MSG_MAX_PROCESS_CONST,
    &_VYNQ_InvalidMask,
};

using TTranslation = std::map<std::string, std::string, std::less<>>;

// The mutex guards only the pointer, not the map behind it, which is const once installed.
struct TInstalled {
  std::mutex mutex;
  std::shared_ptr<const TTranslation> table;  // null: the defaults
};

// A function-local static is built on first use, with thread-safe initialisation, so a look-up
// from another file's static initialiser also finds it ready.
TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

// The returned copy holds its own reference, so the map outlives a later install until the last
// reader lets go.
std::shared_ptr<const TTranslation> CurrentTable() {
  TInstalled& installed = Installed();
  std::lock_guard lock(installed.mutex);
  return installed.table;
}

// A linear scan comparing characters, not pointers; the match is exact and case-sensitive, and an
// unknown name gives null.
const TResourceString* FindString(std::string_view name) {
  for (const TResourceString* string : kStrings) {
    if (name == string->Name()) return string;
  }
  return nullptr;
}

}  // namespace

std::string TResourceString::Text() const {
  if (std::shared_ptr<const TTranslation> table = CurrentTable()) {
    auto it = table->find(std::string_view(name_));
    // Only a missing name falls through to the default: a translation to the empty string is
    // returned as empty.
    if (it != table->end()) return it->second;
  }
  return default_;
}

std::span<const TResourceString* const> VYNSearchStrings() { return kStrings; }

std::optional<std::string> ResourceText(std::string_view name) {
  const TResourceString* string = FindString(name);
  if (string == nullptr) return std::nullopt;
  return string->Text();
}

std::vector<std::string> InstallStringTable(const std::map<std::string, std::string>& table) {
  // Filled before the lock is taken, so readers wait only for the pointer assignment, and an
  // exception while filling leaves the earlier table in force.
  auto translation = std::make_shared<TTranslation>();
  std::vector<std::string> unknown;
  for (const auto& [name, text] : table) {
    if (FindString(name) != nullptr) {
      translation->emplace(name, text);
    } else {
      // The source map iterates in key order, so the rejected names come back sorted and without
      // duplicates.
      unknown.push_back(name);
    }
  }
  TInstalled& installed = Installed();
  std::lock_guard lock(installed.mutex);
  installed.table = std::move(translation);
  return unknown;
}

void RestoreDefaultStrings() {
  TInstalled& installed = Installed();
  std::lock_guard lock(installed.mutex);
  // Look-ups that already copied the pointer finish with the old texts; later ones get null and
  // use the defaults.
  installed.table.reset();
}

}  // namespace vyn
