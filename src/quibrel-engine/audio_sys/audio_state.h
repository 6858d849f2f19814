// AudioState: the engine's side of the sound. One record per engine, alive as long as the engine:
// a copy of the shared mixer handle, the BGM.CSV table, a cache of decoded sounds, the per-slot
// bookkeeping of the BGM, SE and voice syscall groups, the script's volumes, the host's volume
// factors and the audio flags. Only the engine thread touches it; every mixer call takes the
// mixer's own lock, and no lock is held across the work done here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "quibrel-audio/decoded_audio.h"
#include "quibrel-audio/metadata.h"
#include "quibrel-audio/mixer.h"
#include "quibrel-core/file_source.h"

namespace quibrel {

// The folder lists sounds are looked up in, by kind.
using SoundFolders = std::span<const std::string_view>;
inline constexpr std::array<std::string_view, 3> kBgmFolders{"", "bgm/", "wav/"};
inline constexpr std::array<std::string_view, 4> kSeFolders{"", "se/", "wav/", "sysse/"};
inline constexpr std::array<std::string_view, 4> kVoiceFolders{"", "voice/", "bgv/", "wav/"};

// The sound cache's bounds: entries, bytes of 16-bit samples, and the largest sound it keeps.
inline constexpr std::size_t kSoundCacheEntries = 32;
inline constexpr std::uint64_t kSoundCacheBytes = 24ull << 20;
inline constexpr std::size_t kSoundCacheMaxSamples = 4u << 20;

struct CachedSound {
  PcmSound sound;
  std::uint64_t last_use = 0;
};

struct PreloadedSound {
  std::string name;  // as the script gave it
  PcmSound sound;
  std::uint32_t volume = kMixerFullVolume;
  bool looping = false;
};

// Per-name sound settings registered by id (the SE and voice groups).
struct SoundInfo {
  std::string name;  // ASCII upper case; an empty name matches nothing
  std::uint32_t volume = kMixerFullVolume;
  bool enabled = true;
};

// The ordered maps make every walk (the settings lookup, the report) the same in every run.
using SoundInfoMap = std::map<std::int32_t, SoundInfo>;
using SlotNames = std::map<std::uint16_t, std::string>;

// What the state report shows of the sound (see report()).
struct AudioReport {
  std::uint64_t voices_loaded = 0;
  std::uint64_t voices_playing = 0;
  nlohmann::json audio;
};

// (enabled, volume) of the first entry, in ascending id, whose non-empty name is a prefix of the
// upper-cased sound name; (true, 10000) without one.
std::pair<bool, std::uint32_t> find_sound_info(const SoundInfoMap& infos, std::string_view name);

class AudioState {
 public:
  // AudioState::new: every field at its initial value around a copy of the engine's mixer.
  explicit AudioState(Mixer engine_mixer) : mixer(std::move(engine_mixer)) {}

  // A decoded sound by name, from the cache or from the first candidate path that decodes:
  // each folder of the list, and within it the name, name.ogg and name.wav (only the name when
  // it holds a '.'). Never fails: nullptr when nothing decodes. Works without files for a cached
  // name. Sounds above kSoundCacheMaxSamples samples are returned without being cached.
  PcmSound load_sound(const FileSource* files, std::string_view name, SoundFolders folders);

  // Reads BGM.CSV ("BGM.CSV", "csv/BGM.CSV", "data/BGM.CSV") into the table; its row count, or
  // 0 with the table unchanged when none exists.
  std::uint64_t load_bgm_table(const FileSource* files);

  void clear_cache() noexcept;

  // The BGM that is playing (channel 3 playing and not paused): the mixer's name, else the
  // recorded name of the current slot or of the other one; none otherwise.
  std::optional<std::string> current_bgm() const;

  // The voice stop at message advance (only when stop_voices_on_advance is set).
  void stop_pending_voices();

  // Stops every sound and forgets what plays; the cache, the table, the preloads, the settings
  // maps, the volumes and the flags stay. A pending SE wait is dropped too.
  void reset();

  void apply_bgm_volume();
  void apply_se_volumes();
  void apply_voice_volume();
  void apply_duck_volume();

  // Starts the BGM `name` on slot (max(slot, 0) & 1); BGM.CSV loop points win over the file's.
  // The name is recorded even when the sound does not load. Returns the slot used.
  std::int32_t play_bgm(const FileSource* files, std::int32_t slot, std::string_view name, bool looping,
                        std::uint32_t fade_ms, std::uint32_t volume);
  // A sound effect for the engine (UI-layer actions): a negative slot takes the first idle voice.
  void play_se(const FileSource* files, std::int32_t slot, std::string_view name, bool looping,
               std::uint32_t fade_ms);
  // A voice line (a name, or a .mix list of names played on consecutive slots from `slot`).
  // Returns the first slot started or recorded, or -1.
  std::int32_t play_voice(const FileSource* files, std::int32_t slot, std::string_view name, std::uint32_t volume);

  // The first SE slot in [start, end) whose voice is not playing (idle or paused).
  std::optional<std::uint16_t> find_idle_se_slot(std::uint16_t start, std::uint16_t end) const;

  // The audio section of the state report; lists at most `limit` voices. Only reads.
  AudioReport report(std::size_t limit) const;

  // ---- the record ----
  std::optional<std::int32_t> pending_voice_call;
  Mixer mixer;
  SoundTable sound_table;
  std::map<std::string, CachedSound> sound_cache;
  SlotNames bgm_names;
  std::map<std::uint16_t, std::int32_t> bgm_file_args;
  std::map<std::uint16_t, PreloadedSound> loaded_bgm;
  std::map<std::uint16_t, PreloadedSound> loaded_se;
  SoundInfoMap se_info;
  std::map<std::uint16_t, std::int32_t> se_frequencies;
  SoundInfoMap voice_info;
  SlotNames pending_voices;
  std::map<std::int32_t, bool> bgv_enabled;
  SlotNames bgv_names;
  std::uint64_t cache_bytes = 0;
  std::uint64_t use_counter = 0;
  std::optional<std::uint16_t> se_wait;
  std::uint32_t master_volume = kMixerFullVolume;
  std::uint32_t bgm_volume = kMixerFullVolume;
  std::uint32_t auto_volume_level = 5000;
  std::uint32_t se_volume = kMixerFullVolume;
  std::uint32_t voice_volume = kMixerFullVolume;
  std::uint32_t voice_percent = 100;
  std::int32_t voice_value = 0;
  std::uint32_t bgv_volume = kMixerFullVolume;
  std::uint32_t bgv_auto_volume = kMixerFullVolume;
  std::uint32_t host_bgm_factor = kMixerFullVolume;
  std::uint32_t host_se_factor = kMixerFullVolume;
  std::uint32_t host_voice_factor = kMixerFullVolume;
  std::int32_t current_bgm_slot = 0;
  bool master_muted = false;
  bool bgm_muted = false;
  bool auto_volume_enabled = false;
  bool auto_volume_muted = false;
  bool se_muted = false;
  bool voice_muted = false;
  bool voice_enabled = true;
  bool stop_voices_on_advance = true;
  bool voice_autopan = false;
  bool bgv_muted = false;
  std::uint8_t channel_mapping_mode = 2;

 private:
  void evict_for(std::uint64_t size);
};

}  // namespace quibrel
