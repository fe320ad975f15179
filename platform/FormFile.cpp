// Writing components to form files and reading them back: the property
// walk in publication order, the loader that applies stored values through
// the setters, and the value encoding both share.
#include "platform/FormFile.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_map>

#include "platform/Exceptions.h"
#include "platform/FormValue.h"
#include "platform/Streams.h"

namespace vyn {

// ---------------------------------------------------------------- values

TFormValue ReadFormValue(TReader& reader) {
  // The position is taken before the tag is looked at, so the default branch can name the start of
  // the unsupported value rather than a point inside it.
  const int64_t at = reader.Stream().Position();
  TFormValue value;
  // NextValue only looks at the tag, which leaves it in the stream for the typed Read call of the
  // chosen case. Each case fills just one of integer, text or members, so users of the result must
  // check type first.
  value.type = reader.NextValue();
  switch (value.type) {
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
      value.integer = reader.ReadInt64();
      break;
    case TValueType::vaString:
    case TValueType::vaLString:
      value.text = reader.ReadString();
      break;
    case TValueType::vaIdent:
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
    case TValueType::vaNull:
      value.text = reader.ReadIdent();
      break;
    case TValueType::vaSet:
      value.members = reader.ReadSet();
      break;
    default:
      reader.Fail(std::string("Values of kind ") + ValueTypeName(value.type) +
                      " are not supported in form files",
                  at);
  }
  return value;
}

// The stored type picks only the kind of value, not its width: WriteInteger and WriteString choose
// the encoding again from the value itself. An integer of 5 read in the int32 form is therefore
// written as int8. Whatever is not an integer, string or set goes out as an identifier.
void WriteFormValue(TWriter& writer, const TFormValue& value) {
  if (IsIntegerValue(value)) {
    writer.WriteInteger(value.integer);
  } else if (IsStringValue(value)) {
    writer.WriteString(value.text);
  } else if (value.type == TValueType::vaSet) {
    writer.WriteSet(value.members);
  } else {
    writer.WriteIdent(value.text);
  }
}

bool IsIntegerValue(const TFormValue& value) {
  return value.type == TValueType::vaInt8 || value.type == TValueType::vaInt16 ||
         value.type == TValueType::vaInt32 || value.type == TValueType::vaInt64;
}

bool IsStringValue(const TFormValue& value) {
  return value.type == TValueType::vaString || value.type == TValueType::vaLString;
}

// Covers every tag that WriteIdent can produce, since False, True, nil and Null do not come out as
// vaIdent. Code that accepts a name must use this test unless it means to refuse those four words.
bool IsIdentValue(const TFormValue& value) {
  return value.type == TValueType::vaIdent || value.type == TValueType::vaFalse ||
         value.type == TValueType::vaTrue || value.type == TValueType::vaNil ||
         value.type == TValueType::vaNull;
}

bool IsFormKeyword(std::string_view word) { return SameName(word, "object") || SameName(word, "end"); }

// ---------------------------------------------------------------- events

const std::any* TEventResolver::Find(const std::string& name) const {
  // The returned pointer refers into the map, whose nodes do not move when more handlers are
  // added. It stays good until the entry is removed or the resolver goes away.
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

// Handler names that the filer's identifier encoding would turn into other values.
bool IsReservedIdent(std::string_view name) {
  // A handler called nil would be stored under the nil tag, and Apply would then clear the event
  // instead of connecting it. The other three words would come back with tags that Apply refuses
  // for an event.
  return name == "True" || name == "False" || name == "nil" || name == "Null";
}

std::string ComponentLabel(const TComponent& component) {
  return component.Name().empty() ? component.ClassName() : component.Name();
}

// ---------------------------------------------------------------- writing

class TFormWriter {
 public:
  explicit TFormWriter(TWriter& writer) : writer_(writer) {}

  // One component is its class name, its name, its properties closed by an empty name, then its
  // owned components closed by an empty class name. A TX called A with nothing stored takes seven
  // bytes: 2 T X, 1 A, 0, 0. ReadBody relies on both terminators, even when the lists are empty.
  void WriteComponent(const TComponent& component, int depth) {
    if (depth > kMaxFormDepth) {
      throw EFilerError("Components nested too deeply to store (limit is " +
                        std::to_string(kMaxFormDepth) + ") at " + ComponentLabel(component));
    }
    writer_.WriteStr(component.ClassName());
    writer_.WriteStr(component.Name());
    WriteProperties(component, std::string(), 0);
    writer_.WriteStr(std::string());
    for (int i = 0; i < component.ComponentCount(); ++i) {
      const TComponent* owned = component.Components(i);
      // Children are matched by name when read back, so unnamed ones are left out, and so is
      // everything they own, because the recursion never enters them.
      if (!owned->IsSubComponent() && !owned->Name().empty()) WriteComponent(*owned, depth + 1);
    }
    writer_.WriteStr(std::string());
  }

 private:
  void WriteProperties(const TPersistent& object, const std::string& prefix, int nesting) {
    for (const TPropInfo& prop : object.ClassType().Properties()) {
      // A skipped property leaves no trace in the form, and the loader does not reset what it does
      // not find. Reading into an object that has already been changed therefore keeps its current
      // value for such a property.
      if (prop.IsDefault(object)) continue;
      const std::string name = prefix + prop.Name();
      switch (prop.Kind()) {
        case pkInteger:
        case pkInt64:
        case pkWord:
          writer_.WriteStr(name);
          writer_.WriteInteger(prop.GetOrdinal(object));
          break;
        case pkBoolean:
          writer_.WriteStr(name);
          writer_.WriteBoolean(prop.GetOrdinal(object) != 0);
          break;
        case pkEnumeration: {
          const int64_t ordinal = prop.GetOrdinal(object);
          // Enumerations are stored by member name, so the ordinal must be a valid index into the
          // member list. With three members, 0 to 2 pass and 3 or -1 raises.
          if (ordinal < 0 || ordinal >= prop.Members()->Count()) {
            throw EFilerError("Value " + std::to_string(ordinal) + " of " + name + " is not a member of " +
                              std::string(prop.Members()->name));
          }
          writer_.WriteStr(name);
          writer_.WriteIdent(std::string(prop.Members()->members[static_cast<size_t>(ordinal)]));
          break;
        }
        case pkSet: {
          const auto bits = static_cast<uint64_t>(prop.GetOrdinal(object));
          std::vector<std::string> members;
          // Bit n stands for member n, and Apply rebuilds the same bits from the names. The value
          // 5 has bits 0 and 2 set, so it stores members 0 and 2. A set bit beyond the member list
          // has no name to store and raises.
          for (int bit = 0; bit < 64; ++bit) {
            if ((bits >> bit & 1) == 0) continue;
            if (bit >= prop.Members()->Count()) {
              throw EFilerError("Bit " + std::to_string(bit) + " of " + name + " names no member of " +
                                std::string(prop.Members()->name));
            }
            members.emplace_back(prop.Members()->members[static_cast<size_t>(bit)]);
          }
          writer_.WriteStr(name);
          writer_.WriteSet(members);
          break;
        }
        case pkString:
          writer_.WriteStr(name);
          writer_.WriteString(prop.GetString(object));
          break;
        case pkClass: {
          const TPersistent* nested = prop.GetObject(object);
          // A null object writes nothing, so the form does not tell it from an object that has
          // only default values.
          if (nested == nullptr) break;
          // The component itself is at nesting 0 and the deepest object written is at 15, so a
          // stored name has at most 16 parts. The limit also ends the recursion when objects refer
          // to each other in a circle.
          if (nesting + 1 >= kMaxPropertyNesting) {
            throw EFilerError("Objects nested too deeply to store (limit is " +
                              std::to_string(kMaxPropertyNesting) + ") at " + name);
          }
          // The object gets no record of its own; its properties are written in place under a
          // longer prefix. Size inside Font becomes "Font.Size", and ReadProperty takes the name
          // apart again at the dots.
          WriteProperties(*nested, name + ".", nesting + 1);
          break;
        }
        case pkEvent: {
          const std::string handler = prop.EventName(object);
          if (!IsValidIdent(handler) || IsReservedIdent(handler)) {
            throw EFilerError("Handler name '" + handler + "' of " + name + " is not an identifier");
          }
          writer_.WriteStr(name);
          writer_.WriteIdent(handler);
          break;
        }
      }
    }
  }

  TWriter& writer_;
};

}  // namespace

// ---------------------------------------------------------------- reading

// Reads the binary form into live objects; see ReadComponent for the rules.
class TFormLoader {
 public:
  TFormLoader(TReader& reader, const TFormReadOptions& options) : reader_(reader), options_(options) {}

  // Reads into root, or, with a null root, into a new component that it returns.
  std::unique_ptr<TComponent> Read(TComponent* root) {
    // Stays null when the caller supplies the root, so the returned pointer is then empty and the
    // caller's object is never owned here. For a new root, ownership passes to the caller only
    // after Finish; until then created_ is what lets Abort free it.
    TComponent* made = nullptr;
    try {
      reader_.ReadSignature();
      const int64_t at = Position();
      const std::string className = reader_.ReadStr();
      const std::string name = reader_.ReadStr();
      const std::string path = name.empty() ? className : name;
      if (root == nullptr) {
        made = Create(className, nullptr, path, at);
        root = made;
      } else if (!SameName(className, root->ClassName())) {
        reader_.Fail("Cannot read a " + className + " into a " + root->ClassName(), at);
      }
      // The stored name replaces the one root had, also when the caller supplied the root.
      SetComponentName(*root, name, path, at);
      ReadBody(*root, path, 0);
      // Runs only after the whole tree has been read, so each Loaded() call finds the properties
      // and owned components of the form in place.
      Finish();
    } catch (...) {
      Abort();
      throw;
    }
    return std::unique_ptr<TComponent>(made);
  }

 private:
  // One object that is being loaded. A lastAt of -1 means that no stored property went into it,
  // and Finish then falls back to the end position of the form.
  struct Entry {
    TPersistent* object;
    std::string path;
    int64_t lastAt = -1;  // the last stored property that went into object
  };

  int64_t Position() { return reader_.Stream().Position(); }

  // Unlike reader_.Fail, this puts the dotted path of the component or property in front, as in
  // "Error reading Main.Edit.Width at offset 120: ...".
  [[noreturn]] void Fail(const std::string& path, int64_t at, const std::string& detail) {
    throw EFilerError("Error reading " + path + " at " + reader_.Where(at) + ": " + detail);
  }

  // Raises the read error for path, keeping the exception in flight as the nested one.
  [[noreturn]] void Rethrow(const std::string& path, int64_t at) {
    // Must be called from inside a catch handler: the bare throw below needs an exception in
    // flight, and without one the program terminates.
    std::string detail = "unknown error";
    try {
      throw;
    } catch (const std::exception& e) {
      detail = e.what();
    } catch (...) {
    }
    // The inner handlers have ended here, so the caller's exception is the current one again, and
    // that is the one throw_with_nested attaches.
    std::throw_with_nested(EFilerError("Error reading " + path + " at " + reader_.Where(at) + ": " + detail));
  }

  TComponent* Create(const std::string& className, TComponent* owner, const std::string& path, int64_t at) {
    const TClassInfo* info = FindClass(className);
    if (info == nullptr) Fail(path, at, "class " + className + " is not registered");
    if (!info->CanCreate()) Fail(path, at, "class " + className + " is not a component class");
    TComponent* component = nullptr;
    try {
      component = info->CreateComponent(owner);
    } catch (...) {
      Rethrow(path, at);
    }
    // Recorded before anything else can throw. If naming the new component fails, Abort still
    // finds it and deletes it.
    created_.push_back(component);
    return component;
  }

  void SetComponentName(TComponent& component, const std::string& name, const std::string& path, int64_t at) {
    try {
      component.SetName(name);
    } catch (...) {
      Rethrow(path, at);
    }
  }

  // Marks the component and the objects nested in it as loading; an object
  // met again (a second block of one component) is not marked twice.
  void BeginObject(TComponent& component, const std::string& path) {
    // Entries from here on are the ones this call adds. For a component met a second time nothing
    // is added and the loop below does not run, so BeginLoading() is called once per object.
    const size_t first = loading_.size();
    // Nested objects are entered before their component, and Finish follows the order of entry. A
    // component can thus count on its nested objects having had Loaded() before its own runs. Its
    // owned components are entered later, when ReadBody reaches them, and so finish after it.
    CollectNested(component, path, 0);
    AddEntry(&component, path);
    for (size_t i = first; i < loading_.size(); ++i) {
      loading_[i].object->loading_ = true;
      try {
        loading_[i].object->BeginLoading();
      } catch (...) {
        Rethrow(loading_[i].path, Position());
      }
    }
  }

  void AddEntry(TPersistent* object, const std::string& path) {
    // The index handed to emplace is the size before the push, which is exactly where the new
    // entry lands. If the object is already known, emplace changes nothing and the push is
    // skipped, which keeps index_ and loading_ in step.
    if (index_.emplace(object, loading_.size()).second) loading_.push_back({object, path});
  }

  // Appends the nested objects of object, innermost first.
  void CollectNested(TPersistent& object, const std::string& path, int nesting) {
    // An object enters index_ only after its own nested objects have been walked, so the index
    // cannot stop a circle of references that is still being followed. This limit does.
    if (nesting >= kMaxPropertyNesting) return;
    for (const TPropInfo& prop : object.ClassType().Properties()) {
      if (prop.Kind() != pkClass) continue;
      TPersistent* nested = prop.GetObject(object);
      // Nested components are passed over, so they get an entry only when a block of their own is
      // read. Objects already entered are not walked again.
      if (nested == nullptr || dynamic_cast<TComponent*>(nested) != nullptr || index_.contains(nested)) continue;
      const std::string nestedPath = path + "." + prop.Name();
      CollectNested(*nested, nestedPath, nesting + 1);
      AddEntry(nested, nestedPath);
    }
  }

  void ReadBody(TComponent& component, const std::string& path, int depth) {
    BeginObject(component, path);
    for (;;) {
      // Taken before the name is read, so that an error about the name points at its first byte.
      // The loop over the owned components does the same.
      const int64_t at = Position();
      const std::string name = reader_.ReadStr();
      if (name.empty()) break;
      ReadProperty(component, path, name, at);
    }
    for (;;) {
      const int64_t at = Position();
      const std::string className = reader_.ReadStr();
      if (className.empty()) break;
      ReadChild(component, path, className, at, depth + 1);
    }
  }

  void ReadChild(TComponent& parent, const std::string& parentPath, const std::string& className, int64_t at,
                 int depth) {
    // The root has depth 0 and depth 64 is the last one accepted, the same bound the writer keeps.
    // It stops a corrupt form from driving the recursion without end.
    if (depth > kMaxFormDepth) {
      reader_.Fail("Components nested too deeply (limit is " + std::to_string(kMaxFormDepth) + ")", at);
    }
    const std::string name = reader_.ReadStr();
    const std::string path = parentPath + "." + (name.empty() ? className : name);
    // An existing child is reused and keeps whatever the form does not mention. Only a missing one
    // is created, with parent as its owner, and only created ones are freed if the read fails.
    TComponent* child = parent.FindComponent(name);
    if (child != nullptr) {
      if (!SameName(child->ClassName(), className)) {
        Fail(path, at, "the component is a " + child->ClassName() + ", the form holds a " + className);
      }
    } else {
      child = Create(className, &parent, path, at);
      SetComponentName(*child, name, path, at);
    }
    ReadBody(*child, path, depth);
  }

  void ReadProperty(TComponent& component, const std::string& componentPath, const std::string& name, int64_t at) {
    const std::string path = componentPath + "." + name;
    TPersistent* target = &component;
    const TPropInfo* prop = nullptr;
    size_t start = 0;
    // Walks the dotted name one part at a time. For "Font.Size", part 0 finds Font, which must be
    // an object property holding an object, and target moves to that object; part 1 finds Size
    // with no dot after it and ends the loop. Afterwards prop belongs to target, not to component.
    for (int part = 0;; ++part) {
      const size_t dot = name.find('.', start);
      const std::string partName = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (part > kMaxPropertyNesting) Fail(path, at, "objects nested too deeply");
      prop = target->ClassType().FindProperty(partName);
      if (prop == nullptr) Fail(path, at, target->ClassName() + " has no property '" + partName + "'");
      if (dot == std::string::npos) break;
      if (prop->Kind() != pkClass) Fail(path, at, partName + " is not an object property");
      target = prop->GetObject(*target);
      if (target == nullptr) Fail(path, at, partName + " holds no object");
      start = dot + 1;
    }
    NoteProperty(target, at);
    // The value has its own position: faults in the name are reported at the name, faults in the
    // value at the value. In the text form these are different columns.
    const int64_t valueAt = Position();
    const TFormValue value = ReadFormValue(reader_);
    Apply(*target, *prop, value, path, valueAt);
  }

  // Remembers where object got its last property, the place that Loaded() failures name.
  void NoteProperty(TPersistent* object, int64_t at) {
    auto it = index_.find(object);
    // There may be no entry, for instance when target is a nested component, which CollectNested
    // passes over.
    if (it != index_.end()) loading_[it->second].lastAt = at;
  }

  void Apply(TPersistent& object, const TPropInfo& prop, const TFormValue& value, const std::string& path,
             int64_t at) {
    auto expect = [&](bool fits, const char* what) {
      if (!fits) Fail(path, at, std::string("expected ") + what + ", found " + ValueTypeName(value.type));
    };
    // Checked before the setter is called, because value.integer is 64 bits wide whatever the
    // property holds. For a pkWord, 65535 passes and 65536 is an error instead of being cut down
    // to 0.
    auto range = [&](int64_t low, int64_t high) {
      if (value.integer < low || value.integer > high) {
        Fail(path, at, "value " + std::to_string(value.integer) + " out of range " + std::to_string(low) + ".." +
                           std::to_string(high));
      }
    };
    switch (prop.Kind()) {
      case pkInteger:
        expect(IsIntegerValue(value), "an integer");
        range(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        Set(path, at, [&] { prop.SetOrdinal(object, value.integer); });
        break;
      case pkInt64:
        expect(IsIntegerValue(value), "an integer");
        Set(path, at, [&] { prop.SetOrdinal(object, value.integer); });
        break;
      case pkWord:
        expect(IsIntegerValue(value), "an integer");
        range(0, std::numeric_limits<uint16_t>::max());
        Set(path, at, [&] { prop.SetOrdinal(object, value.integer); });
        break;
      case pkBoolean:
        expect(value.type == TValueType::vaFalse || value.type == TValueType::vaTrue, "True or False");
        Set(path, at, [&] { prop.SetOrdinal(object, value.type == TValueType::vaTrue ? 1 : 0); });
        break;
      case pkString:
        expect(IsStringValue(value), "a string");
        Set(path, at, [&] { prop.SetString(object, value.text); });
        break;
      case pkEnumeration: {
        // Accepts all identifier tags, not just vaIdent, because WriteIdent gives a member called
        // Null or True a tag of its own.
        expect(IsIdentValue(value), "an identifier");
        const int ordinal = prop.Members()->IndexOf(value.text);
        if (ordinal < 0) {
          Fail(path, at, "'" + value.text + "' is not a member of " + std::string(prop.Members()->name));
        }
        Set(path, at, [&] { prop.SetOrdinal(object, ordinal); });
        break;
      }
      case pkSet: {
        expect(value.type == TValueType::vaSet, "a set");
        uint64_t bits = 0;
        for (const std::string& member : value.members) {
          const int bit = prop.Members()->IndexOf(member);
          if (bit < 0) Fail(path, at, "'" + member + "' is not a member of " + std::string(prop.Members()->name));
          // Naming a member twice sets the same bit again, so duplicates do no harm, and an empty
          // set gives 0. Members 0 and 2 give 1 | 4 = 5.
          bits |= uint64_t{1} << bit;
        }
        Set(path, at, [&] { prop.SetOrdinal(object, static_cast<int64_t>(bits)); });
        break;
      }
      case pkClass:
        // Fail does not return, so this case needs no break and cannot run on into the event case.
        Fail(path, at, "an object's properties are stored under dotted names, as " + prop.Name() + ".Name");
      case pkEvent: {
        // Clearing an event needs no resolver, so this comes before the check for one.
        if (value.type == TValueType::vaNil) {
          Set(path, at, [&] { prop.ClearEvent(object); });
          break;
        }
        expect(value.type == TValueType::vaIdent, "a handler name");
        if (options_.events == nullptr) Fail(path, at, "no resolver for handler '" + value.text + "'");
        const std::any* handler = options_.events->Find(value.text);
        if (handler == nullptr) Fail(path, at, "handler '" + value.text + "' not found");
        bool fits = false;
        Set(path, at, [&] { fits = prop.SetEvent(object, *handler, value.text); });
        // Kept outside Set on purpose: an error raised inside the setter call would be caught
        // there and wrapped in a second "Error reading" message.
        if (!fits) Fail(path, at, "handler '" + value.text + "' does not fit the type of the event");
        break;
      }
    }
  }

  // Every call into a property setter goes through here, so whatever it throws gains the path and
  // place and stays available as the nested exception.
  template <class F>
  void Set(const std::string& path, int64_t at, F&& setter) {
    try {
      setter();
    } catch (...) {
      Rethrow(path, at);
    }
  }

  void Finish() {
    const int64_t end = Position();
    while (finished_ < loading_.size()) {
      // The count moves on before Loaded() runs, so if that call throws, Abort continues with the
      // next entry. No object gets both Loaded() and LoadingAborted().
      const Entry& entry = loading_[finished_++];
      // Cleared before the call, so an object no longer counts as loading while its own Loaded()
      // runs.
      entry.object->loading_ = false;
      try {
        entry.object->Loaded();
      } catch (...) {
        Rethrow(entry.path, entry.lastAt >= 0 ? entry.lastAt : end);
      }
    }
    // From here the components belong to their owners, or to the caller in the case of a new root.
    created_.clear();
  }

  // Called from the catch block of Read, so nothing may escape: an exception leaving a noexcept
  // function ends the program.
  void Abort() noexcept {
    while (finished_ < loading_.size()) {
      TPersistent* object = loading_[finished_++].object;
      object->loading_ = false;
      try {
        object->LoadingAborted();
      } catch (...) {
        // Already failing; the first error is the one to report.
      }
    }
    // Newest first, so each leaves its (older) owner's list before that owner goes.
    while (!created_.empty()) {
      delete created_.back();
      created_.pop_back();
    }
  }

  TReader& reader_;
  const TFormReadOptions& options_;
  std::vector<Entry> loading_;
  std::unordered_map<const TPersistent*, size_t> index_;  // object -> its entry
  // Entries before this index are done with loading. Finish and Abort share it, which lets Abort
  // take over where Finish stopped.
  size_t finished_ = 0;
  std::vector<TComponent*> created_;
};

namespace {

bool IsBinaryForm(TStream& stream) {
  const int64_t at = stream.Position();
  char signature[4] = {};
  const int64_t got = stream.Read(signature, sizeof signature);
  // The position is put back because ReadSignature, or the text conversion, has to see these bytes
  // again. Input shorter than four bytes counts as text.
  stream.SetPosition(at);
  return got == 4 && std::equal(signature, signature + 4, kFormSignature);
}

std::string ReadRest(TStream& stream) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const int64_t got = stream.Read(buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Reads either form; the text form goes through its binary conversion, with
// offsets mapped back to lines and columns.
std::unique_ptr<TComponent> Load(TStream& stream, TComponent* root, const TFormReadOptions& options) {
  if (IsBinaryForm(stream)) {
    TReader reader(stream);
    return TFormLoader(reader, options).Read(root);
  }
  // The locator refers to marks, and the loader's error messages call it during Read, so marks
  // must live as long as the reader.
  std::vector<TTextMark> marks;
  TMemoryStream binary;
  // Syntax errors in the text are raised here, with a line and column of their own, before any
  // component is touched.
  TextFormToBinary(ReadRest(stream), binary, &marks);
  binary.SetPosition(0);
  TReader reader(binary);
  reader.SetLocator([&marks](int64_t offset) { return TextMarkWhere(marks, offset); });
  return TFormLoader(reader, options).Read(root);
}

}  // namespace

// ---------------------------------------------------------------- entry points

void WriteComponent(TStream& stream, const TComponent& component, TFormFormat format) {
  // The form is built in memory first and copied out only when complete, which is how a failed
  // write leaves the target stream untouched. The text form is made from the same bytes, so both
  // formats obey the same rules.
  TMemoryStream binary;
  TWriter writer(binary);
  writer.WriteSignature();
  TFormWriter(writer).WriteComponent(component, 0);
  binary.SetPosition(0);
  if (format == ffText) {
    FormBinaryToText(binary, stream);
  } else {
    stream.WriteBuffer(binary.Memory(), binary.Size());
  }
}

std::string ComponentToText(const TComponent& component) {
  TMemoryStream text;
  WriteComponent(text, component, ffText);
  return std::string(text.Bytes().begin(), text.Bytes().end());
}

void ReadComponent(TStream& stream, TComponent& root, const TFormReadOptions& options) {
  // Load returns an empty pointer when it is given a root, so nothing is lost by ignoring the
  // result.
  Load(stream, &root, options);
}

void ComponentFromText(const std::string& text, TComponent& root, const TFormReadOptions& options) {
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  Load(stream, &root, options);
}

std::unique_ptr<TComponent> CreateComponentFromForm(TStream& stream, const TFormReadOptions& options) {
  return Load(stream, nullptr, options);
}

}  // namespace vyn
