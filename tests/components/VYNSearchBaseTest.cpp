/*
 * Checks the search options object and the dialog component that owns one. A setter that changes a
 * value notifies through OnChange unless an update lock is held, and in a component that
 * notification arrives at the virtual GetChange. ChangeCounter counts these calls on a bare
 * options object, while TDlgProbe records the state seen at each call. The form file tests then
 * follow the same path backwards, since reading a stored option runs its setter and notifies
 * again.
 */
#include "components/VYNSearchBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FormFile.h"
#include "platform/Streams.h"

namespace vyn {
namespace {

// Counts OnChange calls of an options object and checks their sender.
struct ChangeCounter {
  // The handler holds this counter's address, so the counter must stay in place and outlive every
  // change made to the options.
  explicit ChangeCounter(TVYNSearchOptions& options) {
    options.SetOnChange(TNotifyEvent([this, &options](TObject* sender) {
      EXPECT_EQ(sender, &options);
      ++calls;
    }));
  }
  int calls = 0;
};

TEST(VYNSearchOptionsTest, StartsAtTheDefaults) {
  TVYNSearchOptions options;
  EXPECT_EQ(options.NearestLength(), 50);
  EXPECT_FALSE(options.MatchCase());
  EXPECT_FALSE(options.WholeWordsOnly());
  EXPECT_FALSE(options.Updating());
  EXPECT_FALSE(options.OnChange());
  std::vector<std::string> names;
  for (const TPropInfo& prop : TVYNSearchOptions::StaticClass().Properties()) names.push_back(prop.Name());
  EXPECT_EQ(options.TextEncoding(), teCodePage);
  EXPECT_EQ(names, (std::vector<std::string>{"NearestLength", "MatchCase", "WholeWordsOnly", "TextEncoding"}));
  // The defaults declared for the properties must agree with what the constructor sets, or a form
  // file would drop a value that a new object does not have.
  for (const TPropInfo& prop : TVYNSearchOptions::StaticClass().Properties()) {
    EXPECT_TRUE(prop.IsDefault(options)) << prop.Name();
  }
}

TEST(VYNSearchOptionsTest, OnlyEffectiveChangesNotify) {
  // Each change runs on a new options object, and calls is the total number of notifications it
  // may cause.
  struct Case {
    const char* what;
    std::function<void(TVYNSearchOptions&)> change;
    int calls;
  } cases[] = {
      {"MatchCase to its value", [](TVYNSearchOptions& o) { o.SetMatchCase(false); }, 0},
      {"MatchCase to the other value", [](TVYNSearchOptions& o) { o.SetMatchCase(true); }, 1},
      {"WholeWordsOnly to the other value", [](TVYNSearchOptions& o) { o.SetWholeWordsOnly(true); }, 1},
      {"NearestLength to its value", [](TVYNSearchOptions& o) { o.SetNearestLength(50); }, 0},
      {"NearestLength to -7, unchecked", [](TVYNSearchOptions& o) { o.SetNearestLength(-7); }, 1},
      {"three changes while locked, EndUpdate(false)",
       [](TVYNSearchOptions& o) {
         // The lock holds back all three notifications, and EndUpdate(false) drops them for good.
         o.BeginUpdate();
         o.SetNearestLength(0);
         o.SetMatchCase(true);
         o.SetWholeWordsOnly(true);
         o.EndUpdate(false);
       },
       0},
      {"no change while locked, EndUpdate(true)",
       [](TVYNSearchOptions& o) {
         // EndUpdate(true) notifies once, whether or not anything changed under the lock. Two
         // changes also give one call, not two.
         o.BeginUpdate();
         o.EndUpdate(true);
       },
       1},
      {"two changes while locked, EndUpdate(true)",
       [](TVYNSearchOptions& o) {
         o.BeginUpdate();
         o.SetNearestLength(10);
         o.SetMatchCase(true);
         o.EndUpdate(true);
       },
       1},
      {"BeginUpdate twice, one EndUpdate(false), then a change",
       [](TVYNSearchOptions& o) {
         // The lock is a flag and not a count: one EndUpdate releases both BeginUpdates, so the
         // change after it notifies.
         o.BeginUpdate();
         o.BeginUpdate();
         o.EndUpdate(false);
         o.SetMatchCase(true);
       },
       1},
      {"Change while locked", [](TVYNSearchOptions& o) {
         // Calling Change directly does not get round the lock either.
         o.BeginUpdate();
         o.Change();
       },
       0},
  };
  for (const Case& c : cases) {
    TVYNSearchOptions options;
    ChangeCounter counter(options);
    c.change(options);
    EXPECT_EQ(counter.calls, c.calls) << c.what;
  }

  // The lock silences notifications only. The values are written at once and stay after
  // EndUpdate(false).
  TVYNSearchOptions options;
  options.BeginUpdate();
  options.SetNearestLength(0);
  options.SetMatchCase(true);
  options.SetWholeWordsOnly(true);
  options.EndUpdate(false);
  EXPECT_EQ(options.NearestLength(), 0);
  EXPECT_TRUE(options.MatchCase());
  EXPECT_TRUE(options.WholeWordsOnly());
  EXPECT_FALSE(options.Updating());
}

TEST(VYNSearchOptionsTest, AssignCopiesTheValuesWithOneNotification) {
  TVYNSearchOptions source;
  source.SetNearestLength(12);
  source.SetMatchCase(true);
  source.SetWholeWordsOnly(true);
  TVYNSearchOptions target;
  ChangeCounter counter(target);
  // Three values differ but one call is expected, so a handler never sees a half-copied state.
  target.Assign(&source);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(target.NearestLength(), 12);
  EXPECT_TRUE(target.MatchCase());
  EXPECT_TRUE(target.WholeWordsOnly());
  EXPECT_FALSE(target.Updating());
  target.Assign(&source);  // nothing differs: still the one call of EndUpdate(true)
  EXPECT_EQ(counter.calls, 2);
}

TEST(VYNSearchOptionsTest, AssignFromAnythingElseFailsAndChangesNothing) {
  TVYNSearchOptions options;
  options.SetNearestLength(9);
  ChangeCounter counter(options);
  // A component is a persistent object too, so it passes as an argument and has to be refused by
  // its class at run time.
  TComponent component;
  struct Case {
    const TPersistent* source;
    const char* message;
  } cases[] = {
      {nullptr, "Cannot assign a nil to a TVYNSearchOptions"},
      {&component, "Cannot assign a TComponent to a TVYNSearchOptions"},
  };
  for (const Case& c : cases) {
    // Caught by hand because the message is compared as well. It names the class of the source, or
    // nil, and ADD_FAILURE covers the case that nothing is thrown.
    try {
      options.Assign(c.source);
      ADD_FAILURE() << c.message;
    } catch (const EAssignError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(options.NearestLength(), 9);
  EXPECT_EQ(counter.calls, 0);
  // A refused Assign must not leave the lock set, or later changes would go unnoticed.
  EXPECT_FALSE(options.Updating());
}

// A descendant as the refine and file search components will be: it
// publishes the inherited members one line each and reacts to changes.
class TDlgProbe : public TVYNSearchBaseDlgComponent {
  VYN_CLASS(TDlgProbe, TVYNSearchBaseDlgComponent);

 public:
  using TVYNSearchBaseDlgComponent::TVYNSearchBaseDlgComponent;

  // The order of these lines is the order in which the properties are listed and written to a form
  // file.
  static void Publish(TPublisher<TDlgProbe>& p) {
    p.Publish("SearchOptions");
    p.Publish("SearchString");
    p.Publish("DlgBuilderOptions");
    p.Publish("OnDlgHelpClick");
    p.Publish("OnDlgCustomize");
  }
  // The base ignores a template and returns an empty one, so a descendant needs its own storage
  // for SearchString to have a value.
  void SetTemplate(const TVYNSearchTemplate& value) override { template_ = value; }
  TVYNSearchTemplate GetTemplate() const override { return template_; }
  // Notes the options as they are at this very call: the length, then C, W and U for the options
  // that are on. \"10CU\" is length 10 with MatchCase and UTF-8.
  void GetChange(TObject* sender) override {
    EXPECT_EQ(sender, SearchOptions());
    changes.push_back(std::to_string(SearchOptions()->NearestLength()) + (SearchOptions()->MatchCase() ? "C" : "") +
                      (SearchOptions()->WholeWordsOnly() ? "W" : "") +
                      (SearchOptions()->TextEncoding() == teUTF8 ? "U" : ""));
  }

  std::vector<std::string> changes;

 private:
  TVYNSearchTemplate template_;
};
VYN_IMPLEMENT_CLASS(TDlgProbe);

// Copies by range and not as a C string, because the binary form contains zero bytes.
std::string Binary(const TComponent& component) {
  TMemoryStream stream;
  WriteComponent(stream, component);
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

TEST(VYNSearchBaseDlgComponentTest, NewComponentStoresNothing) {
  TDlgProbe probe;
  probe.SetName("Dlg1");
  probe.SetAbout("about text");  // never stored
  // 339 has five bits set, one for each of the five options named in the next check.
  EXPECT_EQ(probe.DlgBuilderOptions().ToBits(), 339);
  EXPECT_EQ(probe.DlgBuilderOptions(), (TVYNQDialogOptions{vboShowEvaluateButton, vboShowCancelButton,
                                                           vboShowOptionsPage, vboCenterDialog, vboSimpleInterface}));
  EXPECT_EQ(probe.SearchOptions()->NearestLength(), 50);
  EXPECT_FALSE(probe.SearchOptions()->MatchCase());
  EXPECT_FALSE(probe.SearchOptions()->WholeWordsOnly());
  // The length is given because the data ends in zeros: 4 signature bytes, 1 + 9 for the class
  // name, 1 + 4 for the name and 2 end marks make 21. The literal is split after \\x04, since the
  // D that follows would be read as another hex digit.
  EXPECT_EQ(Binary(probe), std::string("TPF0\x09TDlgProbe\x04" "Dlg1\x00\x00", 21));
  EXPECT_EQ(ComponentToText(probe), "object Dlg1: TDlgProbe\nend\n");
  EXPECT_TRUE(probe.changes.empty());
}

// A descendant chooses what it publishes: the base lists only Name, Tag and About, although it has
// the accessors for the rest.
TEST(VYNSearchBaseDlgComponentTest, TheBaseDeclaresWithoutPublishing) {
  std::vector<std::string> base;
  for (const TPropInfo& prop : TVYNSearchBaseDlgComponent::StaticClass().Properties()) base.push_back(prop.Name());
  EXPECT_EQ(base, (std::vector<std::string>{"Name", "Tag", "About"}));
  std::vector<std::string> descendant;
  for (const TPropInfo& prop : TDlgProbe::StaticClass().Properties()) descendant.push_back(prop.Name());
  EXPECT_EQ(descendant, (std::vector<std::string>{"Name", "Tag", "About", "SearchOptions", "SearchString",
                                                  "DlgBuilderOptions", "OnDlgHelpClick", "OnDlgCustomize"}));

  TVYNSearchBaseDlgComponent plain;
  plain.SetTemplate("ignored");
  EXPECT_EQ(plain.GetTemplate(), "");
  // The changed option does not show in the text below, because the base does not publish
  // SearchOptions.
  plain.SearchOptions()->SetMatchCase(true);  // reaches the base's GetChange, which does nothing
  EXPECT_EQ(ComponentToText(plain), "object TVYNSearchBaseDlgComponent\nend\n");
}

TEST(VYNSearchBaseDlgComponentTest, OptionChangesReachTheOverride) {
  TDlgProbe probe;
  probe.SearchOptions()->SetMatchCase(true);
  TVYNSearchOptions other;
  other.SetNearestLength(7);
  other.SetWholeWordsOnly(true);
  TVYNSearchOptions* own = probe.SearchOptions();
  // All values are copied, defaults included: MatchCase, switched on above, goes off again, so the
  // single new entry is \"7W\" and not \"7CW\".
  probe.SetSearchOptions(&other);
  EXPECT_EQ(probe.SearchOptions(), own);  // assigned into, never replaced
  EXPECT_EQ(probe.changes, (std::vector<std::string>{"50C", "7W"}));
  // A null source does not mean a reset. It is refused, and the length of 7 stays.
  EXPECT_THROW(probe.SetSearchOptions(nullptr), EAssignError);
  EXPECT_EQ(probe.SearchOptions()->NearestLength(), 7);
}

TEST(VYNSearchBaseDlgComponentTest, FormFilesStoreWhatDiffers) {
  TDlgProbe probe;
  probe.SetName("Finder1");
  probe.SetTemplate("report* AND (memo OR letter)");
  probe.SearchOptions()->SetMatchCase(true);
  // Set after MatchCase here but written before it, as the file follows the published order and
  // not the order of the calls.
  probe.SearchOptions()->SetNearestLength(10);
  probe.SearchOptions()->SetTextEncoding(teUTF8);
  probe.SetDlgBuilderOptions(TVYNQDialogOptions{vboShowHelpButton, vboSimpleInterface});
  // The event is stored by the name given with the handler, since a function itself cannot be
  // written to a file.
  probe.SetOnDlgHelpClick(TNotifyEvent([](TObject*) {}, "FinderHelp"));
  const char* const text =
      "object Finder1: TDlgProbe\n"
      "  SearchOptions.NearestLength = 10\n"
      "  SearchOptions.MatchCase = True\n"
      "  SearchOptions.TextEncoding = teUTF8\n"
      "  SearchString = 'report* AND (memo OR letter)'\n"
      "  DlgBuilderOptions = [vboShowHelpButton, vboSimpleInterface]\n"
      "  OnDlgHelpClick = FinderHelp\n"
      "end\n";
  EXPECT_EQ(ComponentToText(probe), text);

  // Reading sets the options through their setters: one notification per
  // stored value, while loading.
  TEventResolver resolver;
  // Reading needs a handler registered under the stored name. The read options keep only a pointer
  // to the resolver, so it must live until the read is done.
  resolver.Add<TNotifyEvent>("FinderHelp", [](TObject*) {});
  TFormReadOptions options;
  options.events = &resolver;
  TDlgProbe read;
  ComponentFromText(text, read, options);
  // The entries grow value by value, so a GetChange override must cope with options that are only
  // partly loaded.
  EXPECT_EQ(read.changes, (std::vector<std::string>{"10", "10C", "10CU"}));
  EXPECT_EQ(read.GetTemplate(), "report* AND (memo OR letter)");
  // The set of the file replaces the default one: bits 2 and 8 are on, and the other default bits
  // are gone.
  EXPECT_EQ(read.DlgBuilderOptions().ToBits(), (1u << 2) | (1u << 8));
  EXPECT_EQ(read.OnDlgHelpClick().Name(), "FinderHelp");
  // Equal bytes show that the loaded component stores exactly what the first one did, with nothing
  // lost or added on the way.
  EXPECT_EQ(Binary(read), Binary(probe));
}

}  // namespace
}  // namespace vyn
