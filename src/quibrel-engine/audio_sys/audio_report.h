// The audio pieces of the state report: the short form of a sound name and the names of the
// voices started since the last message advance.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quibrel-engine/audio_sys/audio_state.h"

namespace quibrel {

// '\' becomes '/', then the text after the last '/' (the whole name without one; "" when it ends
// with '/'), so that no folder of the device shows.
std::string short_sound_name(std::string_view name);

// The short names of the first 16 entries of `pending_voices`, in slot order, one per next().
class ActiveVoiceNames {
 public:
  static constexpr std::size_t kLimit = 16;
  explicit ActiveVoiceNames(const SlotNames& pending) noexcept : it_(pending.begin()), end_(pending.end()) {}
  // The next name, or nullopt at the end.
  std::optional<std::string> next();

 private:
  SlotNames::const_iterator it_;
  SlotNames::const_iterator end_;
  std::size_t taken_ = 0;
};

inline ActiveVoiceNames active_voice_names(const SlotNames& pending_voices) noexcept {
  return ActiveVoiceNames(pending_voices);
}

}  // namespace quibrel
