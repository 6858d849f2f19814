// Standard Base64 with "=" padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quibrel::capi {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace quibrel::capi
