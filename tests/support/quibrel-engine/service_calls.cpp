#include "quibrel-engine/service_calls.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "quibrel-engine/syscalls/bindings.h"

namespace quibrel::test {

const std::string& service_rows() {
  static const std::string text = [] {
    std::ifstream in(std::string(QUIBREL_SOURCE_DIR) + "/tests/quibrel-engine/fixtures/service_rows.csv");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return text;
}

std::string service_id(std::string_view name) {
  static const std::vector<CatalogueRow> rows = [] {
    auto r = parse_catalogue_rows(service_rows());
    if (!r) {
      std::fprintf(stderr, "service_rows.csv: %s\n", r.error().fmt().c_str());
      std::abort();
    }
    return std::move(r).value();
  }();
  for (const CatalogueRow& r : rows) {
    if (r.name == name) return fmt::format("{:02x}:{:02x}", r.info.group, r.info.number);
  }
  std::fprintf(stderr, "service_rows.csv has no row for %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string service_program(const std::vector<std::pair<std::string, std::string>>& texts,
                            const std::vector<ServiceCall>& calls, std::string_view encoding) {
  std::string src = fmt::format(".era 2\n.encoding {}\n", encoding);
  for (const auto& [name, text] : texts) src += fmt::format(".text {} \"{}\"\n", name, text);
  src += "main:\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    src += fmt::format("    mov r0, {}\n", kNoResult);
    for (const std::string& a : calls[i].args) src += fmt::format("    push {}\n", a);
    src += fmt::format("    syscall {}, {}\n    mov g{}, r0\n", service_id(calls[i].name), calls[i].args.size(), i);
  }
  src += "    end\n";
  return src;
}

}  // namespace quibrel::test
