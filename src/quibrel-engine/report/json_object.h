// Building report objects quickly: keys given in ascending order go in at the end of the map
// without a search, and without the temporary arrays of nlohmann's initializer lists.
#pragma once

#include <nlohmann/json.hpp>

namespace quibrel::report {

class ObjectWriter {
 public:
  ObjectWriter() : value_(nlohmann::json::object()), map_(&value_.get_ref<nlohmann::json::object_t&>()) {}
  // `key` must come after every key added before (a later key only costs a search).
  template <class T>
  ObjectWriter& add(const char* key, T&& v) {
    map_->emplace_hint(map_->end(), key, nlohmann::json(std::forward<T>(v)));
    return *this;
  }
  nlohmann::json take() { return std::move(value_); }

 private:
  nlohmann::json value_;
  nlohmann::json::object_t* map_;
};

}  // namespace quibrel::report
