// Debian font files used by the text tests.
#pragma once

#include <filesystem>

// Skips a test when a font package beyond the base set (fonts-noto-core, fonts-wqy-microhei,
// fonts-droid-fallback, fonts-roboto-unhinted) is not installed.
#define QBR_REQUIRE_FONTS(...)                                                     \
  for (const char* qbr_font_ : {__VA_ARGS__})                                      \
    if (!std::filesystem::exists(qbr_font_)) GTEST_SKIP() << "font not installed: " << qbr_font_

namespace quibrel::test::fonts {
// The large face tests add this collection first and expect the serif one below to be left out of
// the font list, so the two must stay different files that both count as large.
inline constexpr const char* kNotoSansCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr const char* kNotoSerifCjk = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
// The five Noto file paths below repeat this directory, so a changed location has to be edited in
// each of them.
inline constexpr const char* kNotoDir = "/usr/share/fonts/truetype/noto";
inline constexpr const char* kNotoCjkDir = "/usr/share/fonts/opentype/noto";
inline constexpr const char* kNaskh = "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
inline constexpr const char* kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
inline constexpr const char* kNotoSansItalic = "/usr/share/fonts/truetype/noto/NotoSans-Italic.ttf";
inline constexpr const char* kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
inline constexpr const char* kThai = "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
// Serves as the system fallback in the Hebrew glyph tests, so it must cover U+05D0 and U+05D1.
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline constexpr const char* kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Not counted as large when added from bytes, yet marked large when loaded lazily; tests depend on
// both.
inline constexpr const char* kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline constexpr const char* kDroid = "/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf";
// Paired with kWqy where two large lazy faces are needed.
inline constexpr const char* kDroidFull = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
inline constexpr const char* kRoboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
}  // namespace quibrel::test::fonts
