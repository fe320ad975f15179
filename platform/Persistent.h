// Persistent objects and components with published properties: the base
// classes that form files store, the per-class lists of published
// properties (name, kind, accessors, default, stored flag, in publication
// order), and the registry of classes by name that form reading creates
// owned components from.
//
// A class takes part by opening its body with VYN_CLASS(TFoo, TBase), by
// defining VYN_IMPLEMENT_CLASS(TFoo) in its source file, and, when it
// publishes properties, by a static Publish(TPublisher<TFoo>&) member that
// lists them; the inherited properties come first.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Object.h"
#include "platform/Sets.h"

namespace vyn {

class TClassInfo;
class TComponent;
class TPersistent;
template <class C>
class TPublisher;

// Opens the body of every class derived from TPersistent; leaves the access
// private, as a class body starts.
#define VYN_CLASS(ClassT, BaseT)                                                    \
 public:                                                                            \
  using Inherited = BaseT;                                                          \
  static const ::vyn::TClassInfo& StaticClass();                                    \
  const ::vyn::TClassInfo& ClassType() const override { return StaticClass(); }     \
                                                                                    \
 private:                                                                           \
  friend class ::vyn::TClassInfo

// Defines the class information of ClassT and registers the class by name.
// Use it in the namespace of the class, in one source file.
#define VYN_IMPLEMENT_CLASS(ClassT)                                                 \
  const ::vyn::TClassInfo& ClassT::StaticClass() {                                  \
    static const ::vyn::TClassInfo info =                                           \
        ::vyn::TClassInfo::Make<ClassT, ClassT::Inherited>(#ClassT);                \
    return info;                                                                    \
  }                                                                                 \
  [[maybe_unused]] static const ::vyn::TClassRegistration vynClassRegistration##ClassT( \
      ClassT::StaticClass())

// ORDER PROPERTYKIND
enum TPropertyKind : uint8_t {
  pkInteger,      // 32-bit signed
  pkWord,         // 16-bit unsigned
  pkBoolean,
  pkString,       // 8-bit bytes
  pkEnumeration,  // stored by member name
  pkSet,          // 8-, 16- or 32-bit mask, stored by member names
  pkClass,        // an owned persistent object, stored as dotted nested properties
  pkEvent,        // a TEvent, stored by its handler's name
  pkInt64,        // 64-bit signed
};

// The member names of an enumeration in ordinal order. Declare one as
//   inline constexpr std::string_view kFooNames[] = {"fooA", "fooB"};
//   inline constexpr TEnumInfo kFooInfo{"TFoo", kFooNames};
// so that it is ready before any class registers.
struct TEnumInfo {
  std::string_view name;
  std::span<const std::string_view> members;

  int Count() const { return static_cast<int>(members.size()); }
  // Returns the ordinal of member (compared without regard to ASCII case), or -1.
  int IndexOf(std::string_view member) const;
};

// ASCII case-insensitive equality, as names in form files are compared.
bool SameName(std::string_view a, std::string_view b);

// True for a name made of letters, digits and '_' that does not start with a digit.
bool IsValidIdent(std::string_view name);

// One published property. The accessors take an object of the class that
// published it (or of a descendant); a call that does not fit the kind
// raises std::logic_error.
class TPropInfo {
 public:
  const std::string& Name() const { return name_; }
  TPropertyKind Kind() const { return kind_; }
  // The member names of an enumeration or set; null for other kinds.
  const TEnumInfo* Members() const { return members_; }
  // The width of a set in bytes.
  int SetBytes() const { return setBytes_; }
  // The default of an ordinal property; without one the value is always stored.
  const std::optional<int64_t>& Default() const { return default_; }
  // False for properties that form files never store.
  bool Stored() const { return stored_; }

  // Integer, Word, Boolean (0 or 1), Enumeration (the ordinal), Set (the mask).
  int64_t GetOrdinal(const TPersistent& object) const;
  void SetOrdinal(TPersistent& object, int64_t value) const;
  std::string GetString(const TPersistent& object) const;
  void SetString(TPersistent& object, const std::string& value) const;
  // The owned object; null when the owner has none.
  TPersistent* GetObject(const TPersistent& object) const;
  // Through the published writer; without one, assigns value to the owned object.
  void SetObject(TPersistent& object, const TPersistent* value) const;
  bool EventAssigned(const TPersistent& object) const;
  // The handler's name; empty when unassigned or unnamed.
  std::string EventName(const TPersistent& object) const;
  // Assigns the handler held by handler (an std::any holding an event of
  // this property's TEvent type) under name; returns false, changing
  // nothing, when the handler's type differs.
  bool SetEvent(TPersistent& object, const std::any& handler, const std::string& name) const;
  void ClearEvent(TPersistent& object) const;

  // True when the property is not written: never stored, equal to its
  // default, an empty string, or an event without a named handler.
  bool IsDefault(const TPersistent& object) const;

  // Marks the property as never stored; returns it for chaining.
  TPropInfo& NotStored() {
    stored_ = false;
    return *this;
  }

 private:
  template <class C>
  friend class TPublisher;
  [[noreturn]] void WrongKind(const char* access) const;

  std::string name_;
  TPropertyKind kind_ = pkInteger;
  const TEnumInfo* members_ = nullptr;
  int setBytes_ = 0;
  std::optional<int64_t> default_;
  bool stored_ = true;
  std::function<int64_t(const TPersistent&)> getOrdinal_;
  std::function<void(TPersistent&, int64_t)> setOrdinal_;
  std::function<std::string(const TPersistent&)> getString_;
  std::function<void(TPersistent&, const std::string&)> setString_;
  std::function<TPersistent*(const TPersistent&)> getObject_;
  std::function<void(TPersistent&, const TPersistent*)> setObject_;
  std::function<std::pair<bool, std::string>(const TPersistent&)> getEvent_;
  // A null handler clears the event.
  std::function<bool(TPersistent&, const std::any*, const std::string&)> setEvent_;
};

// The class information of one class: its name, its ancestor, its published
// properties and, for components, a factory.
class TClassInfo {
 public:
  using Factory = TComponent* (*)(TComponent* owner);

  const std::string& Name() const { return name_; }
  const TClassInfo* Parent() const { return parent_; }
  bool InheritsFrom(const TClassInfo& ancestor) const;
  // The published properties, inherited ones first, in publication order.
  const std::vector<TPropInfo>& Properties() const { return published_; }
  // Looks a published property up by name (ASCII case ignored); null when absent.
  const TPropInfo* FindProperty(std::string_view name) const;
  // Properties declared for descendants to publish (TPublisher::Publish).
  const std::vector<TPropInfo>& DeclaredProperties() const { return declared_; }
  // True for component classes that form reading can create.
  bool CanCreate() const { return factory_ != nullptr; }
  // Creates a component of this class owned by owner; null when the class cannot be created.
  TComponent* CreateComponent(TComponent* owner) const;

  // Builds the information of C, derived from Base (used by VYN_IMPLEMENT_CLASS).
  template <class C, class Base>
  static TClassInfo Make(std::string name);

 private:
  friend class TPersistent;
  template <class C>
  friend class TPublisher;
  TClassInfo(std::string name, const TClassInfo* parent);
  // Appends info, or replaces the property of the same name in its place.
  TPropInfo& Add(TPropInfo info, bool published);

  std::string name_;
  const TClassInfo* parent_ = nullptr;
  std::vector<TPropInfo> published_;
  std::vector<TPropInfo> declared_;
  Factory factory_ = nullptr;
};

// The registry of classes by name (ASCII case ignored); thread-safe.
// Returns false when another class already holds the name.
bool RegisterClass(const TClassInfo& info);
// Returns the class registered under name, or null.
const TClassInfo* FindClass(std::string_view name);

// Registers a class at start-up (VYN_IMPLEMENT_CLASS defines one).
struct TClassRegistration {
  explicit TClassRegistration(const TClassInfo& info) { RegisterClass(info); }
};

// The root of the objects that form files store.
class TPersistent : public TObject {
 public:
  TPersistent() = default;
  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassType() const { return StaticClass(); }
  std::string ClassName() const override { return ClassType().Name(); }
  // True when this object's class is ancestor or derives from it.
  bool InheritsFrom(const TClassInfo& ancestor) const { return ClassType().InheritsFrom(ancestor); }

  // Copies the state of source into this object. The default hands over to
  // source->AssignTo(this); a null source raises EAssignError.
  virtual void Assign(const TPersistent* source);

  // Form reading. The reader calls BeginLoading() on a component and on each
  // object nested in it before it sets any stored property, and Loaded() on
  // each once the whole form was read (nested objects before the component
  // that holds them, components in reading order). When reading fails it
  // calls LoadingAborted() instead of Loaded(). Loading() is true from just
  // before BeginLoading() to just before Loaded() or LoadingAborted(); so an
  // object whose stored fields only make sense together (a date) can collect
  // them while loading and apply them in Loaded().
  bool Loading() const { return loading_; }
  virtual void BeginLoading() {}
  virtual void Loaded() {}
  virtual void LoadingAborted() {}

 protected:
  // Copies this object's state into dest. The default raises EAssignError.
  virtual void AssignTo(TPersistent* dest) const;
  // Raises EAssignError "Cannot assign a <source class> to a <this class>"
  // ("a nil" for a null source).
  [[noreturn]] void AssignError(const TPersistent* source) const;

 private:
  friend class TFormLoader;
  bool loading_ = false;
};

// A persistent object that owns other components and has a name: the owner
// frees what it owns when it is destroyed, and a component destroyed before
// its owner leaves the owner's list. Published: Name (never stored: form
// files keep it in the component's header) and Tag (default 0).
class TComponent : public TPersistent {
  VYN_CLASS(TComponent, TPersistent);

 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Raises EComponentError for a name that is not an identifier (the empty
  // name is allowed) or that another component of the same owner holds.
  virtual void SetName(const std::string& name);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at a 0-based index, in the order they were inserted;
  // null for an index outside the list.
  TComponent* Components(int index) const;
  // The owned component with this name (ASCII case ignored), or null.
  TComponent* FindComponent(std::string_view name) const;
  // Makes this component the owner of component (taking it from its old
  // owner); raises EComponentError when its name is taken here.
  void InsertComponent(TComponent* component);
  // Gives up ownership of component; the caller then frees it.
  void RemoveComponent(TComponent* component);

  // A sub-component is an internal part that its owner creates itself; form
  // files do not write it as an owned component.
  bool IsSubComponent() const { return subComponent_; }
  void SetSubComponent(bool value) { subComponent_ = value; }

  static void Publish(TPublisher<TComponent>& p);

 private:
  void CheckNameFree(const std::string& name, const TComponent* except) const;

  TComponent* owner_ = nullptr;
  std::string name_;
  int32_t tag_ = 0;
  bool subComponent_ = false;
  std::vector<TComponent*> components_;
};

// ---------------------------------------------------------------- publishing

namespace detail {

template <class T>
struct IsSet : std::false_type {};
template <class E, class Bits>
struct IsSet<TSet<E, Bits>> : std::true_type {};

template <class T>
struct IsEvent : std::false_type {};
template <class... Args>
struct IsEvent<TEvent<Args...>> : std::true_type {};

template <class V>
int64_t ToOrdinal(const V& value) {
  if constexpr (IsSet<V>::value) {
    return static_cast<int64_t>(value.ToBits());
  } else if constexpr (std::is_same_v<V, bool>) {
    return value ? 1 : 0;
  } else {
    return static_cast<int64_t>(value);
  }
}

template <class V>
V FromOrdinal(int64_t ordinal) {
  if constexpr (IsSet<V>::value) {
    return V::FromBits(static_cast<typename V::BitsType>(ordinal));
  } else if constexpr (std::is_same_v<V, bool>) {
    return ordinal != 0;
  } else {
    return static_cast<V>(ordinal);
  }
}

// The object a getter gives: a pointer, a smart pointer, or the object itself.
template <class T>
TPersistent* ObjectPointer(const T& held) {
  if constexpr (std::is_pointer_v<T>) {
    return held;
  } else if constexpr (std::is_base_of_v<TPersistent, T>) {
    return const_cast<T*>(&held);
  } else {
    return held.get();
  }
}

}  // namespace detail

// Lists the properties of C inside C::Publish. A getter is a data member
// pointer or a const member function (or any callable on const C&); a
// setter is a data member pointer (assigned directly) or a member function
// (or any callable on C& and the value). Each call returns the new
// property, valid until the next call; a name already published replaces
// the inherited property in its place.
template <class C>
class TPublisher {
 public:
  explicit TPublisher(TClassInfo& info) : info_(info) {}

  template <class G>
  using ValueOf = std::remove_cvref_t<std::invoke_result_t<G, const C&>>;

  // Properties added after DeclaredSection() are known to descendants, which
  // publish them with Publish(name), but this class does not publish them.
  void DeclaredSection() { published_ = false; }
  void PublishedSection() { published_ = true; }

  template <class G, class S>
  TPropInfo& Integer(std::string name, G get, S set,
                     std::optional<std::type_identity_t<ValueOf<G>>> def = std::nullopt) {
    using V = ValueOf<G>;
    static_assert(std::is_integral_v<V> && std::is_signed_v<V> && sizeof(V) <= 4,
                  "an Integer property holds a signed integer of up to 32 bits");
    return Ordinal<G, S>(std::move(name), pkInteger, get, set, def);
  }

  template <class G, class S>
  TPropInfo& Int64(std::string name, G get, S set,
                   std::optional<std::type_identity_t<ValueOf<G>>> def = std::nullopt) {
    static_assert(std::is_same_v<ValueOf<G>, int64_t>, "an Int64 property holds an int64_t");
    return Ordinal<G, S>(std::move(name), pkInt64, get, set, def);
  }

  template <class G, class S>
  TPropInfo& Word(std::string name, G get, S set,
                  std::optional<std::type_identity_t<ValueOf<G>>> def = std::nullopt) {
    using V = ValueOf<G>;
    static_assert(std::is_same_v<V, uint16_t>, "a Word property holds a uint16_t");
    return Ordinal<G, S>(std::move(name), pkWord, get, set, def);
  }

  template <class G, class S>
  TPropInfo& Boolean(std::string name, G get, S set, std::optional<bool> def = std::nullopt) {
    static_assert(std::is_same_v<ValueOf<G>, bool>, "a Boolean property holds a bool");
    return Ordinal<G, S>(std::move(name), pkBoolean, get, set, def);
  }

  template <class G, class S>
  TPropInfo& Enumeration(std::string name, const TEnumInfo& members, G get, S set,
                         std::optional<std::type_identity_t<ValueOf<G>>> def = std::nullopt) {
    static_assert(std::is_enum_v<ValueOf<G>>, "an Enumeration property holds an enum");
    TPropInfo& info = Ordinal<G, S>(std::move(name), pkEnumeration, get, set, def);
    info.members_ = &members;
    return info;
  }

  // A set held as a TSet or as an unsigned mask of 8, 16 or 32 bits.
  template <class G, class S>
  TPropInfo& Set(std::string name, const TEnumInfo& members, G get, S set,
                 std::optional<std::type_identity_t<ValueOf<G>>> def = std::nullopt) {
    using V = ValueOf<G>;
    static_assert(detail::IsSet<V>::value || (std::is_unsigned_v<V> && !std::is_same_v<V, bool>),
                  "a Set property holds a TSet or an unsigned mask");
    static_assert(sizeof(V) == 1 || sizeof(V) == 2 || sizeof(V) == 4, "sets are 8, 16 or 32 bits wide");
    TPropInfo& info = Ordinal<G, S>(std::move(name), pkSet, get, set, def);
    info.members_ = &members;
    info.setBytes_ = static_cast<int>(sizeof(V));
    if (static_cast<size_t>(members.Count()) > sizeof(V) * 8) {
      throw std::logic_error("set " + info.name_ + " has more members than bits");
    }
    return info;
  }

  // An 8-bit string; the empty string is not stored.
  template <class G, class S>
  TPropInfo& String(std::string name, G get, S set) {
    static_assert(std::is_same_v<ValueOf<G>, std::string>, "a String property holds a std::string");
    TPropInfo info = Begin(std::move(name), pkString);
    info.getString_ = [get](const TPersistent& object) -> std::string {
      return std::invoke(get, Cast(object));
    };
    info.setString_ = [set](TPersistent& object, const std::string& value) {
      Store(Cast(object), set, value);
    };
    return Add(std::move(info));
  }

  // An owned persistent object (held, or a pointer or smart pointer to it),
  // stored as its own properties under dotted names. Reading sets those
  // straight on the object the getter gives; the setter, when given, serves
  // TPropInfo::SetObject, takes a const TPersistent* and, by convention,
  // assigns it to the owned object.
  template <class G, class S = std::nullptr_t>
  TPropInfo& Object(std::string name, G get, S set = nullptr) {
    TPropInfo info = Begin(std::move(name), pkClass);
    info.getObject_ = [get](const TPersistent& object) -> TPersistent* {
      return detail::ObjectPointer(std::invoke(get, Cast(object)));
    };
    if constexpr (!std::is_null_pointer_v<S>) {
      info.setObject_ = [set](TPersistent& object, const TPersistent* value) {
        std::invoke(set, Cast(object), value);
      };
    }
    return Add(std::move(info));
  }

  // An event of some TEvent type; stored by handler name when it has one.
  template <class G, class S>
  TPropInfo& Event(std::string name, G get, S set) {
    using V = ValueOf<G>;
    static_assert(detail::IsEvent<V>::value, "an Event property holds a TEvent");
    TPropInfo info = Begin(std::move(name), pkEvent);
    info.getEvent_ = [get](const TPersistent& object) -> std::pair<bool, std::string> {
      const V& event = std::invoke(get, Cast(object));
      return {static_cast<bool>(event), event.Name()};
    };
    info.setEvent_ = [set](TPersistent& object, const std::any* handler, const std::string& handlerName) {
      if (handler == nullptr) {
        Store(Cast(object), set, V());
        return true;
      }
      const V* event = std::any_cast<V>(handler);
      if (event == nullptr) return false;
      Store(Cast(object), set, V(event->Function(), handlerName));
      return true;
    };
    return Add(std::move(info));
  }

  // Publishes a property that an ancestor declared; raises std::logic_error
  // when no ancestor declared name.
  TPropInfo& Publish(std::string_view name) {
    for (const TPropInfo& declared : info_.declared_) {
      if (SameName(declared.Name(), name)) return Add(declared, true);
    }
    throw std::logic_error("no inherited declaration of property " + std::string(name));
  }

 private:
  static const C& Cast(const TPersistent& object) { return static_cast<const C&>(object); }
  static C& Cast(TPersistent& object) { return static_cast<C&>(object); }

  template <class S, class V>
  static void Store(C& object, const S& set, V&& value) {
    if constexpr (std::is_member_object_pointer_v<S>) {
      std::invoke(set, object) = std::forward<V>(value);
    } else {
      std::invoke(set, object, std::forward<V>(value));
    }
  }

  TPropInfo Begin(std::string name, TPropertyKind kind) {
    TPropInfo info;
    info.name_ = std::move(name);
    info.kind_ = kind;
    return info;
  }

  template <class G, class S, class D>
  TPropInfo& Ordinal(std::string name, TPropertyKind kind, G get, S set, const std::optional<D>& def) {
    using V = ValueOf<G>;
    TPropInfo info = Begin(std::move(name), kind);
    if (def) info.default_ = detail::ToOrdinal<V>(*def);
    info.getOrdinal_ = [get](const TPersistent& object) -> int64_t {
      return detail::ToOrdinal<V>(std::invoke(get, Cast(object)));
    };
    info.setOrdinal_ = [set](TPersistent& object, int64_t value) {
      Store(Cast(object), set, detail::FromOrdinal<V>(value));
    };
    return Add(std::move(info));
  }

  TPropInfo& Add(TPropInfo info, std::optional<bool> published = std::nullopt) {
    return info_.Add(std::move(info), published.value_or(published_));
  }

  TClassInfo& info_;
  bool published_ = true;
};

template <class C, class Base>
TClassInfo TClassInfo::Make(std::string name) {
  static_assert(std::is_base_of_v<Base, C> && std::is_base_of_v<TPersistent, C>);
  const TClassInfo& parent = Base::StaticClass();
  TClassInfo info(std::move(name), &parent);
  info.published_ = parent.published_;
  info.declared_ = parent.declared_;
  if constexpr (requires(TPublisher<C>& p) { C::Publish(p); }) {
    TPublisher<C> publisher(info);
    C::Publish(publisher);
  }
  if constexpr (std::is_base_of_v<TComponent, C> && !std::is_abstract_v<C> &&
                std::is_constructible_v<C, TComponent*>) {
    info.factory_ = [](TComponent* owner) -> TComponent* { return new C(owner); };
  }
  return info;
}

}  // namespace vyn
