; hello: music, then three lines of text, each with a click and waiting for a click or key;
; the music fades out with the window and the game ends.
.era 2
.encoding cp932
.text t_name "quibrel"
.text t_line1 "Hello! This is the quibrel demo game."
.text t_line2 "Each line waits for a click or a key."
.text t_line3 "That is all. Goodbye."
.file f_music "DEMO"
.file f_click "CLICK"
main:
    push 24                     ; text_init: font size, box x, y, w, h, speaker x, y, unused
    push 40
    push 340
    push 560
    push 110
    push 40
    push 310
    push 0
    syscall text_init
    push 0                      ; sound: slot, file, flags (1: loop), fade ms, three unused
    push #f_music
    push 1
    push 0
    push 0
    push 0
    push 0
    syscall sound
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
    push 0
    push 0
    push 0
    syscall se_play
    push none
    push #t_name
    push #t_line3
    push 0
    syscall text
    push -1                     ; bgm_stop: every slot, fading out over 500 ms
    push 500
    syscall bgm_stop
    push 500                    ; text_hide over 500 ms
    syscall text_hide
    end
