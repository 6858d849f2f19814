; pixels: canvases made with sp_create and drawn into by the script. Frame 0 (the first run) shows a
; grey background, a red box, a green disc, two set pixels on a navy square, a blue square and a
; sharp white square on black. Then layer 1's red becomes the blue square's green over its top
; half (sp_channel_copy) and the white square is blurred (sp_boxblur), shown from frame 3.
.era 2
main:
    push 0                      ; sp_create: layer, (unused), width, height, priority
    push 0
    push 320
    push 240
    push 10
    syscall sp_create, 5
    push 0                      ; sp_paint: layer, colour (the whole picture)
    push 0xFF202020
    syscall sp_paint, 2

    push 1                      ; layer 1: 100 x 60 at (20, 20), a red box at (10, 10), 80 x 40
    push 0
    push 100
    push 60
    syscall sp_create, 4
    push 1                      ; sp_boxfill: layer, x, y, w, h, colour
    push 10
    push 10
    push 80
    push 40
    push 0xFFFF0000
    syscall sp_boxfill, 6
    push 1                      ; sp_set_pos_ex: layer, x, y
    push 20
    push 20
    syscall sp_set_pos_ex, 3

    push 2                      ; layer 2: 60 x 60 at (150, 20), a green disc of radius 20 at (30, 30)
    push 0
    push 60
    push 60
    syscall sp_create, 4
    push 2                      ; sp_circle_fill: layer, cx, cy, r, colour
    push 30
    push 30
    push 20
    push 0xFF00FF00
    syscall sp_circle_fill, 5
    push 2
    push 150
    push 20
    syscall sp_set_pos_ex, 3

    push 3                      ; layer 3: a navy 40 x 40 at (230, 20) with a white and a yellow pixel
    push 0
    push 40
    push 40
    syscall sp_create, 4
    push 3
    push 0xFF000080
    syscall sp_paint, 2
    push 3                      ; sp_set_pixel: layer, x, y, colour
    push 5
    push 5
    push 0xFFFFFFFF
    syscall sp_set_pixel, 4
    push 3
    push 20
    push 20
    push 0xFFFFFF00
    syscall sp_set_pixel, 4
    push 3
    push 230
    push 20
    syscall sp_set_pos_ex, 3

    push 4                      ; layer 4: a blue 40 x 40 at (20, 120)
    push 0
    push 40
    push 40
    syscall sp_create, 4
    push 4
    push 0xFF0000FF
    syscall sp_paint, 2
    push 4
    push 20
    push 120
    syscall sp_set_pos_ex, 3

    push 5                      ; layer 5: black 60 x 60 at (150, 120), a white 20 x 20 at (20, 20)
    push 0
    push 60
    push 60
    syscall sp_create, 4
    push 5
    push 0xFF000000
    syscall sp_paint, 2
    push 5
    push 20
    push 20
    push 20
    push 20
    push 0xFFFFFFFF
    syscall sp_boxfill, 6
    push 5
    push 150
    push 120
    syscall sp_set_pos_ex, 3

    push 0                      ; run: kind, ms, cut mode (frame 0)
    push 0
    push 0
    syscall run, 3
    push 0                      ; frames 1 and 2 hold
    push 0
    push 0
    syscall run, 3
    push 0
    push 0
    push 0
    syscall run, 3

    push 4                      ; sp_channel_copy: layer 4 at (0, 0), 40 x 40, into green (1), from
    push 0                      ; layer 1 at (30, 30), its red (2): rows 30..49 of the box are red,
    push 0                      ; rows 50..59 transparent black
    push 40
    push 40
    push 1
    push 1
    push 30
    push 30
    push 2
    syscall sp_channel_copy, 10
    push 5                      ; sp_boxblur (the four-argument form): layer, radius
    push 4
    syscall 03:47, 2
    mov r1, 0
hold:                           ; frames 3 to 5
    push 0
    push 0
    push 0
    syscall run, 3
    add r1, r1, 1
    lt r2, r1, 3
    jnz r2, hold
    end
