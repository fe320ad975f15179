// Form files: a component, its published properties and the components it
// owns, stored in the binary form (the signature TPF0, then tagged values)
// or in the text form (object Name: TClass ... end). Both forms convert into
// each other without loss, and reading either calls the property setters in
// the stored order. Corrupt or truncated input raises EFilerError naming
// the fault and its place (a byte offset, or a line and column).
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>

#include "platform/Persistent.h"

namespace vyn {

class TStream;

// Owned components deeper than this are refused when writing and reading.
constexpr int kMaxFormDepth = 64;
// Nested persistent objects (the parts of a dotted name) deeper than this.
constexpr int kMaxPropertyNesting = 16;

enum TFormFormat : uint8_t { ffBinary, ffText };

// Resolves the handler names that a form file stores for events. A host
// registers its handlers by name, or derives and overrides Find.
class TEventResolver {
 public:
  virtual ~TEventResolver() = default;

  // Registers handler under name for events of type Event (a TEvent).
  template <class Event>
  void Add(const std::string& name, typename Event::Handler handler) {
    handlers_[name] = Event(std::move(handler), name);
  }
  // Returns the event registered under name (an std::any holding a TEvent),
  // or null when there is none.
  virtual const std::any* Find(const std::string& name) const;

 private:
  std::map<std::string, std::any> handlers_;
};

struct TFormReadOptions {
  // Resolves stored event handler names; without one, a stored handler name
  // is an error.
  const TEventResolver* events = nullptr;
};

// Writes component as a form file at the stream's position: its class and
// name, its stored published properties in publication order (values equal
// to their defaults left out, nested objects as dotted names), then its
// named owned components that are not sub-components. Nothing reaches the
// stream when writing fails (EFilerError).
void WriteComponent(TStream& stream, const TComponent& component, TFormFormat format = ffBinary);
std::string ComponentToText(const TComponent& component);

// Reads a form file, binary or text (told apart by the signature), from the
// stream's position into root, whose class must be the stored one. Owned
// components are read into the owned component of the same name, or
// created from the class registry.
//
// Failure: EFilerError. A value that does not fit its property, an unknown
// property or class, and an exception raised by a setter or by Loaded()
// stop the read with "Error reading Root.Child.Property at <place>: ...";
// a setter's own exception is kept as the nested exception
// (std::rethrow_if_nested). Properties set before the fault keep their new
// values; components created by the failed read are freed again, and every
// object that began loading gets LoadingAborted().
void ReadComponent(TStream& stream, TComponent& root, const TFormReadOptions& options = {});
void ComponentFromText(const std::string& text, TComponent& root, const TFormReadOptions& options = {});
// Reads a form file into a new component of the stored class, which must be registered.
std::unique_ptr<TComponent> CreateComponentFromForm(TStream& stream, const TFormReadOptions& options = {});

// Converts a whole form file from the stream's position to the end. Binary
// to text to binary gives the same bytes for what WriteComponent writes
// (each value in its shortest encoding).
void FormBinaryToText(TStream& input, TStream& output);
void FormTextToBinary(TStream& input, TStream& output);

}  // namespace vyn
