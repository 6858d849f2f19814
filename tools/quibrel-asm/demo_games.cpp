// The .qasm sources of the bundled test games and the sounds of the demo.
#include <cstdint>
#include <string_view>

#include "quibrel-asm/assembler.h"

namespace quibrel::qasm {
namespace {

constexpr std::string_view kHello = R"(; hello: an opening movie, then music and a first scene (a background, and the heroine sliding in
; from the left edge to her place over a second, her name plate waiting there under her feet, then a
; cross-fade to a second background, and a second movie playing as a sprite over the scene), then
; three lines of text in a framed message window, each typed out with a click and waiting for a click
; or key. After the second line the game is saved in slot 1; after the third it is loaded once, so the
; second and third lines come again. The music fades out with the window and the game ends.
.era 2
.encoding cp932
.text t_name "quibrel"
.text t_line1 "Hello! This is the quibrel demo game."
.text t_line2 "Each line waits for a click or a key."
.text t_line3 "That is all. Goodbye."
.file f_music "DEMO"
.file f_click "CLICK"
.file f_sky "#FF6FA8DC"
.file f_heroine "heroine"
.file f_dusk "#FFE8A07A"
.file f_window "window"
.file f_op "movie/op.mpg"
.file f_ed "movie/ed.wmv"
main:
    push #f_op                  ; movie_play: the opening movie, skippable
    push 1
    syscall movie_play
    push 0                      ; sound: slot, file, flags (1: loop), fade ms, three unused
    push #f_music
    push 1
    push 0
    push 0
    push 0
    push 0
    syscall sound
    push #f_sky                 ; sp_set: file, layer, x, y (a colour picture as the background)
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push #f_heroine             ; the heroine (heroine.png in demo.pac), just off the left edge
    push 10
    push -200
    push 200
    syscall sp_set, 4
    push 10                     ; sys_03_22: layer, priority; in front of every background
    push 2000
    syscall sys_03_22, 2
    push 0                      ; action_move: entry, layer, dx, dy, ms; to x 300 in a second
    push 10
    push 500
    push 0
    push 1000
    syscall action_move, 5
    push 0                      ; action_run: slot 0 slides her in while the script goes on
    syscall action_run, 1
    push 11                     ; her name plate: sp_create: layer, (unused), width, height, priority
    push 0
    push 160
    push 29
    push 2000
    syscall sp_create, 5
    push 11                     ; sp_boxfill: layer, x, y, w, h, colour; the plate's middle
    push 14
    push 0
    push 132
    push 29
    push 0xFF3A2E5C
    syscall sp_boxfill, 6
    push 11                     ; sp_circle_fill: layer, cx, cy, r, colour; its two round ends
    push 14
    push 14
    push 14
    push 0xFF3A2E5C
    syscall sp_circle_fill, 5
    push 11
    push 145
    push 14
    push 14
    push 0xFF3A2E5C
    syscall sp_circle_fill, 5
    push 11                     ; sp_set_pos_ex: layer, x, y; centred under her feet at her place
    push 320
    push 566
    syscall sp_set_pos_ex, 3
    push 0                      ; run: transition kind, ms, cut mode; shows both, ends the frame
    push 0
    push 0
    syscall run, 3
    mov r1, 0
hold:                           ; held for 60 frames, about a second
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 60
    jnz r2, hold
    push 0                      ; action_sync_wait: she is in her place before the scene goes on
    syscall action_sync_wait, 1
    push #f_dusk                ; the second background, shown through a cross-fade of 500 ms
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push 4
    push 500
    push 0
    syscall run, 3
    push 1                      ; msp_set: sprite id, file, x, y, z, loop, loop start, loop end;
    push #f_ed                  ; a second movie plays as a sprite at (400, 40), in front of the
    push 400                    ; scene (priority 3000), once
    push 40
    push 3000
    push 0
    push 0
    push 0
    syscall msp_set
    push 1                      ; msp_wait: until sprite 1 has played to its end
    syscall msp_wait
    push 1                      ; msp_cls: sprite 1 leaves the scene
    syscall msp_cls
    push 24                     ; the message window. text_init: font size, box x, y, w, h,
    push 40                     ; speaker x, y, unused
    push 340
    push 560
    push 110
    push 40
    push 310
    push 0
    syscall text_init
    push #f_window              ; text_set_base: the window's frame (window.png in demo.pac) at x, y
    push 24
    push 296
    push 0
    syscall text_set_base
    push 0                      ; text_hide at once, then text_show: the window fades in over 300 ms
    syscall text_hide
    push 300
    syscall text_show
    push #f_click               ; se_load: file, slot, unused
    push 0
    push 0
    syscall se_load
    push 0                      ; se_play: slot, flags, fade ms
    push 0
    push 0
    syscall se_play
    push none                   ; text: voice (FILE.DAT), speaker, text, unused
    push #t_name
    push #t_line1
    push 0
    syscall text
    push 0
    push 0
    push 0
    syscall se_play
    push none
    push #t_name
    push #t_line2
    push 0
    syscall text
    push 1                      ; save: slot 1 (taken before the second line), one more unread
    push 0
    syscall save
    push 0
    push 0
    push 0
    syscall se_play
    push none
    push #t_name
    push #t_line3
    push 0
    syscall text
    jnz g0, ending              ; once only (g0 is kept in system.dat, not in the save):
    mov g0, 1
    push 1                      ; load: slot 1, back to the second line
    syscall load
ending:
    push -1                     ; bgm_stop: every slot, fading out over 500 ms
    push 500
    syscall bgm_stop
    push 500                    ; text_hide over 500 ms
    syscall text_hide
    end
)";

constexpr std::string_view kChoice = R"(; choice: a question with two options; each option jumps to its own answer.
.era 2
.encoding cp932
.text t_ask "Which way?"
.text t_left "Left"
.text t_right "Right"
.text t_went_left "You went left."
.text t_went_right "You went right."
main:
    push 24
    push 40
    push 340
    push 560
    push 110
    push 40
    push 310
    push 0
    syscall text_init
    push none
    push none
    push #t_ask
    push 0
    syscall text
    push 0
    syscall select_begin
    push #t_left                ; select_add: text, jump label, x, y, extra, unused
    push @went_left
    push 0
    push 0
    push 0
    push 0
    syscall select_add
    push #t_right
    push @went_right
    push 0
    push 0
    push 0
    push 0
    syscall select_add
    syscall SELECT
    end
went_left:
    push none
    push none
    push #t_went_left
    push 0
    syscall text
    end
went_right:
    push none
    push none
    push #t_went_right
    push 0
    syscall text
    end
)";

constexpr std::string_view kBgThread = R"(; bgthread: a background thread keeps counting in g0 while the main script shows text.
.era 2
.encoding cp932
.text t_line1 "The background thread is counting."
.text t_line2 "Done."
main:
    bgstart @counter
    push none
    push none
    push #t_line1
    push 0
    syscall text
    push none
    push none
    push #t_line2
    push 0
    syscall text
    bgstop
    end
counter:
    add g0, g0, 1
    syscall 02:0a               ; text_get_time: one call per loop
    jmp counter
)";

// The demo's sounds are made with integer arithmetic only, so that every build writes the same
// bytes. Mono 16-bit at 22050 Hz.
constexpr std::uint32_t kDemoRate = 22050;

// sin of a phase (65536 per turn) x 32767, by Bhaskara's approximation.
std::int32_t phase_sin(std::uint64_t phase) {
  const std::int64_t p = static_cast<std::int64_t>(phase & 0x7FFF);  // within the half turn
  const std::int64_t q = p * (32768 - p);
  const std::int64_t v = 16 * q * 32767 / (5ll * 32768 * 32768 - 4 * q);
  return static_cast<std::int32_t>((phase & 0x8000) != 0 ? -v : v);
}

// A note of `count` samples at millihertz `mhz` with its first harmonic, under a half-sine
// envelope (silent at both ends, so notes join and the tune loops without a click).
void add_note(std::vector<std::int16_t>& out, std::size_t count, std::uint64_t mhz, std::int32_t peak) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t phase = k * mhz * 65536 / (std::uint64_t{kDemoRate} * 1000);
    const std::int64_t tone = (3 * std::int64_t{phase_sin(phase)} + phase_sin(2 * phase)) / 4;
    const std::int64_t env = phase_sin(k * 32768 / count);
    out.push_back(static_cast<std::int16_t>(tone * env / 32767 * peak / 32767));
  }
}

std::vector<std::int16_t> demo_tune() {
  std::vector<std::int16_t> out;
  for (const std::uint64_t mhz : {523251u, 659255u, 783991u, 659255u}) add_note(out, kDemoRate / 2, mhz, 9000);
  return out;  // two seconds: C, E, G, E
}

std::vector<std::int16_t> demo_click() {
  const std::size_t count = kDemoRate / 20;  // 50 ms, fading out in a straight line
  std::vector<std::int16_t> out;
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t tone = phase_sin(k * 1800000 * 65536 / (std::uint64_t{kDemoRate} * 1000));
    out.push_back(static_cast<std::int16_t>(tone * 12000 / 32767 * static_cast<std::int64_t>(count - k) /
                                            static_cast<std::int64_t>(count)));
  }
  return out;
}

}  // namespace

std::vector<GameAsset> demo_assets(std::string_view name) {
  if (name != "hello") return {};
  const std::string_view csv = "// name, start, loop start, loop end (frames)\nDEMO,0,0,44100\n";
  return {
      {"BGM.CSV", Bytes(csv.begin(), csv.end())},
      {"bgm/DEMO.wav", write_wav_s16(demo_tune(), 1, kDemoRate)},
      {"se/CLICK.wav", write_wav_s16(demo_click(), 1, kDemoRate)},
  };
}

std::optional<std::string_view> demo_source(std::string_view name) {
  if (name == "hello") return kHello;
  if (name == "choice") return kChoice;
  if (name == "bgthread") return kBgThread;
  return std::nullopt;
}

}  // namespace quibrel::qasm
