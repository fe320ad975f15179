// Stand-ins for the string table's texts until the table is in the tree.
#pragma once

#include <string>

namespace vyn::pending {

// Each call returns its own string, and inline lets several source files include these
// definitions.
inline std::string RVEFormCaption() { return "Visual Search Builder"; }
inline std::string RVEFormVESheetCaption() { return "Visual Editor"; }
// In Qt button and tab captions, "&" marks the next letter as the Alt shortcut and is not shown:
// here Alt+O.
inline std::string RVEFormOptionsPageCaption() { return "&Options"; }
inline std::string RVEFormEvaluateButtonCaption() { return "&Evaluate"; }
inline std::string RVEFormHELPButtonCaption() { return "&Help"; }
inline std::string RVEFormCancelButtonCaption() { return "Cancel"; }
inline std::string RVEFormOKButtonCaption() { return "OK"; }
// The mark sits before the C, giving Alt+C; shortcuts within one window should stay distinct.
inline std::string MatchCaseCheckBoxCaption() { return "Match &Case"; }
inline std::string MathWholeCheckBoxCaption() { return "&Whole Words"; }
inline std::string CorrectTemplate() { return "Expression syntax is correct!"; }
inline std::string InCorrectTemplate() {
  return "Syntax error! Please check expression and fix syntax error.";
}
inline std::string OPERATOR_S() { return "Operator"; }
inline std::string GROUP_S() { return "Group"; }

}  // namespace vyn::pending
