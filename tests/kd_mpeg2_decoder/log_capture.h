// Captures the records of the decoder's logging facade for the lifetime of the object.
#pragma once

#include <string>
#include <vector>

#include "kd_mpeg2_decoder/log.h"

namespace quibrel::mpeg2::test {

class LogCapture {
 public:
  LogCapture() {
    old_ = set_log_sink([this](const LogRecord& r) {
      records.push_back(std::string(r.target) + "|" + std::string(r.message));
    });
  }
  ~LogCapture() { set_log_sink(std::move(old_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> records;

 private:
  LogSink old_;
};

}  // namespace quibrel::mpeg2::test
