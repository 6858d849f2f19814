// The software mixer: seven channels of fixed voices, fades, loops, ducking of the music under
// voices, and one stream of movie sound. Every copy of a Mixer shares one state; the host's audio
// thread pulls the mix with mix() while the engine thread drives the control operations.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-audio/decoded_audio.h"

namespace quibrel {

enum class MixerChannel : std::uint8_t {
  Epeg = 0,
  Se = 1,
  Voice = 2,
  Bgm = 3,
  SysSe = 4,
  ExtraA = 5,
  ExtraB = 6,
};

inline constexpr std::size_t kMixerChannelCount = 7;
inline constexpr std::array<std::uint16_t, kMixerChannelCount> kMixerVoiceCounts{2, 32, 8, 2, 16, 64, 16};
inline constexpr std::uint32_t kMixerFullVolume = 10000;
inline constexpr std::size_t kDuckVolumeSlot = 7;
inline constexpr std::size_t kStreamVolumeSlot = 8;
inline constexpr std::size_t kMixBlockFrames = 512;

std::string_view channel_name(MixerChannel c) noexcept;

// channel << 16 | slot.
using VoiceHandle = std::uint32_t;

constexpr VoiceHandle make_voice_handle(MixerChannel c, std::uint16_t slot) noexcept {
  return (static_cast<std::uint32_t>(c) << 16) | slot;
}

// True when the handle names an existing slot of one of the seven channels.
bool voice_handle_valid(VoiceHandle h) noexcept;

struct PlayParams {
  std::string name;
  std::optional<LoopPoints> loop_points;  // absent: the sound's own
  std::uint32_t volume = kMixerFullVolume;  // clamped to 10000
  std::uint32_t fade_in_ms = 0;
  bool looping = false;
};

enum class FadeMode : std::uint8_t { Fade = 0, FadeStop = 1, Off = 2 };

struct Voice {
  std::string name;
  std::uint64_t fade_elapsed = 0;
  std::uint64_t fade_length = 1;
  float fade_from = 0.0f;
  float fade_to = 0.0f;
  FadeMode fade_mode = FadeMode::Off;
  PcmSound sound;
  double position = 0.0;
  std::uint64_t loop_start = 0;
  std::uint64_t loop_end = 0;
  float volume = 10000.0f;
  bool active = false;
  bool paused = false;
  bool looping = false;
};

struct VoiceInfo {
  std::string name;
  std::string_view channel_name;
  std::size_t slot = 0;
  std::uint32_t volume = 0;
  bool paused = false;
  bool looping = false;

  bool operator==(const VoiceInfo&) const = default;
};

struct VoiceList {
  std::size_t total = 0;
  std::vector<VoiceInfo> voices;
};

// Growable ring of interleaved stereo samples (the movie stream).
class SampleRing {
 public:
  void reserve(std::size_t n);
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return buf_.size(); }
  void push_back(std::int16_t v);
  void append(std::span<const std::int16_t> samples);
  std::int16_t pop_front() noexcept;  // precondition: not empty
  void clear() noexcept { head_ = 0; size_ = 0; }

 private:
  void grow(std::size_t min_capacity);
  std::vector<std::int16_t> buf_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Everything behind the mixer lock.
struct MixerState {
  std::array<std::vector<Voice>, kMixerChannelCount> channels;
  std::string bgm_name;
  SampleRing stream;
  std::vector<PcmSound> release_list;
  std::uint32_t output_rate = 0;
  std::uint32_t master_volume = kMixerFullVolume;
  std::array<std::uint32_t, 9> volumes{};
  std::array<bool, kMixerChannelCount> muted{};
  // Set when an operation was abandoned (an exception) while holding the lock; never cleared.
  bool poisoned = false;

  explicit MixerState(std::uint32_t rate);

  // The common body of both plays. The sound is moved into the voice, or into `dropped` when the
  // handle is invalid; the references the voice held before go to `dropped` too.
  bool start_voice(VoiceHandle h, PcmSound sound, PlayParams params, std::vector<PcmSound>& dropped);
  void refresh_bgm_name();
};

std::vector<Voice> new_voice_array(std::size_t count);

class Mixer {
 public:
  explicit Mixer(std::uint32_t output_rate);

  // Control operations (the engine's thread).
  std::optional<VoiceHandle> play_on_channel(MixerChannel c, PcmSound sound, PlayParams params);
  bool play_at(VoiceHandle h, PcmSound sound, PlayParams params);
  void stop_voice(VoiceHandle h);
  void stop_channel(MixerChannel c);
  void stop_all();
  void fade_voice(VoiceHandle h, std::uint32_t target, std::uint32_t duration_ms, bool stop_at_end);
  void fade_channel(MixerChannel c, std::uint32_t target, std::uint32_t duration_ms, bool stop_at_end);
  void set_voice_paused(VoiceHandle h, bool paused);
  std::uint8_t voice_state(VoiceHandle h);
  void set_channel_muted(MixerChannel c, bool muted);
  bool channel_is_playing(MixerChannel c);
  void set_volume(MixerChannel c, std::uint32_t volume);
  void set_master_volume(std::uint32_t volume);
  void set_duck_volume(std::uint32_t volume);
  std::uint64_t voice_position_ms(VoiceHandle h);
  std::string current_bgm_name();
  VoiceList voice_list(std::size_t limit);

  // The pull (any thread): fills buf with frames = buf.size() / 2 frames and returns that count.
  std::size_t mix(std::span<std::int16_t> buf) noexcept;
  // Movie sound: interleaved stereo samples at `rate` Hz, converted to the output rate.
  void push_stream(std::span<const std::int16_t> samples, std::uint32_t rate) noexcept;
  void clear_stream() noexcept;

  // The flags and the counter (no lock).
  void set_paused(bool v) noexcept { shared_->paused.store(v, std::memory_order_relaxed); }
  bool paused() const noexcept { return shared_->paused.load(std::memory_order_relaxed); }
  void set_master_muted(bool v) noexcept { shared_->master_muted.store(v, std::memory_order_relaxed); }
  bool master_muted() const noexcept { return shared_->master_muted.load(std::memory_order_relaxed); }
  void set_halted(bool v) noexcept { shared_->halted.store(v, std::memory_order_relaxed); }
  bool halted() const noexcept { return shared_->halted.load(std::memory_order_relaxed); }
  std::uint64_t frames_mixed() const noexcept { return shared_->frames_mixed.load(std::memory_order_relaxed); }

  // True once the lock is poisoned.
  bool poisoned();

  bool same_mixer(const Mixer& o) const noexcept { return shared_ == o.shared_; }

 private:
  struct Shared {
    explicit Shared(std::uint32_t rate) : state(rate) {}
    std::mutex mu;
    MixerState state;
    std::atomic<bool> paused{false};
    std::atomic<bool> master_muted{false};
    std::atomic<bool> halted{false};
    std::atomic<std::uint64_t> frames_mixed{0};
    // The control operations (play, stop, fade) take turns on `control_mu`, taken before `mu`
    // and never by the mixing side. It guards `dropped`: the sounds an operation lets go of,
    // destroyed after `mu` is released. The list keeps its capacity, so those operations
    // allocate nothing on their steady path.
    std::mutex control_mu;
    std::vector<PcmSound> dropped;
  };
  // The dropped list of one control operation, reserved for `n` sounds; cleared (the sounds
  // destroyed) when the operation ends, after its locked part.
  class DroppedList;

  template <class R, class F>
  R locked(R neutral, std::vector<PcmSound>& dropped, F&& body) noexcept;
  // The locked half of push_stream: appends what fits under the stream's bound.
  void append_stream(std::span<const std::int16_t> samples) noexcept;

  std::shared_ptr<Shared> shared_;
};

}  // namespace quibrel
