; layers: an opaque background, an opaque rectangle and a half-transparent rectangle over it,
; shown by a run and held; then a cross-fade of 500 ms that removes the opaque rectangle. Every
; `run 0, 0, 0` ends one frame; the game ends by itself.
.era 2
.file f_bg "#FF203040"
.file f_box "#FF00C000"
.file f_glass "#80FF0000"
main:
    push #f_bg                  ; sp_set: file, layer, x, y
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push #f_box                 ; the opaque rectangle: 160 x 120 at (40, 40)
    push 5
    push 40
    push 40
    syscall sp_set, 4
    push 5                      ; sp_set_rect: layer, left, top, right, bottom of the picture
    push 0
    push 0
    push 160
    push 120
    syscall sp_set_rect, 5
    push #f_glass               ; the half-transparent one: 160 x 100 at (120, 100)
    push 6
    push 120
    push 100
    syscall sp_set, 4
    push 6
    push 0
    push 0
    push 160
    push 100
    syscall sp_set_rect, 5
    push 0                      ; run: kind, ms, cut mode (frame 0)
    push 0
    push 0
    syscall run, 3
    mov r1, 0
hold:                           ; frames 1 to 4
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 4
    jnz r2, hold
    push 5                      ; the opaque rectangle leaves at the next run
    syscall sp_cls, 1
    push 4                      ; a cross-fade of 500 ms (from frame 5)
    push 500
    push 0
    syscall run, 3
    mov r1, 0
after:
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 4
    jnz r2, after
    end
