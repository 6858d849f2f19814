// Every prefix of each valid fixture decodes without fault: none or a cursor, never a read
// outside the data (the asan build checks the reads).
#include <gtest/gtest.h>

#include "cursor_fixtures.h"
#include "quibrel-archive/pe_writer.h"

namespace quibrel {
namespace {

using test::Bytes;
namespace tg = test::gfx;

TEST(CursorTruncation, EveryPrefixIsSafe) {
  // A width of 9 needs 9 bits per row, so each row spills into a second byte and is then padded to
  // 4. This puts cuts inside partly used rows, in the colours as well as in the mask.
  tg::DibImage one_bit{.width = 9, .rows = 5, .bits = 1, .pixels = Bytes(45, 1), .palette = {0, 0xFFFFFF}};
  one_bit.mask.assign(45, 1);
  tg::DibImage four_bit{.width = 7, .rows = 3, .bits = 4, .pixels = Bytes(21, 3), .top_down = true};
  tg::DibImage masks3{.width = 3, .rows = 3, .bits = 32, .pixels = tg::test_pattern(3, 3), .compression = 3};
  masks3.palette = {0xFF0000, 0x00FF00, 0x0000FF};
  // Four entries with different image forms: 1 bit with a mask, 4 bits top down, colour masks, and
  // PNG. Prefixes can end inside any of them, in the directory or in a header.
  const Bytes cur = tg::cursor_directory(
      2, {{.image = tg::cursor_dib(one_bit), .width = 9, .height = 5, .field4 = 2, .field6 = 2},
          {.image = tg::cursor_dib(four_bit), .width = 7, .height = 3},
          {.image = tg::cursor_dib(masks3), .width = 3, .height = 3},
          {.image = tg::png_rgba(4, 4, tg::test_pattern(4, 4)), .width = 4, .height = 4}});
  // The sequence has three steps over two icons but only two rates, and the extra chunk has an odd
  // length, which RIFF follows with a padding byte. Cuts therefore also fall in the optional
  // chunks and their padding.
  const Bytes ani = tg::ani_file({.icons = {test::flat_cur(3, 3, 9), test::pattern_cur(5, 4, 1, 1)},
                                  .header_rate = 4,
                                  .rates = {1, 2},
                                  .sequence = {1, 0, 1},
                                  .extra_chunks = {tg::riff_chunk("odd ", Bytes{1})}});
  // One group entry: width 5, height 8 for 4 picture rows, 32 bits, id 1. The id must match the
  // name of the cursor resource below, or the group would yield nothing.
  Bytes group = {0, 0, 2, 0, 1, 0, 5, 0, 8, 0, 1, 0, 32, 0, 0, 0, 0, 0, 1, 0};
  Bytes cursor_res = {1, 0, 1, 0};
  const Bytes dib = test::pattern_dib(5, 4);
  cursor_res.insert(cursor_res.end(), dib.begin(), dib.end());
  const std::vector<test::PeResource> res = {{.type = 1, .name = 1, .data = cursor_res},
                                             {.type = 12, .name = 1, .data = group},
                                             {.type = 21, .name = 2, .data = ani}};
  const Bytes pe32 = test::write_pe({.resources = res});
  const Bytes pe64 = test::write_pe({.pe32_plus = true, .resources = res});

  // The complete files must decode first. Otherwise the loops below could pass on fixtures that
  // are refused at the first byte. The programs give two cursors, the animated one and the
  // group's.
  ASSERT_TRUE(load_cursor(cur, std::nullopt));
  ASSERT_TRUE(load_cursor(ani, std::nullopt));
  ASSERT_EQ(read_pe_cursor_resources(pe32).size(), 2u);
  ASSERT_EQ(read_pe_cursor_resources(pe64).size(), 2u);
  for (const Bytes* file : {&cur, &ani, &dib}) {
    // Starts at length 0, so empty input is covered, and stops one byte short of the full file.
    for (std::size_t n = 0; n < file->size(); ++n) {
      const std::span<const std::uint8_t> prefix(file->data(), n);
      if (auto c = load_cursor(prefix, std::nullopt)) {
        // A shortened file may still give a cursor, for instance from an entry that is complete.
        // Such a result needs at least one frame, and its pixel data must match width times
        // height, since users of a frame index by those.
        ASSERT_FALSE(c->empty());
        for (const CursorFrame& f : *c) ASSERT_EQ(f.rgba.size(), std::size_t{f.width} * f.height * 4);
      }
      (void)decode_cursor_image(prefix, 1, 1);
    }
  }
  for (const Bytes* file : {&pe32, &pe64}) {
    for (std::size_t n = 0; n < file->size(); ++n) {
      // Here an empty list is the normal answer for a cut program. What may not occur is a listed
      // cursor without frames.
      for (const Cursor& c : read_pe_cursor_resources({file->data(), n})) ASSERT_FALSE(c.empty());
    }
  }
}

}  // namespace
}  // namespace quibrel
