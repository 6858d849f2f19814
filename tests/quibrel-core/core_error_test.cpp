/*
 * Pins the numeric kind and the exact display text of each CoreError built here, then the text
 * made from an errno value. The comparisons are on whole strings, so any change of wording shows
 * up.
 */
#include "quibrel-core/core_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quibrel {
namespace {

TEST(CoreError, DisplayTextAndKindOfEveryVariant) {
  struct Case {
    CoreError error;
    int kind;
    const char* text;
  };
  // The kinds run from 0 to 11 in table order, so inserting a variant in the middle would shift
  // the later numbers. The syscall row expects two lower-case hex digits per part with no prefix:
  // 0x0a and 0x3f give "0a:3f".
  const Case cases[] = {
      {CoreError::io("failed to write whole buffer"), 0, "I/O error: failed to write whole buffer"},
      {CoreError::asset_not_found("BG\\01.pgd"), 1, "asset not found: BG\\01.pgd"},
      {CoreError::invalid_archive("data.pac", "entry 3 out of range"), 2,
       "invalid archive (data.pac): entry 3 out of range"},
      {CoreError::invalid_image("decode_bmp", "bad header"), 3, "invalid image format (decode_bmp): bad header"},
      {CoreError::invalid_script("AniProgram::parse", "line 2"), 4, "invalid script (AniProgram::parse): line 2"},
      {CoreError::invalid_audio("decode", "short"), 5, "invalid audio format (decode): short"},
      {CoreError::invalid_video("mpeg decode", "eof"), 6, "invalid video format (mpeg decode): eof"},
      {CoreError::invalid_save("bad magic"), 7, "invalid save data: bad magic"},
      {CoreError::vm_fault("script point push stack overflow"), 8, "vm fault: script point push stack overflow"},
      {CoreError::unimplemented_syscall(0x0a, 0x3f), 9, "unimplemented syscall 0a:3f"},
      {CoreError::invalid_config("invalid font 'x': y"), 10, "invalid configuration: invalid font 'x': y"},
      {CoreError::internal("oops"), 11, "internal error: oops"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind_index(), c.kind) << c.text;
    EXPECT_EQ(c.error.fmt(), c.text);
  }
}

TEST(CoreError, IoFromErrnoNamesThePath) {
  EXPECT_EQ(CoreError::io_errno("save/system.dat", ENOENT).fmt(),
            "I/O error: save/system.dat: No such file or directory");
  // With an empty path the "path: " part is dropped entirely, leaving no stray colon.
  EXPECT_EQ(CoreError::io_errno("", ENOENT).fmt(), "I/O error: No such file or directory");
}

}  // namespace
}  // namespace quibrel
