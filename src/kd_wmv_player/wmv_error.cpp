/*
 * Turns a WmvError into display text by prefixing its kind; end of stream ignores the stored text
 * entirely.
 */
#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {

std::string WmvError::display() const {
  switch (kind_) {
    case Kind::Io: return "I/O error: " + text_;
    case Kind::InvalidData: return "Invalid data: " + text_;
    case Kind::Unsupported: return "Unsupported feature: " + text_;
    case Kind::EndOfStream: break;
  }
  return "End of stream";
}

}  // namespace quibrel::wmv
