// Persistent objects, components, property information and the class registry.
#include "platform/Persistent.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

// Only a to z change. Every other byte, including those of multi-byte characters, passes through,
// so the result never depends on the locale.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds exactly as SameName does, so two names share a registry key when SameName calls them
// equal.
std::string UpperKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = AsciiUpper(c);
  return key;
}

// The mutex guards the map. The map doesn't own the class information it points to, so a
// registered TClassInfo has to outlive every lookup; the function-local statics behind
// StaticClass() do.
struct ClassRegistry {
  std::mutex mutex;
  std::map<std::string, const TClassInfo*> classes;  // keyed by upper-cased name
};

// A function-local static is built on first use. Registrations run while namespace-scope statics
// of several source files are being initialised, in no fixed order between files, and a plain
// global might not exist yet.
ClassRegistry& Registry() {
  static ClassRegistry registry;
  return registry;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool IsValidIdent(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    // A digit counts only after the first position: "Edit1" passes, "1Edit" fails at i = 0.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// With members {"fooA", "fooB"}, "FOOB" gives 1 and "fooC" gives -1.
int TEnumInfo::IndexOf(std::string_view member) const {
  for (size_t i = 0; i < members.size(); ++i) {
    if (SameName(members[i], member)) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------- TPropInfo

void TPropInfo::WrongKind(const char* access) const {
  throw std::logic_error(std::string(access) + " does not fit property " + name_);
}

// An empty accessor is what marks a property as the wrong kind, since TPublisher fills in only
// those its kind uses. The object's class is not checked here; passing one that fits is the
// caller's duty.
int64_t TPropInfo::GetOrdinal(const TPersistent& object) const {
  if (!getOrdinal_) WrongKind("GetOrdinal");
  return getOrdinal_(object);
}

void TPropInfo::SetOrdinal(TPersistent& object, int64_t value) const {
  if (!setOrdinal_) WrongKind("SetOrdinal");
  setOrdinal_(object, value);
}

std::string TPropInfo::GetString(const TPersistent& object) const {
  if (!getString_) WrongKind("GetString");
  return getString_(object);
}

void TPropInfo::SetString(TPersistent& object, const std::string& value) const {
  if (!setString_) WrongKind("SetString");
  setString_(object, value);
}

TPersistent* TPropInfo::GetObject(const TPersistent& object) const {
  if (!getObject_) WrongKind("GetObject");
  return getObject_(object);
}

void TPropInfo::SetObject(TPersistent& object, const TPersistent* value) const {
  // Tests the getter because every pkClass property has one, while the setter is optional.
  if (!getObject_) WrongKind("SetObject");
  if (setObject_) {
    // With neither a setter nor an owned object, the call does nothing.
    setObject_(object, value);
  } else if (TPersistent* owned = getObject_(object)) {
    owned->Assign(value);
  }
}

bool TPropInfo::EventAssigned(const TPersistent& object) const {
  if (!getEvent_) WrongKind("EventAssigned");
  return getEvent_(object).first;
}

std::string TPropInfo::EventName(const TPersistent& object) const {
  if (!getEvent_) WrongKind("EventName");
  auto [assigned, name] = getEvent_(object);
  // An assigned handler without a name also gives an empty string; EventAssigned tells the two
  // cases apart.
  return assigned ? name : std::string();
}

bool TPropInfo::SetEvent(TPersistent& object, const std::any& handler, const std::string& name) const {
  if (!setEvent_) WrongKind("SetEvent");
  // The address is never null here, because a null handler pointer is how ClearEvent asks the same
  // accessor to clear the event.
  return setEvent_(object, &handler, name);
}

void TPropInfo::ClearEvent(TPersistent& object) const {
  if (!setEvent_) WrongKind("ClearEvent");
  setEvent_(object, nullptr, std::string());
}

bool TPropInfo::IsDefault(const TPersistent& object) const {
  if (!stored_) return true;
  switch (kind_) {
    case pkInteger:
    case pkInt64:
    case pkWord:
    case pkBoolean:
    case pkEnumeration:
    case pkSet:
      // Without a default this is false, so the value is always written. Tag has default 0: a Tag
      // of 0 is skipped, a Tag of 5 is stored.
      return default_ && GetOrdinal(object) == *default_;
    case pkString:
      return GetString(object).empty();
    case pkClass:
      return false;  // the nested properties decide
    case pkEvent:
      return EventName(object).empty();
  }
  return false;
}

// ---------------------------------------------------------------- TClassInfo

TClassInfo::TClassInfo(std::string name, const TClassInfo* parent)
    : name_(std::move(name)), parent_(parent) {}

bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const {
  // Compares addresses, which works because each class has a single TClassInfo. The walk starts at
  // the class itself, so a class inherits from itself.
  for (const TClassInfo* info = this; info != nullptr; info = info->parent_) {
    if (info == &ancestor) return true;
  }
  return false;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  // No walk up the parents is needed: Make copies the parent's list before the class adds its own
  // properties.
  for (const TPropInfo& info : published_) {
    if (SameName(info.Name(), name)) return &info;
  }
  return nullptr;
}

TComponent* TClassInfo::CreateComponent(TComponent* owner) const {
  return factory_ != nullptr ? factory_(owner) : nullptr;
}

TPropInfo& TClassInfo::Add(TPropInfo info, bool published) {
  std::vector<TPropInfo>& list = published ? published_ : declared_;
  for (TPropInfo& existing : list) {
    if (SameName(existing.Name(), info.Name())) {
      // Replacing in place keeps the publication order. The list is this class's own copy, so the
      // ancestor's entry stays as it was.
      existing = std::move(info);
      return existing;
    }
  }
  list.push_back(std::move(info));
  return list.back();
}

bool RegisterClass(const TClassInfo& info) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // emplace keeps an existing entry, so the first class to take a name holds it. Registering the
  // same class again still returns true.
  auto [it, inserted] = registry.classes.emplace(UpperKey(info.Name()), &info);
  return inserted || it->second == &info;
}

const TClassInfo* FindClass(std::string_view name) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.classes.find(UpperKey(name));
  return it == registry.classes.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- TPersistent

const TClassInfo& TPersistent::StaticClass() {
  static const TClassInfo info("TPersistent", nullptr);
  return info;
}
[[maybe_unused]] static const TClassRegistration vynClassRegistrationTPersistent(
    TPersistent::StaticClass());

void TPersistent::Assign(const TPersistent* source) {
  // AssignError doesn't return, so source is not null below.
  if (source == nullptr) AssignError(nullptr);
  source->AssignTo(this);
}

// Reached when neither class knows how to copy. The error is raised on dest so that the message
// names both classes, source first.
void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  const std::string sourceName = source != nullptr ? source->ClassName() : "nil";
  throw EAssignError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// ---------------------------------------------------------------- TComponent

VYN_IMPLEMENT_CLASS(TComponent);

void TComponent::Publish(TPublisher<TComponent>& p) {
  p.String("Name", &TComponent::Name, &TComponent::SetName).NotStored();
  p.Integer("Tag", &TComponent::Tag, &TComponent::SetTag, 0);
}

TComponent::TComponent(TComponent* owner) {
  // The name is still empty at this point, so the insertion can't fail on a name clash.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Last inserted first, each taken off the list before it is freed so that
  // its own destructor finds nothing to remove.
  while (!components_.empty()) {
    TComponent* owned = components_.back();
    components_.pop_back();
    owned->owner_ = nullptr;
    delete owned;
  }
  // Runs after the owned components are gone. When the owner itself is deleting this component, it
  // has already cleared owner_, and this step is skipped.
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  // The text form of form files keeps "object" and "end" for its own
  // structure, so no component may carry them as its name.
  if (!name.empty() && (!IsValidIdent(name) || SameName(name, "object") || SameName(name, "end"))) {
    throw EComponentError("'" + name + "' is not a valid component name");
  }
  // Checked before the assignment, so a clash leaves the old name. Passing this as the exception
  // lets a component change only the case of its name, as from "ok" to "OK".
  if (owner_ != nullptr) owner_->CheckNameFree(name, this);
  name_ = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) return nullptr;
  return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Any number of components may be unnamed, so an empty name must not match the first of them.
  if (name.empty()) return nullptr;
  for (TComponent* component : components_) {
    if (SameName(component->name_, name)) return component;
  }
  return nullptr;
}

void TComponent::CheckNameFree(const std::string& name, const TComponent* except) const {
  if (name.empty()) return;
  const TComponent* holder = FindComponent(name);
  if (holder != nullptr && holder != except) {
    throw EComponentError("A component named " + name + " already exists");
  }
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // Comes before any change, so that a name clash leaves the component with its old owner.
  CheckNameFree(component->name_, component);
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* component) {
  // Past this test the component is surely in the list, which erase needs, as it must not be given
  // the end iterator.
  if (component == nullptr || component->owner_ != this) return;
  components_.erase(std::find(components_.begin(), components_.end(), component));
  component->owner_ = nullptr;
}

}  // namespace vyn
