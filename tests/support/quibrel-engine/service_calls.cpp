/*
 * Writes assembler source in which each call's r0 is copied to its own global, so one run of the
 * program leaves all the answers to be read.
 */
#include "quibrel-engine/service_calls.h"

#include <fmt/format.h>

namespace quibrel::test {

std::string service_program(const std::vector<std::pair<std::string, std::string>>& texts,
                            const std::vector<ServiceCall>& calls, std::string_view encoding) {
  std::string src = fmt::format(".era 2\n.encoding {}\n", encoding);
  for (const auto& [name, text] : texts) src += fmt::format(".text {} \"{}\"\n", name, text);
  src += "main:\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Reset before each call, so an earlier result cannot pass for this one's.
    src += fmt::format("    mov r0, {}\n", kNoResult);
    for (const std::string& a : calls[i].args) src += fmt::format("    push {}\n", a);
    src += fmt::format("    syscall {}, {}\n    mov g{}, r0\n", calls[i].name, calls[i].args.size(), i);
  }
  src += "    end\n";
  return src;
}

}  // namespace quibrel::test
