// The error values of the WMA decoders.
#pragma once

#include <string>
#include <utility>

#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wma {

using wmv::WmvError;

inline WmvError invalid_data(std::string text) { return WmvError::invalid_data(std::move(text)); }
inline WmvError unsupported(std::string text) { return WmvError::unsupported(std::move(text)); }

}  // namespace quibrel::wma
