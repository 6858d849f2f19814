.era 2
.text a "x" id=3
.point b
b:  jz r1, @b
    syscall 03:02, 4
    sset s3, #a
    end
