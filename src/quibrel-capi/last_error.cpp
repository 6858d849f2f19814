/*
 * Keeps one error text per thread and turns caught exceptions into readable text; a stored text
 * passes through to_c_text first, so a C reader sees it whole.
 */
#include "quibrel-capi/last_error.h"

namespace quibrel::capi {

std::string to_c_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\0') c = ' ';
  }
  return out;
}

namespace {
std::string& thread_text() {
  thread_local std::string text;
  return text;
}
}  // namespace

void set_last_error(std::string_view text) { thread_text() = to_c_text(text); }

const char* thread_last_error() noexcept { return thread_text().c_str(); }

std::string panic_message(std::exception_ptr payload) {
  try {
    // Rethrowing a null exception_ptr is undefined, so an empty payload skips to the last return.
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return std::string("panic: ") + e.what();
  } catch (const char* s) {
    return std::string("panic: ") + (s ? s : "");
  } catch (const std::string& s) {
    return "panic: " + s;
  } catch (...) {
  }
  return "panic: unknown payload";
}

}  // namespace quibrel::capi
