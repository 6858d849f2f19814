/*
 * Puts a fault's message into a JSON state document and serialises the result. The raw message
 * passes through the scrub function first, if there is one, and the merge then fills only places
 * that hold no message yet, so that an earlier error survives.
 */
#include "quibrel-capi/fault.h"

namespace quibrel::capi {

std::string merge_fault_document(nlohmann::json document, std::string_view scrubbed_message) {
  if (!scrubbed_message.empty() && document.is_object()) {
    const std::string message(scrubbed_message);
    auto ctx = document.find("faultContext");
    if (ctx != document.end() && ctx->is_object()) {
      auto last = ctx->find("lastErrorMessage");
      // is_string comes before get_ref, which throws on a value of another type.
      if (last == ctx->end() || last->is_null() || (last->is_string() && last->get_ref<const std::string&>().empty())) {
        (*ctx)["lastErrorMessage"] = message;
      }
    }
    auto top = document.find("last_error");
    if (top == document.end() || !top->is_string() || top->get_ref<const std::string&>().empty()) {
      document["last_error"] = message;
    }
  }
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string build_fault_document(nlohmann::json document, std::string_view raw_message,
                                 const std::function<std::string(std::string_view)>& scrub) {
  const std::string scrubbed = scrub ? scrub(raw_message) : std::string(raw_message);
  return merge_fault_document(std::move(document), scrubbed);
}

}  // namespace quibrel::capi
