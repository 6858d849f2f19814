.era 0
    arg 0, 5
    syscall text_hide
.bytes 0x41
