; actions: a background and a rectangle; an action moves the rectangle 100 pixels to the right over
; 1000 ms while the script polls for its end, then a synchronous fade of 500 ms holds the script
; until the rectangle is gone, then the scene changes to a second background. Every
; `run 0, 0, 0` ends one frame; the game ends by itself.
.era 2
.file f_bg "#FF203040"
.file f_box "#FF00C000"
.file f_next "#FF802020"
main:
    push #f_bg
    push 0
    push 0
    push 0
    syscall sp_set, 4
    push #f_box                 ; 40 x 40 at (40, 100)
    push 5
    push 40
    push 100
    syscall sp_set, 4
    push 5
    push 0
    push 0
    push 40
    push 40
    syscall sp_set_rect, 5
    push 0                      ; action_move: entry, layer, dx, dy, ms (slot 0)
    push 5
    push 100
    push 0
    push 1000
    syscall action_move, 5
    push 0                      ; action_run: slot (tick 0 starts the move)
    syscall action_run, 1
    push 0                      ; run: shows the scene, ends frame 0
    push 0
    push 0
    syscall run, 3
    push 0                      ; action_sync_wait: polled each frame while slot 0 runs
    syscall action_sync_wait, 1
    push 1                      ; the fade goes into slot 1
    syscall set_active_action, 1
    push 0                      ; action_alpha: entry, layer, value (-255: fade out), ms
    push 5
    push -255
    push 500
    syscall action_alpha, 4
    push 1                      ; action_sync_run: slot, wait; the script pauses here
    push 1
    syscall action_sync_run, 2
    push #f_next                ; after the fade: the second background
    push 0
    push 0
    push 0
    syscall sp_set, 4
    mov r1, 0
after:                          ; shown and held for three frames
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 3
    jnz r2, after
    end
