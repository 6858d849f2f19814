; hello: three lines of text, each waiting for a click or key, then the window fades out
; and the game ends.
.era 2
.encoding cp932
.text t_name "quibrel"
.text t_line1 "Hello! This is the quibrel demo game."
.text t_line2 "Each line waits for a click or a key."
.text t_line3 "That is all. Goodbye."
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
    push none                   ; text: voice (FILE.DAT), speaker, text, unused
    push #t_name
    push #t_line1
    push 0
    syscall text
    push none
    push #t_name
    push #t_line2
    push 0
    syscall text
    push none
    push #t_name
    push #t_line3
    push 0
    syscall text
    push 500                    ; text_hide over 500 ms
    syscall text_hide
    end
