// The error classes that the framework layer raises. Every one derives from
// vyn::Exception, so a caller that absorbs "any failure" catches that (or
// std::exception, which also covers exhausted memory).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vyn {

// Root of the framework's exceptions; what() is the message.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A variant that cannot be converted to the requested kind.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// An impossible conversion of data: a bad date, time or number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Assign() with a source that the target cannot take.
class EAssignError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

// Stream failures.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A file that cannot be opened or created. The message names the file and
// the reason; Reason() is the reason alone, for callers that name the file
// themselves.
class EFOpenError : public EStreamError {
 public:
  EFOpenError(const std::string& message, std::string reason, int error = 0)
      : EStreamError(message), reason_(std::move(reason)), error_(error) {}
  const std::string& Reason() const { return reason_; }
  // The errno of the open that failed; 0 for a file of the wrong kind.
  int Error() const { return error_; }

 private:
  std::string reason_;
  int error_;
};

// Malformed or truncated form data and filer lists.
class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A component operation that cannot be done: a bad or duplicate name.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// Console input and output failures.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vyn
