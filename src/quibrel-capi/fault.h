// The fault document: the engine-state document with the fault message added, cached by the
// runtime until the next start.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quibrel::capi {

// Adds the (already scrubbed) message to the document and serialises it compactly with keys
// in ascending byte order. With an empty message, or a document that is not an object, the
// document is serialised as it is.
//  - faultContext.lastErrorMessage is set when faultContext is an object and the key is
//    absent, null or "" (any other value is kept);
//  - last_error is set unless it holds a non-empty string.
std::string merge_fault_document(nlohmann::json document, std::string_view scrubbed_message);

// The document steps of a fault: scrub the raw message, then merge.
std::string build_fault_document(nlohmann::json document, std::string_view raw_message,
                                 const std::function<std::string(std::string_view)>& scrub);

}  // namespace quibrel::capi
