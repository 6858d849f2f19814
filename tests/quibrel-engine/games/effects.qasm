; effects: a background and a rectangle, then a shake of 300 ms, a waited flush to white of
; 300 ms, and snow (the particles draw from the engine's random state, so the options' seed fixes
; them). Every `run 0, 0, 0` ends one frame; the game ends by itself.
.era 2
.file f_bg "#FF304050"
.file f_box "#FFE0A020"
main:
    push #f_bg
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push #f_box                 ; 120 x 80 at (100, 80)
    push 1
    push 100
    push 80
    syscall sp_set, 4
    push 1
    push 0
    push 0
    push 120
    push 80
    syscall sp_set_rect, 5
    mov r1, 0
still:                          ; frames 0 to 2
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 3
    jnz r2, still
    push 16                     ; shake: x and y amplitudes, ms, wait (frame 3)
    push 0
    push 300
    push 0
    syscall shake, 4
    mov r1, 0
shaking:                        ; frames 4 to 23
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 20
    jnz r2, shaking
    push 0xFFFFFF               ; flush: colour, ms, alpha (0: opaque), wait (from frame 24)
    push 300
    push 0
    push 1
    syscall flush, 4
    push none                   ; snow: picture (none: discs), count, speed, sway
    push 40
    push 60
    push 8
    syscall snow, 4
    mov r1, 0
snowing:
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 10
    jnz r2, snowing
    end
