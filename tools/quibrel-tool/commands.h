// Subcommand registry of quibrel-tool. Each cmd_<name>.cpp defines one command with
// QBR_TOOL_COMMAND(name, "summary") { ... return exit code; }
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quibrel::tool {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct Command {
  const char* name;
  const char* summary;
  CommandFn fn;
};

std::vector<Command>& registry();

struct Registrar {
  Registrar(const char* name, const char* summary, CommandFn fn) { registry().push_back({name, summary, fn}); }
};

}  // namespace quibrel::tool

#define QBR_TOOL_COMMAND(ident, summary)                                              \
  static int qbr_cmd_##ident(const ::quibrel::tool::Args& args);                      \
  static ::quibrel::tool::Registrar qbr_reg_##ident(#ident, summary, &qbr_cmd_##ident); \
  static int qbr_cmd_##ident(const ::quibrel::tool::Args& args)
