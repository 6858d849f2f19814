; hello: an opening movie, then music and a first scene (a background, and the heroine sliding in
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
