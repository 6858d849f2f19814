// quibrel-host describe-save on files as the save code writes them: the document on standard
// output or in a file, the thumbnail as a PNG file, and the answers for other files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "quibrel-save/save_files.h"
#include "quibrel-test/tool_command.h"

namespace {

using nlohmann::json;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HostDescribeSave : public ::testing::Test {
 protected:
  // The exit status of quibrel-host describe-save with `args`; its output and errors in files.
  int run(const std::string& args) {
    const std::string cmd = quibrel::test::tool_command(QUIBREL_HOST_PATH) + " --lib '" QUIBREL_PLUGIN_PATH
                            "' describe-save " + args + " >'" + p("out.txt") + "' 2>'" + p("err.txt") + "'";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string p(const char* rel) const { return (dir_.path() / rel).string(); }

  quibrel::test::TempGameDir dir_;
};

TEST_F(HostDescribeSave, SlotFileAndItsThumbnail) {
  quibrel::test::SampleSlot sample;
  sample.thumb_w = 16;
  sample.thumb_h = 9;
  dir_.write("save001.dat", sample.bytes());
  ASSERT_EQ(run("'" + p("save001.dat") + "' --thumb-png '" + p("thumb.png") + "'"), 0) << slurp(p("err.txt"));
  const json doc = json::parse(slurp(p("out.txt")));
  EXPECT_EQ(doc["kind"], 1);
  EXPECT_EQ(doc["thumb_width"], 16);
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick identify is missing";
  const std::string cmd = "identify -format '%w %h %A' '" + p("thumb.png") + "' >'" + p("identify.txt") + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(p("identify.txt"));
  // The alpha channel is reported as "True" or "Blend", depending on the ImageMagick version.
  const std::string seen = slurp(p("identify.txt"));
  EXPECT_TRUE(seen == "16 9 True" || seen == "16 9 Blend") << seen;
}

TEST_F(HostDescribeSave, OtherFiles) {
  // system.dat into --out; the thumbnail option writes nothing without a thumbnail.
  dir_.write("system.dat", quibrel::test::system_dat_bytes());
  ASSERT_EQ(run("'" + p("system.dat") + "' --out '" + p("doc.json") + "' --thumb-png '" + p("none.png") + "'"), 0);
  EXPECT_EQ(json::parse(slurp(p("doc.json")))["label"], "System Save (v0x000f)");
  EXPECT_FALSE(std::filesystem::exists(p("none.png")));
  // Not a save file: nothing written, a line on standard error, success.
  dir_.write("notes.txt", "hello");
  EXPECT_EQ(run("'" + p("notes.txt") + "'"), 0);
  EXPECT_EQ(slurp(p("out.txt")), "");
  EXPECT_EQ(slurp(p("err.txt")), "not a recognised save file\n");
  EXPECT_EQ(run("'" + p("missing.dat") + "'"), 1);
  EXPECT_EQ(run(""), 2);
}

}  // namespace
