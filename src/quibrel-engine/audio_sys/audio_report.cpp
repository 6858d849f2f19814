// AudioState::report: the audio section of the state report.
#include "quibrel-engine/audio_sys/audio_report.h"

#include <algorithm>

namespace quibrel {

std::string short_sound_name(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  // After the replacement one search covers both separators: `SE\sys/click.ogg` has its last '/'
  // at index 6, so substr(7) gives `click.ogg`.
  const std::size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::optional<std::string> ActiveVoiceNames::next() {
  // The end test comes before the dereference below; after 16 names the result stays nullopt even
  // if entries remain.
  if (it_ == end_ || taken_ >= kLimit) return std::nullopt;
  ++taken_;
  return short_sound_name((it_++)->second);
}

AudioReport AudioState::report(std::size_t limit) const {
  Mixer m = mixer;  // the queries lock; every copy of the handle shares one state
  const VoiceList list = m.voice_list(limit);
  nlohmann::json channels = nlohmann::json::array();
  for (const VoiceInfo& v : list.voices) {
    channels.push_back({{"label", short_sound_name(v.name)},
                        {"looping", v.looping},
                        {"paused", v.paused},
                        {"pool", std::string(v.channel_name)},
                        {"slot", v.slot},
                        {"volume", v.volume}});
  }
  nlohmann::json voices = nlohmann::json::array();
  // `names` holds only iterators into pending_voices, so the map must not change until the loop is
  // done.
  auto names = active_voice_names(pending_voices);
  while (auto n = names.next()) voices.push_back(std::move(*n));

  AudioReport r;
  // A plain sum of sizes: a sound held in two of these containers counts twice.
  r.voices_loaded = sound_cache.size() + loaded_bgm.size() + loaded_se.size();
  r.voices_playing = list.total;
  r.audio = nlohmann::json::object();
  r.audio["active_channel_count"] = list.total;
  r.audio["active_voices"] = std::move(voices);
  // Asks the mixer directly, without the playing check and the bgm_names fallback of
  // current_bgm().
  r.audio["bgm_name"] = short_sound_name(m.current_bgm_name());
  r.audio["cached_tracks"] = sound_cache.size();
  r.audio["channels"] = std::move(channels);
  r.audio["mixed_frames"] = m.frames_mixed();
  return r;
}

}  // namespace quibrel
