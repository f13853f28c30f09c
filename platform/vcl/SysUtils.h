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

// Misuse of a thread or of the main thread's loop (a second Start, a wait that could never end).
class EThread : public Exception {
 public:
  using Exception::Exception;
};

// A call into the operating system that failed.
class EOSError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vcl
