// Last-error texts handed to the host, and the text of a caught panic.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quibrel::capi {

// The host sees C texts: every NUL byte becomes a blank. Never fails.
std::string to_c_text(std::string_view text);

// Replaces the calling thread's last error.
void set_last_error(std::string_view text);
// The calling thread's last error (created empty); valid until the next set_last_error on
// this thread.
const char* thread_last_error() noexcept;

// "panic: {what}" for a std::exception, "panic: {text}" for a thrown C string or std::string,
// "panic: unknown payload" for anything else.
std::string panic_message(std::exception_ptr payload);

// Thrown where an internal invariant is broken; the slot guard turns it into "panic: ...".
class InternalFault : public std::exception {
 public:
  explicit InternalFault(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace quibrel::capi
