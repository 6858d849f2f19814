// The ASF audio stream description the WMA decoders are created from.
#pragma once

#include "kd_wmv_player/asf.h"

namespace quibrel::wma {
using wmv::AsfAudioStream;
}  // namespace quibrel::wma
