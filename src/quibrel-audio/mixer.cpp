/*
 * Plays voices grouped in channels, plus one movie stream, into interleaved 16-bit stereo buffers.
 * Control operations start, stop and fade voices under the state lock, and mix() takes the same
 * lock to render them block by block in float. Sounds that end inside a pull go onto a release
 * list, which the next starting, stopping or fading operation moves into its own drop list and
 * frees once the state lock is open. Those operations take control_mu first and the state lock
 * second. An exception under the state lock poisons the state: from then on mix() gives silence
 * and operations return neutral values.
 */
#include "quibrel-audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quibrel-core/rounding.h"

namespace quibrel {
namespace {

// Indexed by the numeric value of MixerChannel, so the order here must follow the enum.
constexpr std::array<std::string_view, kMixerChannelCount> kChannelNames{
    "epeg", "se", "voice", "bgm", "sys_se", "extra_a", "extra_b"};
constexpr std::size_t kTotalVoices = 2 + 32 + 8 + 2 + 16 + 64 + 16;
// Every voice may end in the pulls between two control operations (each of which empties the
// release list, and only they start voices), so the pull never grows the list: the audio thread
// allocates nothing. The control operations' drop lists make the same room for what they take.
constexpr std::size_t kReleaseReserve = kTotalVoices;
// Counted in samples, so 48000 stereo frames. A longer backlog makes append_stream grow the ring,
// never a pull, since pulls only take samples out.
constexpr std::size_t kStreamReserve = 96000;
constexpr std::size_t kBgm = static_cast<std::size_t>(MixerChannel::Bgm);
constexpr std::size_t kVoiceChannel = static_cast<std::size_t>(MixerChannel::Voice);

std::uint32_t clamp_volume(std::uint32_t v) noexcept { return std::min(v, kMixerFullVolume); }

// Output frames of a fade or fade-in of `ms` milliseconds at `rate` Hz; at least 1.
std::uint64_t fade_frames(std::uint32_t ms, std::uint32_t rate) noexcept {
  // Example: 500 ms at 48000 Hz gives 24000 frames. The minimum of 1 matters because render_voice
  // divides by the fade length.
  const std::uint64_t r = rate == 0 ? 1 : rate;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(ms) * r / 1000);
}

// Resets a voice to idle. The sound reference is handed to `dropped` so that the caller frees
// it after unlocking; `dropped` has room reserved beforehand.
void reset_idle(Voice& v, std::vector<PcmSound>& dropped) noexcept {
  v.active = false;
  v.paused = false;
  if (v.sound) dropped.push_back(std::move(v.sound));
  v.sound.reset();
  v.position = 0.0;
  v.fade_mode = FadeMode::Off;
}

// Room for the references an operation drops, made before taking the lock. Without it the
// list grows under the lock instead.
void reserve_dropped(std::vector<PcmSound>& v, std::size_t n) noexcept {
  try {
    v.reserve(n);
  } catch (...) {
  }
}

// Moves the sounds of the release list into the operation's own list, to be destroyed after
// unlocking. The state's list keeps its capacity.
void take_release_list(MixerState& st, std::vector<PcmSound>& released) {
  // Called at the start of an operation, before it ends or starts voices, so the state's list is
  // empty again when the next pull needs its reserved room.
  if (st.release_list.empty()) return;
  for (PcmSound& s : st.release_list) released.push_back(std::move(s));
  st.release_list.clear();
}

// The upper bits of a handle are the channel and the low 16 bits the slot: 0x30001 is slot 1 of
// channel 3. The pointer may be used only while the state lock is held.
Voice* voice_at(MixerState& st, VoiceHandle h) noexcept {
  if (!voice_handle_valid(h)) return nullptr;
  return &st.channels[h >> 16][h & 0xFFFF];
}

// Starts from the present volume, so a fade that replaces a running one goes on without a jump: a
// voice caught at 4000 on its way down rises from 4000. `length` must be at least 1, which
// fade_frames ensures.
void start_fade(Voice& v, float target, std::uint64_t length, bool stop) noexcept {
  v.fade_elapsed = 0;
  v.fade_length = length;
  v.fade_from = v.volume;
  v.fade_to = target;
  v.fade_mode = stop ? FadeMode::FadeStop : FadeMode::Fade;
}

}  // namespace

std::string_view channel_name(MixerChannel c) noexcept {
  const auto i = static_cast<std::size_t>(c);
  return i < kMixerChannelCount ? kChannelNames[i] : std::string_view{};
}

bool voice_handle_valid(VoiceHandle h) noexcept {
  // Limits the channel part to 0..6 before the next line uses it as an index.
  if (h > 0x6FFFF) return false;
  return (h & 0xFFFF) < kMixerVoiceCounts[h >> 16];
}

// ---- SampleRing ----

void SampleRing::reserve(std::size_t n) {
  if (n > buf_.size()) grow(n);
}

// Copies the samples in order to the front of a larger buffer, at least double the old one and no
// less than 64. The new buffer is allocated before a member changes, so a failed allocation leaves
// the ring as it was. With an empty buffer the loop does not run, so there is no modulo by zero.
void SampleRing::grow(std::size_t min_capacity) {
  std::size_t cap = std::max<std::size_t>(buf_.size() * 2, 64);
  if (cap < min_capacity) cap = min_capacity;
  std::vector<std::int16_t> next(cap);
  for (std::size_t i = 0; i < size_; ++i) next[i] = buf_[(head_ + i) % buf_.size()];
  buf_ = std::move(next);
  head_ = 0;
}

void SampleRing::push_back(std::int16_t v) {
  if (size_ == buf_.size()) grow(size_ + 1);
  std::size_t at = head_ + size_;
  // head_ is below the capacity and size_ at most equal to it, so one subtraction is enough to
  // wrap.
  if (at >= buf_.size()) at -= buf_.size();
  buf_[at] = v;
  ++size_;
}

void SampleRing::append(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  if (size_ + samples.size() > buf_.size()) grow(size_ + samples.size());
  std::size_t at = head_ + size_;
  if (at >= buf_.size()) at -= buf_.size();
  // Writes up to the buffer's end, then the rest from index 0. Example: capacity 64, head 60, size
  // 2, five new samples: two go to 62 and 63, three to 0..2.
  const std::size_t first = std::min(samples.size(), buf_.size() - at);
  std::copy_n(samples.begin(), first, buf_.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), buf_.begin());
  size_ += samples.size();
}

// The ring must not be empty; callers test that first.
std::int16_t SampleRing::pop_front() noexcept {
  const std::int16_t v = buf_[head_];
  ++head_;
  if (head_ == buf_.size()) head_ = 0;
  --size_;
  // An emptied ring starts again at index 0, so the next append is one unbroken copy as long as it
  // fits.
  if (size_ == 0) head_ = 0;
  return v;
}

// ---- MixerState ----

std::vector<Voice> new_voice_array(std::size_t count) { return std::vector<Voice>(count); }

// Makes all the voices and the room for the release list up front, so that pulls find their
// storage ready.
MixerState::MixerState(std::uint32_t rate) : output_rate(rate) {
  for (std::size_t c = 0; c < kMixerChannelCount; ++c) channels[c] = new_voice_array(kMixerVoiceCounts[c]);
  stream.reserve(kStreamReserve);
  release_list.reserve(kReleaseReserve);
  volumes.fill(kMixerFullVolume);
  muted.fill(false);
}

// Puts a sound into a slot, whatever the slot was doing. Returns false only for a bad handle. It
// runs under the state lock, and references it gives up go to `dropped`.
bool MixerState::start_voice(VoiceHandle h, PcmSound sound, PlayParams params, std::vector<PcmSound>& dropped) {
  take_release_list(*this, dropped);
  Voice* v = voice_at(*this, h);
  // Both cases return before a field of the voice changes, so a voice already playing there goes
  // on.
  if (v == nullptr || !sound) {
    if (sound) dropped.push_back(std::move(sound));
    return v != nullptr;  // a missing sound leaves the slot idle
  }
  LoopPoints lp{};
  // Points given with the call win over those stored in the sound; with neither, all are zero,
  // which means the whole sound.
  if (params.loop_points) {
    lp = *params.loop_points;
  } else if (sound->loop_points) {
    lp = *sound->loop_points;
  }
  // Points that are not in frames are divided by 2 x the channel count. For a stereo sound that is
  // 4, so a loop_start of 176400 becomes frame 44100. A channel count of 0 is taken as 1.
  const std::uint64_t unit = lp.in_frames ? 1 : 2ull * std::max<std::uint16_t>(sound->channels, 1);
  const std::uint64_t frames = sound->samples.size() / 2;
  const std::uint64_t s = lp.start / unit;
  const std::uint64_t ls = lp.loop_start / unit;
  // A loop_end of 0 stands for the end of the sound, and a value past the end is cut to it.
  const std::uint64_t e = lp.loop_end == 0 ? frames : std::min<std::uint64_t>(lp.loop_end / unit, frames);

  // Only the copy of the name can fail; do it before the voice changes.
  std::string name = std::move(params.name);
  // A piece without a name leaves the earlier bgm_name in place.
  if (h >> 16 == kBgm && !name.empty()) bgm_name = name;

  v->position = static_cast<double>(std::min(s, frames));
  v->loop_start = std::min(ls, frames);
  // An empty or reversed loop runs to the end of the sound instead: with 1000 frames, start 600
  // and end 500 give a loop of 600 to 1000. A loop_start at the very end still leaves an empty
  // loop, which render_voice treats as the end of the voice.
  v->loop_end = ls < e ? e : frames;
  // A sound without a single frame never becomes active, and rendering relies on at least one
  // frame.
  v->active = frames != 0;
  v->paused = false;
  v->name = std::move(name);
  if (v->sound) dropped.push_back(std::move(v->sound));
  v->sound = std::move(sound);
  v->looping = params.looping;

  const float vol = static_cast<float>(clamp_volume(params.volume));
  // The volume starts at 0 and the first rendered frame already takes the first step of the fade.
  // Without a fade-in, FadeMode::Off also cancels a fade left from the slot's former sound.
  if (params.fade_in_ms != 0) {
    v->fade_elapsed = 0;
    v->fade_length = fade_frames(params.fade_in_ms, output_rate);
    v->fade_from = 0.0f;
    v->fade_to = vol;
    v->fade_mode = FadeMode::Fade;
    v->volume = 0.0f;
  } else {
    v->fade_mode = FadeMode::Off;
    v->volume = vol;
  }
  return true;
}

// Takes the name of the first active voice, in slot order, that has one. Paused voices count as
// active. If voices are active but all nameless, the old name stays; it is cleared only when none
// is active.
void MixerState::refresh_bgm_name() {
  bool any_active = false;
  for (const Voice& v : channels[kBgm]) {
    if (!v.active) continue;
    any_active = true;
    if (!v.name.empty()) {
      bgm_name = v.name;
      return;
    }
  }
  if (!any_active) bgm_name.clear();
}

// ---- Mixer ----

Mixer::Mixer(std::uint32_t output_rate) : shared_(std::make_shared<Shared>(output_rate)) {}

// Holds control_mu for a whole control operation and lends it the shared drop list. It must be
// created before locked() is called: the state lock is then already released when the destructor
// frees the sounds, so a pull does not wait for that work. The list keeps its capacity for the
// next operation.
class Mixer::DroppedList {
 public:
  DroppedList(Shared& s, std::size_t n) : lock_(s.control_mu), list(s.dropped) {
    // Done under control_mu alone, which mix() does not take, so this allocation cannot hold up a
    // pull.
    if (list.capacity() < n) reserve_dropped(list, n);
  }
  // The body runs before lock_ is destroyed, so the list is empty before another operation can get
  // it.
  ~DroppedList() { list.clear(); }
  DroppedList(const DroppedList&) = delete;
  DroppedList& operator=(const DroppedList&) = delete;

 private:
  // Declared before `list` so that the mutex is held before the shared list is touched.
  std::lock_guard<std::mutex> lock_;

 public:
  std::vector<PcmSound>& list;
};

// Runs `body` on the state under the lock. The result is built before the lock opens. On a
// poisoned state `body` is not run, and if it throws, the state may be half changed, so it is
// poisoned and `neutral` returned.
template <class R, class F>
R Mixer::locked(R neutral, std::vector<PcmSound>& dropped, F&& body) noexcept {
  (void)dropped;  // the caller's list; destroyed after this returns and the lock is released
  std::lock_guard<std::mutex> lock(shared_->mu);
  MixerState& st = shared_->state;
  if (st.poisoned) return neutral;
  try {
    return body(st);
  } catch (...) {
    st.poisoned = true;
    return neutral;
  }
}

std::optional<VoiceHandle> Mixer::play_on_channel(MixerChannel c, PcmSound sound, PlayParams params) {
  DroppedList held(*shared_, 2 + kReleaseReserve);
  std::vector<PcmSound>& dropped = held.list;
  return locked<std::optional<VoiceHandle>>(std::nullopt, dropped, [&](MixerState& st) -> std::optional<VoiceHandle> {
    const auto ci = static_cast<std::size_t>(c);
    if (ci >= kMixerChannelCount) return std::nullopt;
    auto& voices = st.channels[ci];
    // When no slot is idle this stays 0, and the new sound replaces the one in slot 0. Paused
    // voices are still active and so are not taken as idle.
    std::uint16_t slot = 0;
    for (std::size_t i = 0; i < voices.size(); ++i) {
      if (!voices[i].active) {
        slot = static_cast<std::uint16_t>(i);
        break;
      }
    }
    const VoiceHandle h = make_voice_handle(c, slot);
    st.start_voice(h, std::move(sound), std::move(params), dropped);
    return h;
  });
}

bool Mixer::play_at(VoiceHandle h, PcmSound sound, PlayParams params) {
  DroppedList held(*shared_, 2 + kReleaseReserve);
  std::vector<PcmSound>& dropped = held.list;
  return locked<bool>(false, dropped, [&](MixerState& st) {
    return st.start_voice(h, std::move(sound), std::move(params), dropped);
  });
}

void Mixer::stop_voice(VoiceHandle h) {
  DroppedList held(*shared_, 1 + kReleaseReserve);
  std::vector<PcmSound>& dropped = held.list;
  locked<bool>(false, dropped, [&](MixerState& st) {
    take_release_list(st, dropped);
    Voice* v = voice_at(st, h);
    if (v == nullptr) return false;
    reset_idle(*v, dropped);
    // The name must follow a BGM voice that may still be running, so it is worked out anew after
    // the reset.
    if (h >> 16 == kBgm) st.refresh_bgm_name();
    return true;
  });
}

void Mixer::stop_channel(MixerChannel c) {
  const auto ci = static_cast<std::size_t>(c);
  if (ci >= kMixerChannelCount) return;
  // Worst case: every voice of the channel gives up its sound, on top of a full release list.
  DroppedList held(*shared_, kMixerVoiceCounts[ci] + kReleaseReserve);
  std::vector<PcmSound>& dropped = held.list;
  locked<bool>(false, dropped, [&](MixerState& st) {
    take_release_list(st, dropped);
    for (Voice& v : st.channels[ci]) reset_idle(v, dropped);
    // No voice of the channel is left active, so the name can be cleared without a search.
    if (ci == kBgm) st.bgm_name.clear();
    return true;
  });
}

// Also empties the movie stream. Volumes and mutes stay as they are.
void Mixer::stop_all() {
  DroppedList held(*shared_, kTotalVoices + kReleaseReserve);
  std::vector<PcmSound>& dropped = held.list;
  locked<bool>(false, dropped, [&](MixerState& st) {
    take_release_list(st, dropped);
    for (auto& voices : st.channels) {
      for (Voice& v : voices) reset_idle(v, dropped);
    }
    st.bgm_name.clear();
    st.stream.clear();
    return true;
  });
}

// Acts only on an active voice. A paused voice keeps the fade but does not move along it, because
// mix() skips paused voices.
void Mixer::fade_voice(VoiceHandle h, std::uint32_t target, std::uint32_t duration_ms, bool stop_at_end) {
  DroppedList held(*shared_, 1 + kReleaseReserve);
  std::vector<PcmSound>& dropped = held.list;
  locked<bool>(false, dropped, [&](MixerState& st) {
    take_release_list(st, dropped);
    Voice* v = voice_at(st, h);
    if (v == nullptr || !v->active) return false;
    const float vol = static_cast<float>(clamp_volume(target));
    if (duration_ms != 0) {
      // With stop_at_end the voice ends later, inside render_voice on the fade's last frame, and
      // mix() then refreshes the BGM name.
      start_fade(*v, vol, fade_frames(duration_ms, st.output_rate), stop_at_end);
      return true;
    }
    // A duration of 0 sets the volume at once and replaces a running fade, including one that
    // would have stopped the voice.
    v->volume = vol;
    v->fade_mode = FadeMode::Off;
    if (stop_at_end) {
      reset_idle(*v, dropped);
      if (h >> 16 == kBgm) st.refresh_bgm_name();
    }
    return true;
  });
}

void Mixer::fade_channel(MixerChannel c, std::uint32_t target, std::uint32_t duration_ms, bool stop_at_end) {
  const auto ci = static_cast<std::size_t>(c);
  if (ci >= kMixerChannelCount) return;
  DroppedList held(*shared_, kMixerVoiceCounts[ci] + kReleaseReserve);
  std::vector<PcmSound>& dropped = held.list;
  locked<bool>(false, dropped, [&](MixerState& st) {
    take_release_list(st, dropped);
    const float vol = static_cast<float>(clamp_volume(target));
    const std::uint64_t length = fade_frames(duration_ms, st.output_rate);
    // The name is refreshed once after the loop, when all stops are done, rather than for each
    // voice.
    bool stopped = false;
    for (Voice& v : st.channels[ci]) {
      if (!v.active) continue;
      if (duration_ms != 0) {
        start_fade(v, vol, length, stop_at_end);
      } else {
        v.volume = vol;
        v.fade_mode = FadeMode::Off;
        if (stop_at_end) {
          reset_idle(v, dropped);
          stopped = true;
        }
      }
    }
    if (stopped && ci == kBgm) st.refresh_bgm_name();
    return true;
  });
}

void Mixer::set_voice_paused(VoiceHandle h, bool paused) {
  // No sound is dropped here, so an empty local list is enough and control_mu is not needed.
  std::vector<PcmSound> none;
  locked<bool>(false, none, [&](MixerState& st) {
    Voice* v = voice_at(st, h);
    if (v == nullptr || !v->active) return false;
    v->paused = paused;
    return true;
  });
}

// 0 for an idle voice or a bad handle, 1 for playing, 2 for paused.
std::uint8_t Mixer::voice_state(VoiceHandle h) {
  std::vector<PcmSound> none;
  return locked<std::uint8_t>(0, none, [&](MixerState& st) -> std::uint8_t {
    const Voice* v = voice_at(st, h);
    if (v == nullptr || !v->active) return 0;
    return v->paused ? 2 : 1;
  });
}

// Muting does not stop the voices: their positions and fades go on, so unmuting joins them where
// they would have been.
void Mixer::set_channel_muted(MixerChannel c, bool muted) {
  const auto ci = static_cast<std::size_t>(c);
  if (ci >= kMixerChannelCount) return;
  std::vector<PcmSound> none;
  locked<bool>(false, none, [&](MixerState& st) { return st.muted[ci] = muted; });
}

// Paused voices do not count; voices of a muted channel do.
bool Mixer::channel_is_playing(MixerChannel c) {
  const auto ci = static_cast<std::size_t>(c);
  if (ci >= kMixerChannelCount) return false;
  std::vector<PcmSound> none;
  return locked<bool>(false, none, [&](MixerState& st) {
    return std::any_of(st.channels[ci].begin(), st.channels[ci].end(),
                       [](const Voice& v) { return v.active && !v.paused; });
  });
}

void Mixer::set_volume(MixerChannel c, std::uint32_t volume) {
  const auto ci = static_cast<std::size_t>(c);
  if (ci >= kMixerChannelCount) return;
  std::vector<PcmSound> none;
  locked<bool>(false, none, [&](MixerState& st) {
    st.volumes[ci] = clamp_volume(volume);
    return true;
  });
}

void Mixer::set_master_volume(std::uint32_t volume) {
  std::vector<PcmSound> none;
  locked<bool>(false, none, [&](MixerState& st) {
    st.master_volume = clamp_volume(volume);
    return true;
  });
}

// This volume applies to the BGM channel only, and only while an active, unpaused voice exists on
// the voice channel; see mix().
void Mixer::set_duck_volume(std::uint32_t volume) {
  std::vector<PcmSound> none;
  locked<bool>(false, none, [&](MixerState& st) {
    st.volumes[kDuckVolumeSlot] = clamp_volume(volume);
    return true;
  });
}

// The position counts frames of the source, so the sound's own rate is used: frame 66150 at 44100
// Hz is 1500 ms. A voice without a sound gives 0.
std::uint64_t Mixer::voice_position_ms(VoiceHandle h) {
  std::vector<PcmSound> none;
  return locked<std::uint64_t>(0, none, [&](MixerState& st) -> std::uint64_t {
    const Voice* v = voice_at(st, h);
    if (v == nullptr || !v->sound || v->sound->sample_rate == 0) return 0;
    const double pos = v->position < 0.0 ? 0.0 : v->position;
    const auto frames = trunc_sat<std::uint64_t>(pos);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Saturates instead of overflowing in the multiplication.
    const std::uint64_t ms = frames > kMax / 1000 ? kMax : frames * 1000;
    return ms / v->sound->sample_rate;
  });
}

std::string Mixer::current_bgm_name() {
  std::vector<PcmSound> none;
  return locked<std::string>(std::string{}, none, [&](MixerState& st) { return st.bgm_name; });
}

VoiceList Mixer::voice_list(std::size_t limit) {
  VoiceList out;
  std::lock_guard<std::mutex> lock(shared_->mu);
  const MixerState& st = shared_->state;
  try {
    for (std::size_t c = 0; c < kMixerChannelCount; ++c) {
      const auto& voices = st.channels[c];
      for (std::size_t slot = 0; slot < voices.size(); ++slot) {
        const Voice& v = voices[slot];
        if (!v.active) continue;
        // Counted before the limit is applied: three active voices with a limit of 2 give two
        // entries and a total of 3.
        ++out.total;
        if (out.voices.size() < limit) {
          const auto vol = std::clamp<std::int64_t>(round_sat<std::int64_t>(v.volume), 0, kMixerFullVolume);
          out.voices.push_back(VoiceInfo{v.name, kChannelNames[c], slot, static_cast<std::uint32_t>(vol),
                                         v.paused, v.looping});
        }
      }
    }
  } catch (...) {
    shared_->state.poisoned = true;
    return VoiceList{};
  }
  return out;
}

bool Mixer::poisoned() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->state.poisoned;
}

// ---- The pull ----

namespace {

// What the voices of one channel share for one block. `gain` holds channel, master and duck volume
// as a factor; the voice's own volume is applied in render_voice. With `silent` set, voices
// advance but add nothing to the buffers.
struct BlockContext {
  float* left;
  float* right;
  std::size_t frames;
  std::uint32_t output_rate;
  float gain;
  bool silent;
};

// Renders one voice into one block. Returns true when the voice ended.
bool render_voice(Voice& v, const BlockContext& ctx, std::vector<PcmSound>& release_list) {
  const DecodedAudio& snd = *v.sound;
  const std::uint64_t frames = snd.samples.size() / 2;
  const std::int16_t* s = snd.samples.data();
  // Source frames per output frame: a 22050 Hz sound at 44100 Hz output moves by 0.5 and is
  // interpolated halfway between its frames.
  const double step = static_cast<double>(snd.sample_rate) / static_cast<double>(ctx.output_rate);
  const double loop_start = static_cast<double>(v.loop_start);
  // loop_end counts only for a looping voice; others play to the end of the sound.
  const std::uint64_t end_frame = v.looping ? std::min(v.loop_end, frames) : frames;
  const double end_pos = static_cast<double>(end_frame);
  const double last = static_cast<double>(frames - 1);
  const bool wrap_to_loop = v.looping && v.loop_start < end_frame;
  constexpr float kScale = 1.0f / 32768.0f;
  // Joins the sample scale and the voice volume scale in one factor. A sample of 16384 at volume
  // 10000 and channel gain 0.5 adds 0.25.
  const float gain = ctx.gain * kScale / 10000.0f;

  // While no fade runs and the position stays below end - 1, neither the end nor the wrap can
  // happen and the second interpolation point is the next frame: a tight loop does those frames.
  // It advances the position exactly as the general loop does.
  const double run_limit = end_pos - 1.0;
  for (std::size_t i = 0; i < ctx.frames; ++i) {
    if (v.fade_mode == FadeMode::Off && v.position < run_limit && v.position >= 0.0) {
      double pos = v.position;
      if (ctx.silent) {
        while (i < ctx.frames && pos < run_limit) {
          pos += step;
          ++i;
        }
      } else {
        const float g = v.volume * gain;
        while (i < ctx.frames && pos < run_limit) {
          const auto i0 = static_cast<std::uint64_t>(pos);
          const float f = static_cast<float>(pos - static_cast<double>(i0));
          // pos is below end - 1, so i0 + 1 is still a frame of the sound and needs no bounds
          // check.
          const float l0 = s[2 * i0], l1 = s[2 * i0 + 2];
          const float r0 = s[2 * i0 + 1], r1 = s[2 * i0 + 3];
          ctx.left[i] += (l0 + (l1 - l0) * f) * g;
          ctx.right[i] += (r0 + (r1 - r0) * f) * g;
          pos += step;
          ++i;
        }
      }
      v.position = pos;
      // If frames remain, the position has reached run_limit, and the general code below renders
      // frame i before the for loop steps on.
      if (i == ctx.frames) break;
    } else if (v.fade_mode != FadeMode::Off && v.position < run_limit && v.position >= 0.0 &&
               v.fade_length > 1 && v.fade_elapsed < v.fade_length - 1) {
      // The same inside a running fade, up to the fade's last frame (which the general loop does).
      double pos = v.position;
      std::uint64_t elapsed = v.fade_elapsed;
      const std::uint64_t last_inner = v.fade_length - 1;
      const float from = v.fade_from;
      const float delta = v.fade_to - v.fade_from;
      const float length = static_cast<float>(v.fade_length);
      float volume = v.volume;
      while (i < ctx.frames && pos < run_limit && elapsed < last_inner) {
        ++elapsed;
        // Must stay the same formula as in the general code, with the step counted before the
        // frame is rendered, or the volume would jump where one takes over from the other.
        volume = from + delta * std::min(static_cast<float>(elapsed) / length, 1.0f);
        if (!ctx.silent) {
          const float g = volume * gain;
          const auto i0 = static_cast<std::uint64_t>(pos);
          const float f = static_cast<float>(pos - static_cast<double>(i0));
          const float l0 = s[2 * i0], l1 = s[2 * i0 + 2];
          const float r0 = s[2 * i0 + 1], r1 = s[2 * i0 + 3];
          ctx.left[i] += (l0 + (l1 - l0) * f) * g;
          ctx.right[i] += (r0 + (r1 - r0) * f) * g;
        }
        pos += step;
        ++i;
      }
      v.position = pos;
      v.fade_elapsed = elapsed;
      v.volume = volume;
      if (i == ctx.frames) break;
    }
    bool ended = false;
    if (v.fade_mode != FadeMode::Off) {
      // Saturates so that the count cannot wrap to 0 and start the fade again.
      const std::uint64_t t =
          v.fade_elapsed == std::numeric_limits<std::uint64_t>::max() ? v.fade_elapsed : v.fade_elapsed + 1;
      const float r = std::min(static_cast<float>(t) / static_cast<float>(v.fade_length), 1.0f);
      v.volume = v.fade_from + (v.fade_to - v.fade_from) * r;
      if (t < v.fade_length) {
        v.fade_elapsed = t;
      } else {
        // Sets the exact target, free of rounding, and turns the fade off. Only FadeStop also ends
        // the voice.
        v.volume = v.fade_to;
        ended = v.fade_mode == FadeMode::FadeStop;
        v.fade_mode = FadeMode::Off;
      }
    }
    if (!ended && v.position >= end_pos) {
      if (!v.looping || end_frame <= v.loop_start) {
        ended = true;
      } else {
        // Keeps the overshoot, so looping does not drift, and copes with steps longer than the
        // loop. For a loop of 100 to 200, position 200.5 becomes 100.5 and 450 becomes 150. The
        // test above guarantees a loop length above 0.
        v.position = loop_start + std::fmod(v.position - end_pos, end_pos - loop_start);
      }
    }
    if (ended) {
      // The reference is handed on, not released, because freeing the samples here would happen
      // under the state lock during a pull. The frame on which a voice ends gets no sound from it.
      release_list.push_back(std::move(v.sound));
      v.sound.reset();
      v.active = false;
      v.paused = false;
      v.position = 0.0;
      v.fade_mode = FadeMode::Off;
      return true;
    }
    if (!ctx.silent) {
      const double p = v.position < 0.0 ? 0.0 : std::min(v.position, last);
      const auto i0 = static_cast<std::uint64_t>(p);
      std::uint64_t i1;
      // Chooses the second interpolation point near the end. For a loop of 100 to 200, position
      // 199.5 blends frame 199 with frame 100, which makes the seam smooth. Without a loop the
      // last frame is held.
      if (i0 + 1 < end_frame) {
        i1 = i0 + 1;
      } else if (wrap_to_loop) {
        i1 = v.loop_start;
      } else {
        i1 = i0;
      }
      const float f = static_cast<float>(v.position - static_cast<double>(i0));
      const float g = v.volume * gain;
      const float l0 = s[2 * i0], l1 = s[2 * i1];
      const float r0 = s[2 * i0 + 1], r1 = s[2 * i1 + 1];
      ctx.left[i] += (l0 + (l1 - l0) * f) * g;
      ctx.right[i] += (r0 + (r1 - r0) * f) * g;
    }
    v.position += step;
  }
  return false;
}

// Clipping happens here, after all voices and the stream are summed. Full scale maps to 32767 and
// -32767.
inline std::int16_t to_output(float x) noexcept {
  x = std::clamp(x, -1.0f, 1.0f);
  return round_sat<std::int16_t>(static_cast<double>(x * 32767.0f));
}

}  // namespace

// Fills `buf` with the next frames and returns the number of stereo frames. Runs under the state
// lock throughout, so control operations take effect between pulls, not within one.
std::size_t Mixer::mix(std::span<std::int16_t> buf) noexcept {
  const std::size_t n = buf.size() / 2;
  auto silence = [&] { std::fill(buf.begin(), buf.end(), std::int16_t{0}); };
  // Answered before the lock is taken, so a halted mixer gives silence without waiting for a
  // control operation.
  if (n == 0 || shared_->halted.load(std::memory_order_relaxed)) {
    silence();
    return n;
  }
  std::lock_guard<std::mutex> lock(shared_->mu);
  MixerState& st = shared_->state;
  if (st.poisoned || st.output_rate == 0) {
    silence();
    return n;
  }
  try {
    // Read once, so the whole pull is treated alike. Pause and master mute only silence the
    // output: voices, fades and the stream still advance.
    const bool silenced =
        shared_->paused.load(std::memory_order_relaxed) || shared_->master_muted.load(std::memory_order_relaxed);
    const float master = static_cast<float>(clamp_volume(st.master_volume)) / 10000.0f;
    float duck = 1.0f;
    // Decided once per pull. With a duck volume of 4000, BGM at 8000 and master at 5000, the BGM
    // gain is 0.8 x 0.5 x 0.4 = 0.16.
    for (const Voice& v : st.channels[kVoiceChannel]) {
      if (v.active && !v.paused) {
        duck = static_cast<float>(clamp_volume(st.volumes[kDuckVolumeSlot])) / 10000.0f;
        break;
      }
    }
    bool bgm_ended = false;
    float left[kMixBlockFrames];
    float right[kMixBlockFrames];
    // Works in blocks so that the float buffers have a fixed size on the stack; the last block may
    // be shorter.
    for (std::size_t start = 0; start < n; start += kMixBlockFrames) {
      const std::size_t frames = std::min(kMixBlockFrames, n - start);
      std::fill_n(left, frames, 0.0f);
      std::fill_n(right, frames, 0.0f);
      for (std::size_t c = 0; c < kMixerChannelCount; ++c) {
        const bool silent = silenced || st.muted[c];
        float gain = 0.0f;
        if (!silent) {
          gain = static_cast<float>(clamp_volume(st.volumes[c])) / 10000.0f * master;
          if (c == kBgm) gain *= duck;
        }
        const BlockContext ctx{left, right, frames, st.output_rate, gain, silent};
        for (Voice& v : st.channels[c]) {
          if (!v.active || v.paused) continue;
          bool ended = false;
          // This case and the next must come before render_voice, which reads through v.sound and
          // computes frames - 1.
          if (!v.sound) {
            v.active = false;
            v.paused = false;
            v.position = 0.0;
            v.fade_mode = FadeMode::Off;
            ended = true;
          } else if (v.sound->samples.size() < 2) {
            st.release_list.push_back(std::move(v.sound));
            v.sound.reset();
            v.active = false;
            v.paused = false;
            v.position = 0.0;
            v.fade_mode = FadeMode::Off;
            ended = true;
          } else {
            ended = render_voice(v, ctx, st.release_list);
          }
          if (ended && c == kBgm) bgm_ended = true;
        }
      }
      if (!st.stream.empty()) {
        // The stream has its own volume slot and follows the master volume; ducking and channel
        // mutes do not touch it.
        const float sg = silenced ? 0.0f
                                  : static_cast<float>(clamp_volume(st.volumes[kStreamVolumeSlot])) / 10000.0f *
                                        master;
        constexpr float kScale = 1.0f / 32768.0f;
        for (std::size_t i = 0; i < frames && !st.stream.empty(); ++i) {
          // Samples are taken out even when silenced, so the stream keeps pace with the output. A
          // single sample left without its partner is discarded.
          const float l = st.stream.pop_front();
          if (st.stream.empty()) break;
          const float r = st.stream.pop_front();
          if (!silenced) {
            left[i] += l * kScale * sg;
            right[i] += r * kScale * sg;
          }
        }
      }
      std::int16_t* out = buf.data() + 2 * start;
      if (silenced) {
        std::fill_n(out, 2 * frames, std::int16_t{0});
      } else {
        for (std::size_t i = 0; i < frames; ++i) {
          out[2 * i] = to_output(left[i]);
          out[2 * i + 1] = to_output(right[i]);
        }
      }
    }
    // Done after the last block, when it is settled which BGM voices are still active.
    if (bgm_ended) st.refresh_bgm_name();
    shared_->frames_mixed.fetch_add(n, std::memory_order_relaxed);
  } catch (...) {
    st.poisoned = true;
    // Blanks the whole buffer, including blocks already written, so that no partly mixed sound is
    // heard.
    silence();
  }
  return n;
}

namespace {

// The movie stream holds at most 8 x the output rate samples (four seconds of stereo sound).
std::size_t stream_bound(std::uint32_t out_rate) noexcept { return std::size_t{8} * out_rate; }

// The first `max_frames` frames (at most) of interleaved stereo `samples` converted linearly
// from `rate` to `out_rate` Hz.
std::vector<std::int16_t> resample_stream(std::span<const std::int16_t> samples, std::uint32_t rate,
                                          std::uint32_t out_rate, std::size_t max_frames) {
  const double ratio = static_cast<double>(rate) / static_cast<double>(out_rate);
  const std::uint64_t in = samples.size() / 2;
  if (in == 0) return {};
  // The rounded length at the new rate, at least 1 but never above max_frames: 441 frames from
  // 44100 to 48000 Hz become 480. Capping before the allocation avoids converting frames that
  // would not fit.
  const std::uint64_t out = std::min<std::uint64_t>(
      max_frames, std::max<std::uint64_t>(1, round_sat<std::uint64_t>(static_cast<double>(in) / ratio)));
  std::vector<std::int16_t> converted(2 * out);
  for (std::uint64_t j = 0; j < out; ++j) {
    const double t = static_cast<double>(j) * ratio;
    // Both points are held to the last input frame, so the final output frames repeat it instead
    // of reading past the end.
    const std::uint64_t i0 = std::min(trunc_sat<std::uint64_t>(t), in - 1);
    const std::uint64_t i1 = std::min(i0 + 1, in - 1);
    const float f = static_cast<float>(t - static_cast<double>(i0));
    const float l0 = samples[2 * i0], l1 = samples[2 * i1];
    const float r0 = samples[2 * i0 + 1], r1 = samples[2 * i1 + 1];
    converted[2 * j] = round_sat<std::int16_t>(static_cast<double>(l0 + (l1 - l0) * f));
    converted[2 * j + 1] = round_sat<std::int16_t>(static_cast<double>(r0 + (r1 - r0) * f));
  }
  return converted;
}

}  // namespace

// Queues movie sound, converted to the output rate if needed. What exceeds the bound is dropped
// rather than waited for.
void Mixer::push_stream(std::span<const std::int16_t> samples, std::uint32_t rate) noexcept {
  if (samples.size() < 2 || rate == 0) return;
  // A short look under the lock for the rate and the room left; the conversion runs outside it,
  // so the audio callback never waits for it. Pulls only make more room meanwhile.
  std::uint32_t out_rate = 0;
  std::size_t room = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    const MixerState& st = shared_->state;
    if (st.poisoned || st.output_rate == 0) return;
    out_rate = st.output_rate;
    if (st.stream.size() >= stream_bound(out_rate)) return;
    room = stream_bound(out_rate) - st.stream.size();
  }
  if (rate == out_rate) {
    append_stream(samples);
    return;
  }
  std::vector<std::int16_t> converted;
  try {
    // The room is counted in samples and the limit in frames, hence the half.
    converted = resample_stream(samples, rate, out_rate, room / 2);
  } catch (...) {
    return;  // no room for the conversion: the sound is dropped, the mixer untouched
  }
  append_stream(converted);
}

// Measures the room again under its own lock, because the figure taken in push_stream may be out
// of date by now.
void Mixer::append_stream(std::span<const std::int16_t> samples) noexcept {
  std::lock_guard<std::mutex> lock(shared_->mu);
  MixerState& st = shared_->state;
  if (st.poisoned) return;
  const std::size_t bound = stream_bound(st.output_rate);
  if (st.stream.size() >= bound) return;
  std::size_t n = samples.size();
  // Keeps the beginning and drops the tail: with a bound of 384000 and 383990 samples held, only
  // 10 of 480 new ones go in.
  if (n > bound - st.stream.size()) {
    n = bound - st.stream.size();
    n -= n % 2;  // whole frames
  }
  try {
    st.stream.append(samples.first(n));
  } catch (...) {
    st.poisoned = true;
  }
}

void Mixer::clear_stream() noexcept {
  std::lock_guard<std::mutex> lock(shared_->mu);
  MixerState& st = shared_->state;
  if (!st.poisoned) st.stream.clear();
}

}  // namespace quibrel
