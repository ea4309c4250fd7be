; The program of waitkey.asm as an .EXE with an MZ header: it waits for a
; key, and with no one to type it only a time limit ends it.
        cpu     8086
%include "mzexe.inc"
        MZ_HEADER
core:
        xor     ah, ah
        int     16h
        mov     ax, 4C00h
        int     21h
        MZ_END
