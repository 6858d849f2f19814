// Vfs: the mounted game folder. Mounting indexes everything once (loose files, the data
// folder, the archives of archive.dat, the root PAC archives, the language overlays and the
// patch folders); lookups then never touch the disk except to read the bytes of a hit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quibrel-archive/inflate.h"
#include "quibrel-archive/pac.h"
#include "quibrel-core/file_source.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {

class Vfs final : public FileSource {
 public:
  inline static constexpr std::size_t kMissingRingSize = 32;
  inline static constexpr int kMaxFolderDepth = 32;

  // Mounts the folder. Fails (Io) only when the root cannot be listed; a bad archive, and a link
  // whose target lies outside the folder, is skipped with a "\tSkipping {name}: {reason}"
  // warning. Links to files inside the folder are indexed as their targets; folder links are not
  // followed.
  static Result<std::unique_ptr<Vfs>> open_game(const std::filesystem::path& root);

  Vfs(const Vfs&) = delete;
  Vfs& operator=(const Vfs&) = delete;
  ~Vfs() override;

  // FileSource. A miss is AssetNotFound with the name as asked and is remembered in the ring.
  Result<std::vector<std::uint8_t>> read(std::string_view name) const override;
  bool exists(std::string_view name) const override;
  std::vector<std::string> list() const override;
  std::vector<std::string> list_with_extension(std::string_view ext) const override;
  // The size on disk or in its archive; nullopt on a miss (which is not remembered in the ring).
  std::optional<std::uint64_t> stored_size(std::string_view name) const override;

  // Contents of every indexed file with this file name in any folder (loose files first, by
  // path, then archive entries in lookup order), leaving out the save folder and leftover
  // backup folders. Never fails; unreadable files are left out.
  std::vector<std::vector<std::uint8_t>> find_and_read(std::string_view file_name) const;

  // The same files in the same order, handed to `visit` one at a time (only one is held in
  // memory); stops as soon as `visit` returns false. Archive entries may overlap, so the
  // total of all copies is not bounded by the game's size: callers that need only some of
  // them should use this.
  void visit_named(std::string_view file_name, const std::function<bool(std::vector<std::uint8_t>&)>& visit) const;

  // The disk path of a loose file or a folder-mount file; never an archive entry.
  std::optional<std::filesystem::path> real_path(std::string_view name) const;

  // The newest missing names (at most 32), oldest first.
  std::vector<std::string> missing_assets() const;
  void clear_missing_assets();

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::vector<std::string>& warnings() const noexcept { return warnings_; }
  // File names of every mounted archive, sorted by byte order, without duplicates.
  const std::vector<std::string>& mounted_archives() const noexcept { return archive_names_; }
  std::optional<PacVersion> pac_version() const noexcept { return pac_version_; }
  TextLanguage language() const noexcept { return language_; }

  // The inflate cap of the script-file rule (tests use a small one).
  void set_inflate_cap(std::size_t cap) noexcept { inflate_cap_ = cap; }

 private:
  struct DiskFile {
    std::string rel;  // path relative to the root as on disk, '/' separated
    std::filesystem::path path;
  };
  struct Entry {
    std::string name;  // spelling as stored
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  // One source of names: an archive or a folder mount.
  struct Mount {
    bool is_archive = false;
    std::string label;              // archive file name / folder name
    std::filesystem::path archive;  // archive path
    std::unordered_map<std::string, Entry> entries;  // archive: key -> entry
    std::vector<std::string> order;                  // archive keys in table order
    std::unordered_map<std::string, const DiskFile*> files;  // folder: key relative to it
  };
  struct Hit {
    const DiskFile* disk = nullptr;
    const Mount* archive = nullptr;
    const Entry* entry = nullptr;
  };

  explicit Vfs(std::filesystem::path root);

  void index_tree();
  void mount_all();
  bool mount_archive(const DiskFile& file, std::vector<Mount>& into);
  std::optional<Hit> lookup(const std::string& key) const;
  Result<std::vector<std::uint8_t>> read_hit(const Hit& hit) const;
  void record_missing(std::string_view raw, const std::string& key) const;

  std::filesystem::path root_;
  std::unordered_map<std::string, DiskFile> loose_;  // key: collapsed normalised path
  std::vector<const DiskFile*> loose_sorted_;        // by relative path
  // Lookup order after the loose index: every mount newest first, then patch folders.
  std::vector<Mount> mounts_;
  std::vector<Mount> patches_;
  std::vector<std::string> warnings_;
  std::vector<std::string> archive_names_;
  std::optional<PacVersion> pac_version_;
  TextLanguage language_ = TextLanguage::Default;
  std::size_t inflate_cap_ = kScriptInflateCap;

  mutable std::mutex ring_mutex_;
  mutable std::deque<std::string> missing_;
};

// The lookup key of a name: normalize_path with runs of '/' collapsed; empty for names that
// must find nothing (absolute names, ".." components, empty names).
std::string vfs_lookup_key(std::string_view name);

}  // namespace quibrel
