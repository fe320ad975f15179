/*
 * Checks the ownership, naming, assignment and class-information behaviour that components share.
 * Small classes defined here act as probes: one logs its own destruction, one accepts a single
 * source class in Assign, and a base and descendant pair splits declaring properties from
 * publishing them. Each probe is registered by macro at namespace scope, so the tests can reach it
 * through FindClass or StaticClass. Objects given an owner are mostly left for that owner to free,
 * so the order of deletes and the lifetime of stack owners matter.
 */
#include "platform/Persistent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

// Counts destructions so that ownership can be watched.
class TCounted : public TComponent {
  VYN_CLASS(TCounted, TComponent);

 public:
  explicit TCounted(TComponent* owner, std::vector<std::string>* freed = nullptr)
      : TComponent(owner), freed_(freed) {}
  // Runs before the TComponent destructor, so Name() is still readable and an owner logs itself
  // ahead of the components it owns.
  ~TCounted() override {
    if (freed_ != nullptr) freed_->push_back(Name());
  }

 private:
  // Not owned. It must outlive the object, and null turns logging off.
  std::vector<std::string>* freed_;
};
VYN_IMPLEMENT_CLASS(TCounted);

class TPlain : public TPersistent {
  VYN_CLASS(TPlain, TPersistent);
};
VYN_IMPLEMENT_CLASS(TPlain);

// Takes assignments from TPlain only, the way descendants override Assign.
class TPicky : public TPersistent {
  VYN_CLASS(TPicky, TPersistent);

 public:
  void Assign(const TPersistent* source) override {
    // A null source also makes the cast yield null, so it falls through to the base, which raises
    // the error.
    if (dynamic_cast<const TPlain*>(source) != nullptr) {
      ++assigned;
      return;
    }
    TPersistent::Assign(source);
  }
  int assigned = 0;
};
VYN_IMPLEMENT_CLASS(TPicky);

TEST(PersistentTest, OwnerFreesWhatItOwnsLastFirst) {
  std::vector<std::string> freed;
  auto* owner = new TCounted(nullptr, &freed);
  owner->SetName("Owner");
  auto* a = new TCounted(owner, &freed);
  a->SetName("A");
  auto* b = new TCounted(owner, &freed);
  b->SetName("B");
  (new TCounted(a, &freed))->SetName("A1");
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(1), b);
  EXPECT_EQ(owner->Components(2), nullptr);
  // Owner logs first, then its components go from the last inserted: B, then A. A in turn logs
  // itself before freeing A1, which gives Owner, B, A, A1.
  delete owner;
  EXPECT_EQ(freed, (std::vector<std::string>{"Owner", "B", "A", "A1"}));
}

TEST(PersistentTest, ComponentFreedEarlyLeavesItsOwnersList) {
  TComponent owner;
  auto* a = new TComponent(&owner);
  a->SetName("A");
  auto* b = new TComponent(&owner);
  b->SetName("B");
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
  EXPECT_EQ(owner.FindComponent("A"), nullptr);
  EXPECT_EQ(owner.FindComponent("b"), b);  // names compare without case

  TComponent other;
  // Inserting into a second owner takes b out of the first, so its count drops from 1 to 0 and b
  // has one owner at a time.
  other.InsertComponent(b);
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(b->Owner(), &other);
  // Once removed, b has no owner left to free it, so the test must delete it.
  other.RemoveComponent(b);
  EXPECT_EQ(b->Owner(), nullptr);
  delete b;
}

TEST(PersistentTest, NamesMustBeIdentifiersAndFreeInTheOwner) {
  TComponent owner;
  auto* a = new TComponent(&owner);
  a->SetName("Edit1");
  auto* b = new TComponent(&owner);
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"EDIT1", "A component named EDIT1 already exists"},
      {"1st", "'1st' is not a valid component name"},
      {"two words", "'two words' is not a valid component name"},
      // Former bugs: the text form could not write these back.
      {"Object", "'Object' is not a valid component name"},
      {"end", "'end' is not a valid component name"},
  };
  // Every case is tried on the same still unnamed b. "EDIT1" clashes with a's "Edit1" because the
  // comparison ignores case.
  for (const Case& c : cases) {
    try {
      b->SetName(c.name);
      ADD_FAILURE() << c.name;
    } catch (const EComponentError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A refused name must leave the previous one, here empty, in place.
    EXPECT_EQ(b->Name(), "");
  }
  a->SetName("edit1");  // renaming itself in another case is fine
  b->SetName("_Edit2");
  EXPECT_EQ(b->Name(), "_Edit2");
}

TEST(PersistentTest, AssignErrorsNameBothClasses) {
  TPlain plain;
  TPicky picky;
  TComponent component;
  struct Case {
    TPersistent* target;
    const TPersistent* source;
    const char* message;
  } cases[] = {
      {&plain, nullptr, "Cannot assign a nil to a TPlain"},
      {&plain, &picky, "Cannot assign a TPicky to a TPlain"},
      {&picky, &component, "Cannot assign a TComponent to a TPicky"},
      {&picky, nullptr, "Cannot assign a nil to a TPicky"},
  };
  for (const Case& c : cases) {
    try {
      c.target->Assign(c.source);
      ADD_FAILURE() << c.message;
    } catch (const EAssignError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  picky.Assign(&plain);
  EXPECT_EQ(picky.assigned, 1);
}

TEST(PersistentTest, ClassesAreRegisteredByName) {
  EXPECT_EQ(FindClass("TComponent"), &TComponent::StaticClass());
  EXPECT_EQ(FindClass("tcounted"), &TCounted::StaticClass());
  EXPECT_EQ(FindClass("TNoSuchClass"), nullptr);
  EXPECT_EQ(TCounted::StaticClass().Parent(), &TComponent::StaticClass());
  EXPECT_TRUE(TCounted::StaticClass().InheritsFrom(TPersistent::StaticClass()));
  EXPECT_FALSE(TPlain::StaticClass().InheritsFrom(TComponent::StaticClass()));

  EXPECT_TRUE(TCounted::StaticClass().CanCreate());
  EXPECT_FALSE(TPlain::StaticClass().CanCreate());
  TComponent owner;
  // The new object belongs to the stack owner and is freed with it, so there is no delete here.
  TComponent* made = TCounted::StaticClass().CreateComponent(&owner);
  EXPECT_EQ(made->ClassName(), "TCounted");
  EXPECT_EQ(made->Owner(), &owner);
  // TPlain does not descend from TComponent, so creation returns null, in line with CanCreate
  // being false.
  EXPECT_EQ(TPlain::StaticClass().CreateComponent(&owner), nullptr);
}

// A base that declares properties for descendants to publish, and a
// descendant that publishes one of them and overrides an inherited one.
class TDeclaring : public TComponent {
  VYN_CLASS(TDeclaring, TComponent);

 public:
  using TComponent::TComponent;
  static void Publish(TPublisher<TDeclaring>& p) {
    p.Integer("Visible", &TDeclaring::visible_, &TDeclaring::visible_, 1);
    // Properties after this call are declared but left out of Properties() until a descendant
    // publishes them by name. That is why TDeclaring lists Visible but neither Hidden nor Secret.
    p.DeclaredSection();
    p.Integer("Hidden", &TDeclaring::hidden_, &TDeclaring::hidden_, 5);
    p.Boolean("Secret", &TDeclaring::secret_, &TDeclaring::secret_, false);
  }
  int32_t visible_ = 1;
  // Must equal the default of 5 given in Publish, or a fresh object would fail the IsDefault
  // check.
  int32_t hidden_ = 5;
  bool secret_ = false;
};
VYN_IMPLEMENT_CLASS(TDeclaring);

class TPublishing : public TDeclaring {
  VYN_CLASS(TPublishing, TDeclaring);

 public:
  using TDeclaring::TDeclaring;
  static void Publish(TPublisher<TPublishing>& p) {
    // Needs only the name, since accessors and default come from the base declaration. Secret is
    // not named, so it stays unlisted.
    p.Publish("Hidden");
    p.Integer("Tag", &TPublishing::Tag, &TPublishing::SetTag, 9);
  }
};
VYN_IMPLEMENT_CLASS(TPublishing);

std::vector<std::string> Names(const TClassInfo& info) {
  std::vector<std::string> names;
  for (const TPropInfo& prop : info.Properties()) names.push_back(prop.Name());
  return names;
}

TEST(PersistentTest, PropertiesComeInheritedFirstInPublicationOrder) {
  EXPECT_EQ(Names(TComponent::StaticClass()), (std::vector<std::string>{"Name", "Tag"}));
  EXPECT_EQ(Names(TDeclaring::StaticClass()), (std::vector<std::string>{"Name", "Tag", "Visible"}));
  EXPECT_EQ(Names(TPublishing::StaticClass()), (std::vector<std::string>{"Name", "Tag", "Visible", "Hidden"}));
  EXPECT_FALSE(TComponent::StaticClass().FindProperty("name")->Stored());
  // The override keeps the inherited place and takes the new default.
  EXPECT_EQ(TPublishing::StaticClass().FindProperty("Tag")->Default(), 9);
  EXPECT_EQ(TComponent::StaticClass().FindProperty("Tag")->Default(), 0);

  TPublishing object;
  const TPropInfo* hidden = TPublishing::StaticClass().FindProperty("HIDDEN");
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(hidden->IsDefault(object));
  // Writes through to the member, so hidden_ becomes 12, which differs from the default 5.
  hidden->SetOrdinal(object, 12);
  EXPECT_EQ(object.hidden_, 12);
  EXPECT_FALSE(hidden->IsDefault(object));
  // Hidden is an integer property, and reading it as a string throws instead of converting.
  EXPECT_THROW(hidden->GetString(object), std::logic_error);
}

}  // namespace
}  // namespace vyn
