// Result type of the WMA decoders: a value or a WmvError.
#pragma once

#include "kd_wmv_player/wma/wma_error.h"

namespace quibrel::wma {

template <class T>
using WmaResult = wmv::WmvResult<T>;
using WmaStatus = wmv::WmvStatus;

}  // namespace quibrel::wma

#define WMA_TRY(expr) WMV_TRY(expr)
#define WMA_ASSIGN(decl, expr) WMV_ASSIGN(decl, expr)
