// Scrubbing of the texts that leave the engine in diagnostics: no folder of the device and no
// user name from a home folder reaches the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quibrel {

class QuibrelEngine;
struct EngineRoots;

// The home-folder prefixes, searched in this order (exact bytes, case-sensitive). The last is the
// forward-slash form of the Windows one.
inline constexpr std::string_view kHomePrefixes[] = {
    "/Users/",     "/home/",         "/var/mobile/", "/private/var/",  "/data/user/",
    "/data/data/", "/storage/emulated/", "/sdcard/", "C:\\Users\\",     "C:/Users/",
};

// The tags the configured roots become.
inline constexpr std::string_view kGameRootTag = "<game>";
inline constexpr std::string_view kSaveRootTag = "<save>";
inline constexpr std::string_view kCacheRootTag = "<cache>";

// Every path that starts with a home prefix becomes "<path>/" and its last component ("file" when
// it ends with a separator). A path ends at Unicode white space or at one of " ' ) , ; ].
std::string redact_user_paths(std::string_view text);

// The game, save and cache roots (as UTF-8, invalid bytes as U+FFFD) become "<game>", "<save>",
// "<cache>", in that order; then the home folders are redacted. Roots shorter than 2 bytes and
// roots that are not absolute paths are left out: "demo" would otherwise tag every such word.
std::string scrub_roots(std::string_view game_root, std::string_view save_root,
                        std::optional<std::string_view> cache_root, std::string_view text);
std::string scrub_roots(const EngineRoots& roots, std::string_view text);
std::string scrub_roots(const QuibrelEngine& engine, std::string_view text);

// scrub_roots with the roots turned into text once, for many texts.
class RootScrubber {
 public:
  explicit RootScrubber(const EngineRoots& roots);
  RootScrubber(std::string_view game_root, std::string_view save_root, std::optional<std::string_view> cache_root);
  std::string operator()(std::string_view text) const;

 private:
  std::string game_;
  std::string save_;
  std::optional<std::string> cache_;
};

// The report form of a file name: trimmed, '\' as '/', redacted, and only the last component of
// an absolute path ("/..." or "X:..."). May be empty.
std::string normalize_report_path(std::string_view text);

// Unicode White_Space at `pos` of UTF-8 text: the length of that character, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept;
// White space trimmed from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// The first bytes of `text`, at most `max_bytes`, never ending inside a UTF-8 character.
std::string cap_text(std::string_view text, std::size_t max_bytes = 512);

}  // namespace quibrel
