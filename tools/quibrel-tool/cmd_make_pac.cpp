// make-pac --version 1|2 OUT.pac FILE...: packs files into a PAC archive. Each file is stored
// under its own file name.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "quibrel-archive/pac_writer.h"

QBR_TOOL_COMMAND(make_pac, "write a PAC archive (--version 1|2 OUT.pac FILE...)") {
  // Three arguments are enough, so "--version 1 OUT.pac" passes with an empty file list.
  if (args.size() < 3 || args[0] != "--version" || (args[1] != "1" && args[1] != "2")) {
    std::fprintf(stderr, "usage: quibrel-tool make-pac --version 1|2 OUT.pac FILE...\n");
    return 2;
  }
  const auto version = args[1] == "2" ? quibrel::PacVersion::V2 : quibrel::PacVersion::V1;
  std::vector<quibrel::test::PacFile> files;
  for (std::size_t i = 3; i < args.size(); ++i) {
    std::ifstream in(args[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quibrel-tool: cannot read %s\n", args[i].c_str());
      return 1;
    }
    // Directories are dropped from the stored name: "sub/a.txt" goes in as "a.txt". The contents
    // of every input are held in memory until the archive is built.
    files.push_back({std::filesystem::path(args[i]).filename().string(),
                     std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  const auto pac = quibrel::test::write_pac(version, files);
  if (!pac) {
    std::fprintf(stderr, "quibrel-tool: a file name does not fit the archive table (31 bytes)\n");
    return 1;
  }
  // The output is opened only after all inputs were read and the packing succeeded, so a failure
  // before this point leaves an existing OUT.pac untouched.
  std::ofstream out(args[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pac->data()), static_cast<std::streamsize>(pac->size()));
  // A failed open leaves the stream in a failed state in which write does nothing, so this one
  // test reports that case as well.
  if (!out) {
    std::fprintf(stderr, "quibrel-tool: cannot write %s\n", args[2].c_str());
    return 1;
  }
  std::printf("%s: %zu entries, %zu bytes (v%s)\n", args[2].c_str(), files.size(), pac->size(), args[1].c_str());
  return 0;
}
