#pragma once
// Exceptions and the general routines of the run-time library.

#include <exception>
#include <string>

namespace vcl {

// Base of every exception the library raises; the message is UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }

 private:
  std::string FMessage;
};

// A text that does not convert to the wanted type.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An Assert that failed.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// A list index, count or capacity out of range, or a duplicate a list refuses.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A stream that gave fewer bytes than asked for.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

// A stream that took fewer bytes than given.
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// A file that could not be opened.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// A file that could not be created.
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// An operation the object's state does not allow.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// A component name that is invalid or already taken.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vcl
