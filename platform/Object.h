// The root object class and the event (method pointer) types that
// components use for their notifications.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace vyn {

// Root of the classes that appear as an event's Sender.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class's name as form files and messages write it.
  virtual std::string ClassName() const { return "TObject"; }
};

// An event: a handler with an optional name. Form files store an event by
// its handler's name, so a host that wants its events stored names them.
template <typename... Args>
class TEvent {
 public:
  using Handler = std::function<void(Args...)>;

  TEvent() = default;
  TEvent(Handler handler, std::string name = std::string())
      : handler_(std::move(handler)), name_(std::move(name)) {}

  // True when a handler is assigned.
  explicit operator bool() const { return static_cast<bool>(handler_); }
  // Calls the handler; the event must be assigned.
  void operator()(Args... args) const { handler_(std::forward<Args>(args)...); }
  // Calls the handler when one is assigned.
  void Fire(Args... args) const {
    if (handler_) handler_(std::forward<Args>(args)...);
  }
  const std::string& Name() const { return name_; }
  const Handler& Function() const { return handler_; }
  void Clear() {
    handler_ = nullptr;
    name_.clear();
  }

 private:
  Handler handler_;
  std::string name_;
};

// An event with only the Sender.
using TNotifyEvent = TEvent<TObject*>;

}  // namespace vyn
