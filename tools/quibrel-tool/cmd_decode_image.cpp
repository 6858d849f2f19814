// decode-image IN OUT.png [--base PATH]: decodes any supported picture to an 8-bit RGBA PNG.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "quibrel-core/path.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/png_writer.h"

namespace {

namespace fs = std::filesystem;
using quibrel::CoreError;
using quibrel::Result;
using Bytes = std::vector<std::uint8_t>;

// 256 shifted left by 20 is 268435456 bytes; a file of exactly that size is still accepted. The
// type matches what file_size returns, so the comparison needs no conversion.
constexpr std::uintmax_t kMaxInput = std::uintmax_t{256} << 20;

// Serves the input picture, a single base file and the files found by FolderSource, so they share
// one size limit. The type is checked before opening, which keeps folders and pipes from being
// read.
Result<Bytes> read_regular_file(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return CoreError::io_errno(path.string(), ec.value());
  if (!fs::is_regular_file(st)) return CoreError::io(path.string() + ": not a regular file");
  const auto size = fs::file_size(path, ec);
  if (ec) return CoreError::io_errno(path.string(), ec.value());
  if (size > kMaxInput) return CoreError::io(path.string() + ": file larger than 256 MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return CoreError::io(path.string() + ": cannot open");
  Bytes data(static_cast<std::size_t>(size));
  // A read that ends early sets the stream's fail state, so a file that shrank after file_size is
  // reported and not returned padded with zeros.
  if (size != 0 && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return CoreError::io(path.string() + ": read failed");
  }
  return data;
}

// Read-only view of a folder: names are matched ASCII case-insensitively after normalize_path;
// ".." components and absolute names find nothing.
class FolderSource final : public quibrel::FileSource {
 public:
  explicit FolderSource(fs::path root) : root_(std::move(root)) {}

  Result<Bytes> read(std::string_view name) const override {
    auto p = resolve(name);
    if (!p) return CoreError::asset_not_found(std::string(name));
    return read_regular_file(*p);
  }
  bool exists(std::string_view name) const override { return resolve(name).has_value(); }
  // Both listings are empty whatever the folder holds; files can be reached through this class
  // only by asking for a name.
  std::vector<std::string> list() const override { return {}; }
  std::vector<std::string> list_with_extension(std::string_view) const override { return {}; }

 private:
  // Walks from root_ one component at a time and compares each with the real folder entries, which
  // is what makes the match case-insensitive on a case-sensitive file system. A name with no
  // components left stays at root_ and fails the regular file test at the end.
  std::optional<fs::path> resolve(std::string_view name) const {
    const std::string_view t = quibrel::trim_ascii(name);
    // The second character is tested for a colon to refuse drive names such as "C:x".
    if (t.empty() || t.front() == '/' || t.front() == '\\' || (t.size() >= 2 && t[1] == ':')) return std::nullopt;
    const std::string norm = quibrel::normalize_path(t);
    fs::path cur = root_;
    std::size_t start = 0;
    while (start <= norm.size()) {
      const std::size_t slash = norm.find('/', start);
      const std::string part = norm.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      // After the last component start is set one past norm.size(), which ends the loop. For "a/b"
      // it goes 0, 2, 4. With a trailing slash start equals the size, where substr is still valid
      // and gives an empty part that is skipped.
      start = slash == std::string::npos ? norm.size() + 1 : slash + 1;
      if (part.empty() || part == ".") continue;
      // Going up could leave root_, so the whole name is refused even if it would come back
      // inside.
      if (part == "..") return std::nullopt;
      std::error_code ec;
      std::optional<fs::path> found;
      // If cur cannot be opened as a folder, for instance because it is a file with components
      // still to come, the loop body does not run and ec is set. Where entries differ only in
      // case, the first one the iterator yields wins, and that order is unspecified.
      for (const auto& e : fs::directory_iterator(cur, ec)) {
        if (quibrel::ascii_iequals(e.path().filename().string(), part)) {
          found = e.path();
          break;
        }
      }
      if (ec || !found) return std::nullopt;
      cur = *found;
    }
    std::error_code ec;
    if (!fs::is_regular_file(cur, ec)) return std::nullopt;
    return cur;
  }

  fs::path root_;
};

int run(const quibrel::tool::Args& args) {
  std::string in, out, base;
  bool have_base = false;
  bool usage = false;
  std::vector<std::string> pos;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--base") {
      // The value is required and --base may be given once; either mistake ends the parsing and
      // leads to the usage text.
      if (i + 1 >= args.size() || have_base) {
        usage = true;
        break;
      }
      base = args[++i];
      have_base = true;
    } else {
      pos.push_back(args[i]);
    }
  }
  if (usage || pos.size() != 2) {
    std::fprintf(stderr, "usage: quibrel-tool decode-image IN OUT.png [--base PATH]\n");
    return 2;
  }
  in = pos[0];
  out = pos[1];
  auto fail = [](const CoreError& e) {
    std::fprintf(stderr, "%s\n", e.fmt().c_str());
    return 1;
  };
  auto bytes = read_regular_file(in);
  if (!bytes) return fail(bytes.error());

  // These live at function scope because the loader refers to them and is used by decode_image
  // after the block that fills it has ended.
  std::optional<FolderSource> folder;
  std::optional<Bytes> base_file;
  bool base_used = false;
  quibrel::gfx::BaseImageLoader loader;
  if (have_base) {
    std::error_code ec;
    if (fs::is_directory(base, ec)) {
      folder.emplace(base);
      loader = quibrel::gfx::ProviderImageLoader(*folder);
    } else {
      // A path that does not exist also lands here, and read_regular_file supplies the error
      // message.
      auto b = read_regular_file(base);
      if (!b) return fail(b.error());
      base_file = std::move(*b);
      // A single base file answers the first request whatever name is asked for. Its bytes are
      // moved out then, so base_used turns further requests into "not found" instead of handing
      // over an emptied vector.
      loader = [&](std::string_view name) -> Result<Bytes> {
        if (base_used) return CoreError::asset_not_found(std::string(name));
        base_used = true;
        return std::move(*base_file);
      };
    }
  }
  auto img = quibrel::gfx::decode_image(*bytes, have_base ? &loader : nullptr, 0);
  if (!img) return fail(img.error());
  const auto& s = img->surface;
  // Checked before writing, so an empty picture leaves no output file behind.
  if (s.empty()) {
    std::fprintf(stderr, "image is empty (%ux%u): nothing written\n", s.width, s.height);
    return 1;
  }
  auto st = quibrel::gfx::write_png_rgba(out, s);
  if (!st) return fail(st.error());
  std::printf("%s %ux%u offset %d,%d canvas %ux%u\n", img->format.debug_text().c_str(), s.width, s.height,
              s.offset_x, s.offset_y, s.canvas_width, s.canvas_height);
  return 0;
}

}  // namespace

QBR_TOOL_COMMAND(decode_image, "decode a game or standard picture to an RGBA PNG") {
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quibrel-tool: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "quibrel-tool: unexpected failure\n");
    return 1;
  }
}
