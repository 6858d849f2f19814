// AudioState: the sound loader with its cache, BGM.CSV, the current BGM, the voice stop at
// message advance, the reset, the settings lookup and the channel volume rules.
#include "quibrel-engine/audio_sys/audio_state.h"

#include <algorithm>
#include <limits>

#include "quibrel-audio/decode.h"
#include "quibrel-core/path.h"

namespace quibrel {
namespace {

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// v x f / 10000 with both capped at full volume.
std::uint32_t scaled(std::uint32_t v, std::uint32_t f) noexcept {
  const std::uint64_t p = static_cast<std::uint64_t>(std::min(v, kMixerFullVolume)) * std::min(f, kMixerFullVolume);
  return static_cast<std::uint32_t>(p / kMixerFullVolume);
}

// The decoder's hint: the text after the last '.', lower-cased; none without a '.'.
std::optional<std::string> decode_hint(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return ascii_lowercase(path.substr(dot + 1));
}

PcmSound decode_candidate(const FileSource& files, const std::string& path) {
  auto bytes = files.read(path);
  if (!bytes) return nullptr;
  const std::optional<std::string> hint = decode_hint(path);
  auto decoded = decode_audio_bytes(*bytes, hint ? std::optional<std::string_view>(*hint) : std::nullopt);
  if (!decoded) return nullptr;  // a damaged file is the same as a missing one here
  return std::make_shared<const DecodedAudio>(std::move(decoded).value());
}

}  // namespace

std::pair<bool, std::uint32_t> find_sound_info(const SoundInfoMap& infos, std::string_view name) {
  const std::string upper = ascii_uppercase(name);
  for (const auto& [id, info] : infos) {
    if (!info.name.empty() && info.name.size() <= upper.size() && upper.compare(0, info.name.size(), info.name) == 0) {
      return {info.enabled, info.volume};
    }
  }
  return {true, kMixerFullVolume};
}

PcmSound AudioState::load_sound(const FileSource* files, std::string_view name, SoundFolders folders) {
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return nullptr;
  std::string key = ascii_uppercase(trimmed);
  if (auto hit = sound_cache.find(key); hit != sound_cache.end()) {
    hit->second.last_use = ++use_counter;
    return hit->second.sound;
  }
  if (files == nullptr) return nullptr;

  // Each candidate is probed with exists(), which records no miss, and only the ones that exist
  // are read; when none exists the first is read once so that the miss is recorded under it.
  static constexpr std::array<std::string_view, 3> kSuffixes{"", ".ogg", ".wav"};
  const bool has_dot = trimmed.find('.') != std::string_view::npos;
  const std::size_t suffix_count = has_dot ? 1 : kSuffixes.size();
  PcmSound sound;
  bool any_exists = false;
  std::string first;
  for (std::string_view folder : folders) {
    for (std::size_t i = 0; i < suffix_count && !sound; ++i) {
      std::string path;
      path.reserve(folder.size() + trimmed.size() + kSuffixes[i].size());
      path.append(folder).append(trimmed).append(kSuffixes[i]);
      if (first.empty()) first = path;
      if (!files->exists(path)) continue;
      any_exists = true;
      sound = decode_candidate(*files, path);
    }
    if (sound) break;
  }
  if (!sound && !any_exists && !first.empty()) sound = decode_candidate(*files, first);
  if (!sound) return nullptr;

  if (sound->samples.size() > kSoundCacheMaxSamples) return sound;  // plays, but would flush the rest
  const std::uint64_t size = static_cast<std::uint64_t>(sound->samples.size()) * 2;
  evict_for(size);
  cache_bytes = add_sat(cache_bytes, size);
  sound_cache.insert_or_assign(std::move(key), CachedSound{sound, ++use_counter});
  return sound;
}

void AudioState::evict_for(std::uint64_t size) {
  while (!sound_cache.empty() &&
         (sound_cache.size() > kSoundCacheEntries - 1 || add_sat(cache_bytes, size) > kSoundCacheBytes)) {
    auto oldest = std::min_element(sound_cache.begin(), sound_cache.end(), [](const auto& a, const auto& b) {
      return a.second.last_use < b.second.last_use;
    });
    const std::uint64_t bytes = static_cast<std::uint64_t>(oldest->second.sound->samples.size()) * 2;
    cache_bytes = cache_bytes > bytes ? cache_bytes - bytes : 0;
    sound_cache.erase(oldest);
  }
}

std::uint64_t AudioState::load_bgm_table(const FileSource* files) {
  if (files == nullptr) return 0;
  // Probed like the sounds: a game without BGM.CSV is not missing anything.
  for (std::string_view path : {"BGM.CSV", "csv/BGM.CSV", "data/BGM.CSV"}) {
    if (!files->exists(path)) continue;
    auto bytes = files->read(path);
    if (!bytes) continue;
    sound_table = SoundTable::parse(std::span<const std::uint8_t>(*bytes));
    return sound_table.size();
  }
  return 0;
}

void AudioState::clear_cache() noexcept {
  sound_cache.clear();
  cache_bytes = 0;
}

std::optional<std::string> AudioState::current_bgm() const {
  Mixer m = mixer;  // the queries lock; every copy of the handle shares one state
  std::string name = m.current_bgm_name();
  if (!m.channel_is_playing(MixerChannel::Bgm)) return std::nullopt;
  if (!name.empty()) return name;
  const auto slot = static_cast<std::uint16_t>(current_bgm_slot & 1);
  if (auto it = bgm_names.find(slot); it != bgm_names.end()) return it->second;
  if (auto it = bgm_names.find(static_cast<std::uint16_t>(slot ^ 1)); it != bgm_names.end()) return it->second;
  return std::nullopt;
}

void AudioState::stop_pending_voices() {
  if (!stop_voices_on_advance) return;
  mixer.stop_channel(MixerChannel::Voice);
  pending_voices.clear();
}

void AudioState::reset() {
  mixer.stop_all();
  bgm_names.clear();
  bgm_file_args.clear();
  pending_voices.clear();
  bgv_names.clear();
  // A waiting se_play of the script that was left must not hold up the restored one.
  se_wait.reset();
}

void AudioState::apply_bgm_volume() { mixer.set_volume(MixerChannel::Bgm, scaled(bgm_volume, host_bgm_factor)); }

void AudioState::apply_se_volumes() {
  const std::uint32_t f = std::min(host_se_factor, kMixerFullVolume);
  const std::uint32_t se = scaled(se_volume, f);
  mixer.set_volume(MixerChannel::Se, se);
  mixer.set_volume(MixerChannel::SysSe, se);
  mixer.set_volume(MixerChannel::Epeg, f);
  mixer.set_volume(MixerChannel::ExtraA, scaled(bgv_volume, f));
  mixer.set_volume(MixerChannel::ExtraB, f);
}

void AudioState::apply_voice_volume() {
  mixer.set_volume(MixerChannel::Voice, scaled(voice_volume, host_voice_factor));
}

void AudioState::apply_duck_volume() {
  mixer.set_duck_volume(auto_volume_enabled && !auto_volume_muted ? std::min(auto_volume_level, kMixerFullVolume)
                                                                  : kMixerFullVolume);
}

std::optional<std::uint16_t> AudioState::find_idle_se_slot(std::uint16_t start, std::uint16_t end) const {
  Mixer m = mixer;
  for (std::uint16_t s = start; s < end; ++s) {
    if (m.voice_state(make_voice_handle(MixerChannel::Se, s)) != 1) return s;
  }
  return std::nullopt;
}

}  // namespace quibrel
