/*
 * Presents a game folder and its PAC archives as one tree of names. open_game runs index_tree,
 * which records loose files in loose_, then mount_all, whose folder mounts point into loose_, so
 * that order is fixed and loose_ must keep its elements afterwards. A read turns the name into a
 * key, lets lookup pick the source, loads the bytes and unwraps core scripts. Lookup tries loose
 * files, then mounts from newest to oldest, then patch folders. Reads leave this index alone and
 * change just the list of missing names, guarded by ring_mutex_.
 */
#include "quibrel-archive/vfs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "quibrel-archive/archive_list.h"
#include "quibrel-core/path.h"
#include "quibrel-core/regular_file.h"

namespace fs = std::filesystem;

namespace quibrel {
namespace {

std::string collapse_slashes(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

std::string_view last_component(std::string_view key) {
  const std::size_t cut = key.find_last_of('/');
  return cut == std::string_view::npos ? key : key.substr(cut + 1);
}

// Leftover copies that find_and_read leaves out: the root-level save folder and any folder
// named backup, 备份 (backup) or 补丁 (patch).
bool in_skipped_folder(std::string_view key) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t end = key.find('/', start);
    if (end == std::string_view::npos) return false;  // the last component is the file itself
    const std::string_view part = key.substr(start, end - start);
    // Expects a lower-case key. "save" counts only as the first folder, so save/a.dat is left out
    // but data/save/a.dat is not; the other names count at any depth.
    if (first && part == "save") return true;
    if (part == "backup" || part == "\xE5\xA4\x87\xE4\xBB\xBD" || part == "\xE8\xA1\xA5\xE4\xB8\x81") return true;
    first = false;
    start = end + 1;
  }
}

// Accepts "patch" followed by nothing or by digits alone: patch and Patch02 match, patch_old does
// not.
bool is_patch_folder_name(std::string_view name) {
  if (!ascii_istarts_with(name, "patch")) return false;
  for (char c : name.substr(5)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The underscore is required before the suffix: text_chs.pac is an overlay, textchs.pac an
// ordinary archive.
std::optional<TextLanguage> overlay_language(std::string_view lower_name) {
  if (lower_name == "chs.pac" || lower_name.ends_with("_chs.pac")) return TextLanguage::SimplifiedChinese;
  if (lower_name == "cht.pac" || lower_name.ends_with("_cht.pac")) return TextLanguage::TraditionalChinese;
  return std::nullopt;
}

// Returns exactly `size` bytes or an error. The buffer is allocated before reading, so callers
// pass a size already bounded by the file.
Result<std::vector<std::uint8_t>> read_range(const fs::path& path, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  // A stream need not set errno when opening fails, so zero is reported as EIO.
  if (!in) return CoreError::io_errno(path.string(), errno ? errno : EIO);
  if (offset != 0) in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  // A failed seek leaves the stream in a failed state, so it is reported here as a short read too.
  if (size != 0 && !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size))) {
    return CoreError::io(fmt::format("{}: short read ({} bytes at {})", path.string(), size, offset));
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return CoreError::io_errno(path.string(), ec.value());
  return read_range(path, 0, size);
}

}  // namespace

std::string vfs_lookup_key(std::string_view name) {
  // Names that are absolute or climb with a parent component get the empty key, which lookup and
  // real_path treat as no match, so they cannot reach outside the tree.
  if (is_absolute_name(name) || has_parent_component(name)) return {};
  return collapse_slashes(normalize_path(name));
}

Vfs::Vfs(fs::path root) : root_(std::move(root)) {}
Vfs::~Vfs() = default;

Result<std::unique_ptr<Vfs>> Vfs::open_game(const fs::path& root) {
  std::error_code ec;
  // index_tree passes over folders it cannot list, so without this probe an unreadable root would
  // open as an empty game.
  fs::directory_iterator probe(root, ec);
  if (ec) return CoreError::io_errno(root.string(), ec.value());
  std::unique_ptr<Vfs> vfs(new Vfs(root));
  vfs->index_tree();
  vfs->mount_all();
  return vfs;
}

void Vfs::index_tree() {
  // One walk of the tree; folder links are not followed, so the walk cannot loop. A file link is
  // indexed (as its target) only when the target lies inside the game folder; a link leading out
  // of it is skipped with a warning, so a folder cannot serve files from elsewhere on the device.
  std::error_code root_ec;
  // If the root itself cannot be resolved, no link can be proven to lie inside it, and root_ec
  // makes the test below skip each one.
  const fs::path real_root = fs::canonical(root_, root_ec);
  // A folder still to be listed; rel is its path from the root in the spelling on disk, empty for
  // the root.
  struct Pending {
    fs::path dir;
    std::string rel;
    int depth;
  };
  std::vector<Pending> stack{{root_, {}, 0}};
  while (!stack.empty()) {
    Pending cur = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(cur.dir, ec);
    if (ec) continue;
    for (auto e = fs::begin(it); e != fs::end(it); e.increment(ec)) {
      if (ec) break;
      const std::string name = e->path().filename().string();
      const std::string rel = cur.rel.empty() ? name : cur.rel + "/" + name;
      std::error_code sec;
      const fs::file_status link = e->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(link)) {
        // The root has depth 0, so with a limit of 3, folders at depths 0, 1 and 2 are listed and
        // deeper ones are left out without a warning.
        if (cur.depth + 1 < kMaxFolderDepth) stack.push_back({e->path(), rel, cur.depth + 1});
        continue;
      }
      fs::path path = e->path();
      if (fs::is_symlink(link)) {
        std::error_code tec;
        if (!fs::exists(path, tec)) continue;  // dangling: nothing to read
        fs::path target = fs::canonical(path, tec);
        if (root_ec || tec || !lies_within(target, real_root)) {
          warnings_.push_back(fmt::format("\tSkipping {}: the link leads outside the game folder", rel));
          continue;
        }
        // Later reads open the resolved target, while rel and the key keep the link's own name.
        path = std::move(target);
      }
      // A link to a folder inside the game also ends here, since its target is not a regular file.
      if (!fs::is_regular_file(path, sec) || sec) continue;
      std::string key = collapse_slashes(normalize_path(rel));
      if (key.empty()) continue;
      // Names that differ only in ASCII case share a key; the first one met stays.
      loose_.try_emplace(std::move(key), DiskFile{rel, std::move(path)});
    }
  }
  loose_sorted_.reserve(loose_.size());
  for (const auto& [key, file] : loose_) loose_sorted_.push_back(&file);
  std::sort(loose_sorted_.begin(), loose_sorted_.end(),
            [](const DiskFile* a, const DiskFile* b) { return a->rel < b->rel; });
}

// Adds to `into` only after the whole table has passed its checks. A failure becomes a warning and
// false, so one bad archive does not stop the game from opening.
bool Vfs::mount_archive(const DiskFile& file, std::vector<Mount>& into) {
  // For a file link this is the target's name, because index_tree stored the resolved path.
  const std::string name = file.path.filename().string();
  auto skip = [&](const CoreError& err) {
    warnings_.push_back(fmt::format("\tSkipping {}: {}", name, err.fmt()));
    return false;
  };
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file.path, ec);
  if (ec) return skip(CoreError::io_errno(file.path.string(), ec.value()));
  // An archive may be shorter than the V2 header: a V1 file without entries can be 2 bytes long,
  // and asking for 12 would fail as a short read.
  auto head = read_range(file.path, 0, std::min<std::uintmax_t>(size, kPacV2HeaderSize));
  if (!head) return skip(head.error());
  auto table_size = pac_table_size(*head, size, name);
  if (!table_size) return skip(table_size.error());
  // The table size was checked against the file size: this allocation is bounded by the file.
  auto table_bytes = read_range(file.path, 0, *table_size);
  if (!table_bytes) return skip(table_bytes.error());
  auto table = read_pac_table(*table_bytes, size, name);
  if (!table) return skip(table.error());

  Mount m;
  m.is_archive = true;
  m.label = name;
  m.archive = file.path;
  for (const PacEntry& pe : table->entries) {
    std::string key = vfs_lookup_key(pe.name);
    // Drops just this entry, as no lookup could ever reach it.
    if (key.empty()) continue;
    // The first record of a name wins.
    if (m.entries.try_emplace(key, Entry{pe.name, pe.offset, pe.size}).second) m.order.push_back(std::move(key));
  }
  into.push_back(std::move(m));
  // V2 sticks once seen: mounting V1, V2, V1 archives leaves V2.
  if (!pac_version_ || table->version == PacVersion::V2) pac_version_ = table->version;
  // The list must stay sorted for the binary search; inserting at the upper bound keeps it so, and
  // equal file names from different folders appear once.
  if (!std::binary_search(archive_names_.begin(), archive_names_.end(), name)) {
    archive_names_.insert(std::upper_bound(archive_names_.begin(), archive_names_.end(), name), name);
  }
  return true;
}

void Vfs::mount_all() {
  // Root entries (the index only holds files, so folders are found by listing the root).
  std::vector<std::pair<std::string, std::string>> root_dirs;  // (lower name, name)
  {
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    for (auto e = fs::begin(it); !ec && e != fs::end(it); e.increment(ec)) {
      std::error_code sec;
      // Testing the link's own status leaves out linked folders, whose content index_tree did not
      // index either.
      if (fs::is_directory(e->symlink_status(sec)) && !sec) {
        const std::string n = e->path().filename().string();
        root_dirs.emplace_back(ascii_lowercase(n), n);
      }
    }
    // Sorting makes the result independent of the listing order. It compares text, not numbers, so
    // patch10 comes before patch2.
    std::sort(root_dirs.begin(), root_dirs.end());
  }
  auto folder_mount = [&](const std::string& dir_name) {
    Mount m;
    m.label = dir_name;
    // The slash keeps data2/a.pgd out of the mount for data. Keys lose the prefix, so
    // data/bg/a.pgd is found as bg/a.pgd.
    const std::string prefix = ascii_lowercase(dir_name) + "/";
    for (const auto& [key, file] : loose_) {
      if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) {
        m.files.emplace(key.substr(prefix.size()), &file);
      }
    }
    return m;
  };

  // Mount order, oldest first: data folder, archive.dat archives, root archives, overlays.
  std::vector<Mount> oldest_first;
  std::optional<std::string> data_dir;
  for (const auto& [lower, name] : root_dirs) {
    if (lower == "data") {
      data_dir = name;
      oldest_first.push_back(folder_mount(name));
      // Folders spelled Data and data share the prefix data/, so one mount already covers both.
      break;
    }
  }

  std::set<std::string> mounted_keys;
  const DiskFile* list_file = nullptr;
  // A list in the root hides the one in the data folder.
  if (auto it = loose_.find("archive.dat"); it != loose_.end()) {
    list_file = &it->second;
  } else if (data_dir) {
    if (auto it2 = loose_.find(ascii_lowercase(*data_dir) + "/archive.dat"); it2 != loose_.end()) {
      list_file = &it2->second;
    }
  }
  if (list_file) {
    auto bytes = read_whole(list_file->path);
    if (!bytes) {
      warnings_.push_back(fmt::format("\tSkipping {}: {}", list_file->path.filename().string(), bytes.error().fmt()));
    } else {
      for (const ArchiveListEntry& line : parse_archive_list(*bytes)) {
        if (line.refusal) {
          warnings_.push_back(fmt::format("\tSkipping {}: {}", line.path,
                                          CoreError::invalid_archive("archive.dat", *line.refusal).fmt()));
          continue;
        }
        const std::string key = vfs_lookup_key(line.path);
        // Listed paths start at the game root, even when the list itself came from the data
        // folder.
        const auto hit = loose_.find(key);
        if (key.empty() || hit == loose_.end()) {
          warnings_.push_back(fmt::format("\tSkipping {}: {}", line.path, CoreError::asset_not_found(line.path).fmt()));
          continue;
        }
        // The key is noted before mounting, so a listed archive that fails is not tried again
        // among the root archives. Later lines are mounted later and win over earlier ones.
        if (!mounted_keys.insert(key).second) continue;  // listed twice
        mount_archive(hit->second, oldest_first);
      }
    }
  }

  // Root archives and overlays: files directly in the root ending ".pac".
  std::vector<std::pair<std::string, const DiskFile*>> root_pacs;
  std::map<TextLanguage, std::vector<std::pair<std::string, const DiskFile*>>> overlays;
  for (const auto& [key, file] : loose_) {
    if (key.find('/') != std::string::npos || !key.ends_with(".pac")) continue;
    // Tested before mounted_keys, so an overlay that archive.dat already mounted still takes part
    // in choosing the language.
    if (auto lang = overlay_language(key)) {
      overlays[*lang].emplace_back(key, &file);
    } else if (!mounted_keys.count(key)) {
      root_pacs.emplace_back(key, &file);
    }
  }
  // Name order decides precedence here too: b.pac is mounted after a.pac and so overrides it.
  std::sort(root_pacs.begin(), root_pacs.end());
  for (const auto& [key, file] : root_pacs) mount_archive(*file, oldest_first);

  // With overlays for both languages, Simplified Chinese is chosen and the loop below leaves the
  // Traditional ones unmounted.
  if (overlays.count(TextLanguage::SimplifiedChinese)) {
    language_ = TextLanguage::SimplifiedChinese;
  } else if (overlays.count(TextLanguage::TraditionalChinese)) {
    language_ = TextLanguage::TraditionalChinese;
  }
  if (language_ != TextLanguage::Default) {
    auto& chosen = overlays[language_];
    std::sort(chosen.begin(), chosen.end());
    for (const auto& [key, file] : chosen) {
      // An overlay named in archive.dat keeps the place it got there instead of moving to the top.
      if (!mounted_keys.count(key)) mount_archive(*file, oldest_first);
    }
  }

  // Lookup order: newest mount first, then the patch folders (fallbacks) in name order. This
  // is the one place that decides precedence.
  mounts_.assign(std::make_move_iterator(oldest_first.rbegin()), std::make_move_iterator(oldest_first.rend()));
  for (const auto& [lower, name] : root_dirs) {
    // Not reversed, unlike mounts_: the first folder in name order wins, so patch1 is searched
    // before patch2.
    if (is_patch_folder_name(name)) patches_.push_back(folder_mount(name));
  }
}

// A hit has either disk set, or archive and entry together; read_hit and stored_size rely on that.
// The pointers refer to this object's own index. For bg/a.pgd, a loose file at that path wins,
// then the archives, and data/bg/a.pgd answers only after they miss.
std::optional<Vfs::Hit> Vfs::lookup(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  if (auto it = loose_.find(key); it != loose_.end()) return Hit{&it->second, nullptr, nullptr};
  for (const auto* group : {&mounts_, &patches_}) {
    for (const Mount& m : *group) {
      if (m.is_archive) {
        if (auto it = m.entries.find(key); it != m.entries.end()) return Hit{nullptr, &m, &it->second};
      } else if (auto it = m.files.find(key); it != m.files.end()) {
        return Hit{it->second, nullptr, nullptr};
      }
    }
  }
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> Vfs::read_hit(const Hit& hit) const {
  if (hit.disk) return read_whole(hit.disk->path);
  return read_range(hit.archive->archive, hit.entry->offset, hit.entry->size);
}

void Vfs::record_missing(std::string_view raw, const std::string& key) const {
  std::string entry = key;
  // Absolute names have no key; keeping the last component records /x/bg/a.pgd as a.pgd, without
  // the folders of the device.
  if (is_absolute_name(raw)) {
    entry = std::string(last_component(collapse_slashes(normalize_path(raw))));
  } else if (entry.empty()) {
    entry = collapse_slashes(normalize_path(raw));
  }
  if (entry.empty()) return;
  std::lock_guard lock(ring_mutex_);
  // A name already in the list keeps its position, so repeated misses do not push others out; at
  // the size limit the oldest goes first.
  if (std::find(missing_.begin(), missing_.end(), entry) != missing_.end()) return;
  missing_.push_back(std::move(entry));
  while (missing_.size() > kMissingRingSize) missing_.pop_front();
}

Result<std::vector<std::uint8_t>> Vfs::read(std::string_view name) const {
  const std::string key = vfs_lookup_key(name);
  const auto hit = lookup(key);
  if (!hit) {
    // Only a failed lookup is recorded; a file that is found but cannot be read returns its error
    // without an entry. exists and stored_size record nothing.
    record_missing(name, key);
    return CoreError::asset_not_found(std::string(name));
  }
  QBR_ASSIGN(auto bytes, read_hit(*hit));
  return unwrap_script_file(name, std::move(bytes), inflate_cap_);
}

bool Vfs::exists(std::string_view name) const { return lookup(vfs_lookup_key(name)).has_value(); }

std::optional<std::uint64_t> Vfs::stored_size(std::string_view name) const {
  const auto hit = lookup(vfs_lookup_key(name));
  if (!hit) return std::nullopt;
  // The size as stored: for a zlib-wrapped script, read can return more bytes than this.
  if (hit->entry) return hit->entry->size;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(hit->disk->path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::vector<std::string> Vfs::list() const {
  std::map<std::string, std::string> seen;  // key -> spelling (first in lookup order)
  // Inserting in lookup order keeps the spelling of the copy that a read would pick. A file in the
  // data folder is listed twice, as data/bg/a.pgd and, through its mount, as bg/a.pgd. The result
  // is sorted by key.
  for (const auto& [key, file] : loose_) seen.try_emplace(key, file.rel);
  for (const auto* group : {&mounts_, &patches_}) {
    for (const Mount& m : *group) {
      if (m.is_archive) {
        for (const std::string& key : m.order) seen.try_emplace(key, m.entries.at(key).name);
      } else {
        for (const auto& [key, file] : m.files) {
          // Takes the end of the disk spelling that matches the key: rel Data/BG/a.pgd has 13
          // characters and key bg/a.pgd has 8, which gives BG/a.pgd. This needs keys to keep the
          // length of the name they came from.
          seen.try_emplace(key, file->rel.substr(file->rel.size() - key.size()));
        }
      }
    }
  }
  std::vector<std::string> out;
  out.reserve(seen.size());
  for (auto& [key, spelling] : seen) out.push_back(std::move(spelling));
  return out;
}

std::vector<std::string> Vfs::list_with_extension(std::string_view ext) const {
  std::string suffix = ascii_lowercase(trim_ascii(ext));
  // The dot keeps "pgd" from matching a name such as xpgd; ext may be given with or without it.
  if (suffix.empty() || suffix.front() != '.') suffix.insert(suffix.begin(), '.');
  std::vector<std::string> out;
  for (std::string& n : list()) {
    // Spellings from archives can still contain backslashes, so both separators count.
    const std::size_t cut = n.find_last_of("/\\");
    const std::string_view last = cut == std::string::npos ? std::string_view(n) : std::string_view(n).substr(cut + 1);
    if (ascii_iends_with(last, suffix)) out.push_back(std::move(n));
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> Vfs::find_and_read(std::string_view file_name) const {
  std::vector<std::vector<std::uint8_t>> out;
  // Returning true each time collects every copy that could be read, in visiting order.
  visit_named(file_name, [&](std::vector<std::uint8_t>& bytes) {
    out.push_back(std::move(bytes));
    return true;
  });
  return out;
}

void Vfs::visit_named(std::string_view file_name,
                      const std::function<bool(std::vector<std::uint8_t>&)>& visit) const {
  const std::string want = ascii_lowercase(trim_ascii(file_name));
  // Takes a bare file name; one with a folder part visits nothing.
  if (want.empty() || want.find_first_of("/\\") != std::string::npos) return;
  // false once `visit` asked to stop.
  auto take = [&](Result<std::vector<std::uint8_t>> bytes) {
    // A copy that cannot be read or unwrapped is passed over, and the visit goes on to the next
    // one.
    if (!bytes) return true;
    auto unwrapped = unwrap_script_file(file_name, std::move(*bytes), inflate_cap_);
    if (!unwrapped) return true;
    return visit(*unwrapped);
  };
  // Goes through the copies in path order rather than picking the one lookup would choose.
  for (const DiskFile* f : loose_sorted_) {
    const std::string key = collapse_slashes(normalize_path(f->rel));
    if (last_component(key) != want || in_skipped_folder(key)) continue;
    if (!take(read_whole(f->path))) return;
  }
  for (const auto* group : {&mounts_, &patches_}) {
    for (const Mount& m : *group) {
      // Files of folder mounts are also in loose_sorted_, so visiting them here would hand them
      // out twice.
      if (!m.is_archive) continue;
      for (const std::string& key : m.order) {
        if (last_component(key) != want || in_skipped_folder(key)) continue;
        const Entry& e = m.entries.at(key);
        if (!take(read_range(m.archive, e.offset, e.size))) return;
      }
    }
  }
}

std::optional<fs::path> Vfs::real_path(std::string_view name) const {
  const std::string key = vfs_lookup_key(name);
  if (key.empty()) return std::nullopt;
  if (auto it = loose_.find(key); it != loose_.end()) return it->second.path;
  for (const auto* group : {&mounts_, &patches_}) {
    for (const Mount& m : *group) {
      // Archive entries have no file of their own. A name held by both an archive and the data
      // folder therefore gives the data folder's path, although read returns the archive's bytes.
      if (m.is_archive) continue;
      if (auto it = m.files.find(key); it != m.files.end()) return it->second->path;
    }
  }
  return std::nullopt;
}

std::vector<std::string> Vfs::missing_assets() const {
  // The copy is made under the lock because a read on another thread may be adding to the list; it
  // runs from oldest to newest.
  std::lock_guard lock(ring_mutex_);
  return {missing_.begin(), missing_.end()};
}

void Vfs::clear_missing_assets() {
  std::lock_guard lock(ring_mutex_);
  missing_.clear();
}

}  // namespace quibrel
