/*
 * Checks the user interface strings of the search components: their default texts, their lookup by
 * name and their replacement by a translation. The expected table is compared with the library's
 * own list, and further tests install string tables over it and restore the defaults. The
 * installed table is shared by the whole process, so the fixture resets it after each test.
 */
#include "resources/VYNSearchConsts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vyn {
namespace {

// Holds a pointer to the string object, so a row gives the text in force at the time of the check,
// while text stays the expected default.
struct Row {
  const TResourceString* string;
  const char* name;
  const char* text;
};

// The whole table: each name usable as an identifier, with its default text.
const Row kTable[] = {
    {&_VYNQ_RVEFormCaption, "_VYNQ_RVEFormCaption", "Visual Search Builder"},
    {&_VYNQ_RVEFormVESheetCaption, "_VYNQ_RVEFormVESheetCaption", "Visual Editor"},
    {&_VYNQ_RVEFormOptionsPageCaption, "_VYNQ_RVEFormOptionsPageCaption", "&Options"},
    {&_VYNQ_RVEFormEvaluateButtonCaption, "_VYNQ_RVEFormEvaluateButtonCaption", "&Evaluate"},
    {&_VYNQ_RVEFormHELPButtonCaption, "_VYNQ_RVEFormHELPButtonCaption", "&Help"},
    {&_VYNQ_RVEFormCancelButtonCaption, "_VYNQ_RVEFormCancelButtonCaption", "Cancel"},
    {&_VYNQ_RVEFormOKButtonCaption, "_VYNQ_RVEFormOKButtonCaption", "OK"},
    {&_VYNQ_MatchCaseCheckBoxCaption, "_VYNQ_MatchCaseCheckBoxCaption", "Match &Case"},
    {&_VYNQ_MathWholeCheckBoxCaption, "_VYNQ_MathWholeCheckBoxCaption", "&Whole Words"},
    {&_VYNQ_CorrectTemplate, "_VYNQ_CorrectTemplate", "Expression syntax is correct!"},
    {&_VYNQ_InCorrectTemplate, "_VYNQ_InCorrectTemplate",
     "Syntax error! Please check expression and fix syntax error."},
    {&_VYNQ_OPERATOR_S, "_VYNQ_OPERATOR_S", "Operator"},
    {&_VYNQ_GROUP_S, "_VYNQ_GROUP_S", "Group"},
    {&_VYNQ_InvalidTemplate, "_VYNQ_InvalidTemplate", "Invalid search expression"},
    {&_VYNQ_FinishedSearchingDocument, "_VYNQ_FinishedSearchingDocument", "Search expression was not found."},
    {&_VYNQ_CriteriaCaption, "_VYNQ_CriteriaCaption", "Cr&iteria"},
    {&_VYNQ_DBRefineDialogFormCaption, "_VYNQ_DBRefineDialogFormCaption", "Find"},
    {&_VYNQ_DBRefineDialogFindWhatLabelCaption, "_VYNQ_DBRefineDialogFindWhatLabelCaption", "Fi&nd what:"},
    {&_VYNQ_DBRefineDialogDirectionGroupBoxCaption, "_VYNQ_DBRefineDialogDirectionGroupBoxCaption", "Direction"},
    {&_VYNQ_DBRefineDialogUpRadioButtonCaption, "_VYNQ_DBRefineDialogUpRadioButtonCaption", "&Up"},
    {&_VYNQ_DBRefineDialogDownRadioButtonCaption, "_VYNQ_DBRefineDialogDownRadioButtonCaption", "&Down"},
    {&_VYNQ_DBRefineDialogBuildButtonCaption, "_VYNQ_DBRefineDialogBuildButtonCaption", "&Build..."},
    {&_VYNQ_DBRefineDialogFindNextButtonCaption, "_VYNQ_DBRefineDialogFindNextButtonCaption", "&Find Next"},
    {&_VYNQ_DBRefineDialogCloseButtonCaption, "_VYNQ_DBRefineDialogCloseButtonCaption", "Close"},
    {&_MSG_MAX_PROCESS_CONST, "_MSG_MAX_PROCESS_CONST", "Dead lock"},
    {&_VYNQ_InvalidMask, "_VYNQ_InvalidMask", "Invalid file mask: a mask names entries and cannot hold '/'"},
};

class VYNSearchConstsTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a translation left installed by one test cannot change
  // what the next one reads.
  void TearDown() override { RestoreDefaultStrings(); }
};

TEST_F(VYNSearchConstsTest, DefaultsAreTheTable) {
  // Stops the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(VYNSearchStrings().size(), std::size(kTable));
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const Row& row = kTable[i];
    // Compares addresses, so the library's list must hold these very objects in the order of
    // kTable; adding or moving a string means changing both.
    EXPECT_EQ(VYNSearchStrings()[i], row.string) << row.name;
    EXPECT_STREQ(row.string->Name(), row.name);
    EXPECT_EQ(row.string->Text(), row.text) << row.name;
    EXPECT_EQ(ResourceText(row.name), row.text) << row.name;
  }
  // An unknown name gives no value, which keeps it apart from a string whose text is empty.
  EXPECT_EQ(ResourceText("_VYNQ_NoSuchString"), std::nullopt);
  const std::string message = _VYNQ_InvalidTemplate;  // converts at the point of use
  EXPECT_EQ(message, "Invalid search expression");
}

TEST_F(VYNSearchConstsTest, ATranslationReplacesWhatItHoldsUntilRestored) {
  const std::vector<std::string> unknown = InstallStringTable({
      {"_VYNQ_RVEFormCaption", "Visuelle Suche"},
      {"_VYNQ_InvalidTemplate", "Ungültiger Suchausdruck"},
      {"_VYNQ_Typo", "ignored"},
  });
  // Unknown names are reported back to the caller and do not stop the other entries from being
  // installed.
  EXPECT_EQ(unknown, std::vector<std::string>{"_VYNQ_Typo"});
  EXPECT_EQ(_VYNQ_RVEFormCaption.Text(), "Visuelle Suche");
  EXPECT_EQ(std::string(_VYNQ_InvalidTemplate), "Ungültiger Suchausdruck");
  EXPECT_EQ(ResourceText("_VYNQ_InvalidTemplate"), "Ungültiger Suchausdruck");
  EXPECT_EQ(_VYNQ_GROUP_S.Text(), "Group");  // not in the translation: the default
  // The default stays readable while a translation is in force.
  EXPECT_STREQ(_VYNQ_RVEFormCaption.DefaultText(), "Visual Search Builder");

  // A second table replaces the first as a whole.
  InstallStringTable({{"_VYNQ_GROUP_S", "Gruppe"}});
  EXPECT_EQ(_VYNQ_GROUP_S.Text(), "Gruppe");
  // The first table translated this caption and the second does not mention it, so it falls back
  // to its default instead of keeping "Visuelle Suche".
  EXPECT_EQ(_VYNQ_RVEFormCaption.Text(), "Visual Search Builder");

  RestoreDefaultStrings();
  for (const Row& row : kTable) EXPECT_EQ(row.string->Text(), row.text) << row.name;
}

TEST_F(VYNSearchConstsTest, LookUpsAndInstallsMayRunOnSeveralThreads) {
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // One copy is taken and compared with both texts. Calling Text twice could see a different
        // table each time and count a valid text as odd.
        const std::string text = _VYNQ_OPERATOR_S.Text();
        if (text != "Operator" && text != "Operateur") ++odd;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Even rounds install and odd rounds restore, so the readers meet both states; the last round,
    // 1999, leaves the defaults in place.
    if (i % 2 == 0) {
      InstallStringTable({{"_VYNQ_OPERATOR_S", "Operateur"}});
    } else {
      RestoreDefaultStrings();
    }
  }
  // The readers loop until this flag is set, so it must come before the joins.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  // A reader may see the old or the new text, but no mixture of them.
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace vyn
