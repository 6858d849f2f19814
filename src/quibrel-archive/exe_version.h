// Version facts read as data from a Windows executable or DLL (PE32 / PE32+).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quibrel {

struct ExeVersionInfo {
  std::optional<std::string> company;       // CompanyName up to its first '/', trimmed
  std::optional<std::string> brand;         // the part after that '/', trimmed
  std::optional<std::string> product_name;  // ProductName
  std::optional<std::string> file_version;  // FileVersion as stored
  std::optional<std::string> comments;      // Comments
  std::uint32_t time_date_stamp = 0;        // COFF header, seconds since 1970
  std::optional<std::uint32_t> export_count;  // max(NumberOfFunctions, NumberOfNames)

  bool operator==(const ExeVersionInfo&) const = default;
};

// nullopt unless the bytes are a PE file ("MZ", e_lfanew leading to "PE\0\0", an optional
// header of the PE32 or PE32+ kind, all inside the bytes). A damaged version resource or export
// directory only leaves the affected fields absent.
std::optional<ExeVersionInfo> read_exe_version_info(std::span<const std::uint8_t> bytes);

}  // namespace quibrel
