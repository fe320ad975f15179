// The package's user-visible strings: captions and messages under fixed
// names with English default texts. Every use looks the text up again, so
// a translation installed at run time changes them all without any other
// change; look-up and installation are thread-safe.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

// One named string. Converts to its current text (the installed
// translation's, else the default) each time it is used.
class TResourceString {
 public:
  constexpr TResourceString(const char* name, const char* defaultText) : name_(name), default_(defaultText) {}

  constexpr const char* Name() const { return name_; }
  constexpr const char* DefaultText() const { return default_; }
  // The current text.
  std::string Text() const;
  operator std::string() const { return Text(); }

 private:
  const char* name_;
  const char* default_;
};

// ORDER VYNSEARCHCONSTS: the table in the order of VYNSearchStrings().
inline constexpr TResourceString _VYNQ_RVEFormCaption{"_VYNQ_RVEFormCaption", "Visual Search Builder"};
inline constexpr TResourceString _VYNQ_RVEFormVESheetCaption{"_VYNQ_RVEFormVESheetCaption", "Visual Editor"};
inline constexpr TResourceString _VYNQ_RVEFormOptionsPageCaption{"_VYNQ_RVEFormOptionsPageCaption", "&Options"};
inline constexpr TResourceString _VYNQ_RVEFormEvaluateButtonCaption{"_VYNQ_RVEFormEvaluateButtonCaption",
                                                                    "&Evaluate"};
inline constexpr TResourceString _VYNQ_RVEFormHELPButtonCaption{"_VYNQ_RVEFormHELPButtonCaption", "&Help"};
inline constexpr TResourceString _VYNQ_RVEFormCancelButtonCaption{"_VYNQ_RVEFormCancelButtonCaption", "Cancel"};
inline constexpr TResourceString _VYNQ_RVEFormOKButtonCaption{"_VYNQ_RVEFormOKButtonCaption", "OK"};
inline constexpr TResourceString _VYNQ_MatchCaseCheckBoxCaption{"_VYNQ_MatchCaseCheckBoxCaption", "Match &Case"};
inline constexpr TResourceString _VYNQ_MathWholeCheckBoxCaption{"_VYNQ_MathWholeCheckBoxCaption", "&Whole Words"};
inline constexpr TResourceString _VYNQ_CorrectTemplate{"_VYNQ_CorrectTemplate", "Expression syntax is correct!"};
inline constexpr TResourceString _VYNQ_InCorrectTemplate{
    "_VYNQ_InCorrectTemplate", "Syntax error! Please check expression and fix syntax error."};
inline constexpr TResourceString _VYNQ_OPERATOR_S{"_VYNQ_OPERATOR_S", "Operator"};
inline constexpr TResourceString _VYNQ_GROUP_S{"_VYNQ_GROUP_S", "Group"};
inline constexpr TResourceString _VYNQ_InvalidTemplate{"_VYNQ_InvalidTemplate", "Invalid search expression"};
inline constexpr TResourceString _VYNQ_FinishedSearchingDocument{"_VYNQ_FinishedSearchingDocument",
                                                                 "Search expression was not found."};
inline constexpr TResourceString _VYNQ_CriteriaCaption{"_VYNQ_CriteriaCaption", "Cr&iteria"};
inline constexpr TResourceString _VYNQ_DBRefineDialogFormCaption{"_VYNQ_DBRefineDialogFormCaption", "Find"};
inline constexpr TResourceString _VYNQ_DBRefineDialogFindWhatLabelCaption{
    "_VYNQ_DBRefineDialogFindWhatLabelCaption", "Fi&nd what:"};
inline constexpr TResourceString _VYNQ_DBRefineDialogDirectionGroupBoxCaption{
    "_VYNQ_DBRefineDialogDirectionGroupBoxCaption", "Direction"};
inline constexpr TResourceString _VYNQ_DBRefineDialogUpRadioButtonCaption{
    "_VYNQ_DBRefineDialogUpRadioButtonCaption", "&Up"};
inline constexpr TResourceString _VYNQ_DBRefineDialogDownRadioButtonCaption{
    "_VYNQ_DBRefineDialogDownRadioButtonCaption", "&Down"};
inline constexpr TResourceString _VYNQ_DBRefineDialogBuildButtonCaption{"_VYNQ_DBRefineDialogBuildButtonCaption",
                                                                        "&Build..."};
inline constexpr TResourceString _VYNQ_DBRefineDialogFindNextButtonCaption{
    "_VYNQ_DBRefineDialogFindNextButtonCaption", "&Find Next"};
inline constexpr TResourceString _VYNQ_DBRefineDialogCloseButtonCaption{"_VYNQ_DBRefineDialogCloseButtonCaption",
                                                                        "Close"};
// The wildcard processor's message.
inline constexpr TResourceString _MSG_MAX_PROCESS_CONST{"_MSG_MAX_PROCESS_CONST", "Dead lock"};
// The file search's refusal of a mask that names more than an entry.
inline constexpr TResourceString _VYNQ_InvalidMask{"_VYNQ_InvalidMask",
                                                   "Invalid file mask: a mask names entries and cannot hold '/'"};

// Every string of the table, in table order.
std::span<const TResourceString* const> VYNSearchStrings();

// The current text of the string named name; nothing for a name outside the table.
std::optional<std::string> ResourceText(std::string_view name);

// Installs a translation: each name of table that the table holds takes the
// given text; the others keep their defaults. Replaces any translation
// installed before. Returns the names of table that name no string (they
// are ignored).
std::vector<std::string> InstallStringTable(const std::map<std::string, std::string>& table);
// Removes the installed translation: every string shows its default again.
void RestoreDefaultStrings();

}  // namespace vyn
