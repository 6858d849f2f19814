// The .qasm sources of the bundled test games and the demo's BGM.CSV.
#include <cstdint>
#include <string_view>

#include "quibrel-asm/assembler.h"

namespace quibrel::qasm {
namespace {

// The raw literal reaches the assembler as it stands, so its double quotes need no C++ escapes,
// but a closing parenthesis followed by a double quote would end it early. Loop lengths come from
// counters: title_press raises r1 from 0 and repeats while it is below 8, so it runs 8 frames, and
// backlog runs 90 the same way. title_wait leaves when btn_get_push puts 1 in r0, the id that
// btn_set gave the Start button. g1 marks the second pass: it must start at zero, is set to 1
// before the night, and after the load jnz goes straight to movies.
constexpr std::string_view kHello = R"(; hello: the bundled demo, played by demo/actions.txt. A title with the game's name and a Start
; button, its theme looping from there on; a rule transition to the park, the heroine sliding in with
; her name plate, a cross-fade to dusk; the message window with two speakers, a line with ruby, a
; line in Japanese and the backlog opened and closed; a choice whose two answers branch; a chime and
; a voiced line over which the theme ducks, kept as a favourite; a quick save, the night, and a
; quick load back to dusk; the theme stopped, then an MPEG-1 and a WMV2 movie full screen, and the
; end.
.era 3a
.encoding cp932
.text t_title "quibrel demo"
.text t_hana "Hana"
.text t_you "You"
.text t_line1 "Hello! This is the quibrel demo game."
.text t_line2 "This park is <r=さくら>桜</r> Park; the small letters over its name are ruby."
.text t_line3 "こんにちは。今日はいい天気ですね。"
.text t_line4 "Everything we said is in the backlog."
.text t_ask "The sun is going down. Shall we stay?"
.text t_stay "Let's stay a little longer."
.text t_go "Let's go home."
.text t_stayed "Then let's watch the sunset together."
.text t_went "All right, but first one more thing."
.text t_voice "Hello! Welcome to the quibrel demo."
.text t_saved "Remember this moment."
.text t_night "Night has fallen over the park."
.text t_end "Thank you for playing!"
.file f_theme "THEME"
.file f_chime "CHIME"
.file f_voice "HEROINE_001"
.file f_title "bg_title"
.file f_start "btn_start"
.file f_park "bg_park"
.file f_dusk "bg_dusk"
.file f_night "bg_night"
.file f_heroine "heroine"
.file f_smile "heroine_smile"
.file f_window "window"
.file f_sunset "movie/sunset.mpg"
.file f_moon "movie/night.wmv"
main:
    push 24                     ; text_init: font size, box x, y, w, h, speaker x, y, unused
    push 120
    push 468
    push 560
    push 110
    push 120
    push 438
    push 0
    syscall text_init
    push #f_window              ; text_set_base: the window's frame (window.png in demo.pac) at x, y
    push 104                    ; centred along the bottom edge, clear of the heroine's face
    push 424
    push 0
    syscall text_set_base
    push 0                      ; text_hide: the window waits hidden until the park
    syscall text_hide
    syscall favload             ; the favourite lines kept so far (favorites.json in the save folder)
; The title.
    push #f_title               ; sp_set: file, layer, x, y
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push 48                     ; set_font_size: the name in large type
    syscall set_font_size, 1
    push 5                      ; sp_text: layer, text, x, y
    push #t_title
    push 250
    push 170
    syscall sp_text, 4
    push 5
    push 2000
    syscall sys_03_22, 2
    push 24
    syscall set_font_size, 1
    push 0                      ; btn_init: group, two unused
    push 0
    push 0
    syscall btn_init
    push 0                      ; btn_set: group, id, file, click, enter, leave, kind
    push 1
    push #f_start
    push 0
    push 0
    push 0
    push 0
    syscall btn_set
    push 0                      ; btn_set_pos: group, id, x, y
    push 1
    push 280
    push 400
    syscall btn_set_pos
    push 0                      ; sound: slot, file, flags (1: loop), fade ms, three unused
    push #f_theme
    push 1
    push 0
    push 0
    push 0
    push 0
    syscall sound
    push 0                      ; run: kind, ms, cut mode
    push 0
    push 0
    syscall run, 3
    push 0                      ; sys_03_29: (unused), file; the park's picture read into the image
    push #f_park                ; cache now, while the title waits, so the scene change has it ready
    syscall sys_03_29, 2
    push 0                      ; and on the next frame the night's, for the change to the night
    push 0
    push 0
    syscall run, 3
    push 0
    push #f_night
    syscall sys_03_29, 2
title_wait:                     ; a frame at a time until Start is pressed
    push 0
    push 0
    push 0
    syscall run, 3
    push 0
    syscall btn_get_push
    ne r1, r0, 1
    jnz r1, title_wait
    push #f_chime               ; se_load: file, slot, unused; se_play: slot, flags, fade ms
    push 0
    push 0
    syscall se_load
    push 0
    push 0
    push 0
    syscall se_play
    mov r1, 0
title_press:                    ; the pressed button shows for a few frames
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 8
    jnz r2, title_press
    push -1                     ; btn_uninit: every group
    syscall btn_uninit
; The park, through the rule (Mask10) over 800 ms.
    push 5                      ; sp_cls: the name's layer
    syscall sp_cls, 1
    push #f_park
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
    push 18                     ; her name on it, in small type
    syscall set_font_size, 1
    push 11
    push #t_hana
    push 58
    push 3
    syscall sp_text, 4
    push 24
    syscall set_font_size, 1
    push 11                     ; sp_set_pos_ex: layer, x, y; centred under her feet at her place
    push 320
    push 566
    syscall sp_set_pos_ex, 3
    push 20                     ; run kind 20: the rule of mask 10
    push 800
    push 0
    syscall run, 3
    push 0                      ; action_move: entry, layer, dx, dy, ms; to x 300 in a second
    push 10
    push 500
    push 0
    push 1000
    syscall action_move, 5
    push 0                      ; action_run: slot 0 slides her in
    syscall action_run, 1
    push 0                      ; action_sync_wait: she is in her place before the scene goes on
    syscall action_sync_wait, 1
    push #f_dusk                ; dusk (a GE picture), through a cross-fade of 500 ms
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push 4
    push 500
    push 0
    syscall run, 3
; The message window.
    push 300                    ; text_show: the window fades in over 300 ms
    syscall text_show
    push none                   ; text: voice (FILE.DAT), speaker, text, unused
    push #t_hana
    push #t_line1
    push 0
    syscall text
    push none
    push #t_hana
    push #t_line2
    push 0
    syscall text
    push none
    push #t_hana
    push #t_line3
    push 0
    syscall text
    push none
    push #t_you
    push #t_line4
    push 0
    syscall text
    syscall history_begin       ; the backlog, held open for 1.5 s
    mov r1, 0
backlog:
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 90
    jnz r2, backlog
    syscall history_end
; The choice.
    push none
    push #t_hana
    push #t_ask
    push 0
    syscall text
    push 0
    syscall select_begin
    push #t_stay                ; select_add: text, jump label, x, y, extra, unused
    push @stay
    push 0
    push 0
    push 0
    push 0
    syscall select_add
    push #t_go
    push @go
    push 0
    push 0
    push 0
    push 0
    syscall select_add
    syscall SELECT
stay:
    push none
    push #t_hana
    push #t_stayed
    push 0
    syscall text
    jmp sound
go:
    push none
    push #t_hana
    push #t_went
    push 0
    syscall text
; The chime, then her voice with the theme ducked under it.
sound:
    push 0
    push 0
    push 0
    syscall se_play
    push 1                      ; bgm_set_auto_volume: on, at 30 %
    push 3000
    syscall bgm_set_auto_volume
    push #f_smile               ; she smiles (a PGD3 delta over her picture)
    push 10
    push 300
    push 200
    syscall sp_set, 4
    push 0
    push 0
    push 0
    syscall run, 3
    push #f_voice
    push #t_hana
    push #t_voice
    push 0
    syscall text
    push 1                      ; fav_add: the player keeps her voiced line as favourite 1,
    syscall fav_add
    syscall favsave             ; and the list is saved to favorites.json
; A quick save from the host while this line waits, the night, and a quick load back to it. The
; global g1, kept outside the save, tells the line after the load to go on to the movies.
    push none
    push #t_hana
    push #t_saved
    push 0
    syscall text
    jnz g1, movies
    mov g1, 1
    push #f_night
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push 10
    syscall sp_cls, 1
    push 11
    syscall sp_cls, 1
    push 4
    push 500
    push 0
    syscall run, 3
    push none                   ; the host loads while this line waits
    push none
    push #t_night
    push 0
    syscall text
; The movies, without the theme; the night waits behind them.
movies:
    push -1                     ; bgm_stop: every slot, fading out over 300 ms
    push 300
    syscall bgm_stop
    push 300
    syscall text_hide
    push #f_night
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push 10
    syscall sp_cls, 1
    push 11
    syscall sp_cls, 1
    push 4
    push 500
    push 0
    syscall run, 3
    push #f_sunset              ; movie_play: file, skippable
    push 0
    syscall movie_play
    push #f_moon
    push 0
    syscall movie_play
    push 300
    syscall text_show
    push none
    push #t_hana
    push #t_end
    push 0
    syscall text
    push -1
    syscall btn_uninit
    end
)";

// The calls come in the order select_begin, one select_add per option, then SELECT. Each
// select_add carries the label of its own answer, so the two answer blocks could change places
// without changing what an option does. Each block stops with its own end; without the one that
// closes went_left, control would run on into went_right and show both lines. The first two
// operands of text are none because these lines have no voice and no speaker. Texts are pushed by
// name, so a new .text line needs no renumbering of the pushes.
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

// The global g0 links the two threads: counter adds 1 to it on every loop, while main does not
// read it. counter has no exit of its own, as its last instruction jumps back to its start, so
// main stops it with bgstop after the second text. The end that follows also keeps main from
// running on into counter, which stands right below it. The call 02:0a is written as group and
// number in hex, the same form that disassemble prints, and the loop makes no use of its result.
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

}  // namespace

// Gives the files that the game command writes beside the five script files. main calls it once
// build has succeeded and passes the list on to write_game_assets with the same folder, so a demo
// that fails to assemble gets no assets. Only the table BGM.CSV is made here, from text held in
// the code; the pictures, sounds and movies that kHello names are not in the list. Paths are
// relative to the game folder.
std::vector<GameAsset> demo_assets(std::string_view name) {
  // The name is compared exactly, including case. The other demos, and names that are not known at
  // all, give an empty list and no error, so the caller can pass the result on without a check.
  if (name != "hello") return {};
  // The theme (bgm/THEME.ogg, 8 s at 22050 Hz, made by tools/demo-assets) loops whole.
  const std::string_view csv = "// name, start, loop start, loop end (frames)\nTHEME,0,0,176400\n";
  // The loop end in the row is counted in frames: 8 s at 22050 Hz is 8 * 22050 = 176400. With
  // start and loop start both 0, the loop covers the whole theme, so a theme of another length or
  // rate needs a new number here. The row's name is the same string as the .file f_theme entry in
  // kHello. The bytes are copied into the asset, without a closing zero byte, because a
  // string_view does not count one.
  return {{"BGM.CSV", Bytes(csv.begin(), csv.end())}};
}

// Looks up a demo by its exact name. The views point at string literals, so they stay valid for
// the whole run and the caller need not copy them. parse_flags calls this as its check of --demo,
// and main later dereferences the result without a test, relying on that check. A new demo needs
// its constant and a branch here, and its name in the usage and error texts of main.cpp, which
// list the names by hand.
std::optional<std::string_view> demo_source(std::string_view name) {
  if (name == "hello") return kHello;
  if (name == "choice") return kChoice;
  if (name == "bgthread") return kBgThread;
  // An unknown name is an ordinary answer here, not an error: parse_flags turns the empty optional
  // into its "bad --demo" message.
  return std::nullopt;
}

}  // namespace quibrel::qasm
