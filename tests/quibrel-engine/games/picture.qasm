; picture: a PNG from the game folder on layer 1 at (10, 20), found by the picture extension
; search, and the same picture from the image cache on layer 2 at (200, 100); held a few frames.
.era 2
.file f_pic "pic"
main:
    push #f_pic
    push 1
    push 10
    push 20
    syscall sp_set, 4
    push #f_pic
    push 2
    push 200
    push 100
    syscall sp_set, 4
    mov r1, 0
hold:
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 3
    jnz r2, hold
    end
