; A .COM program that waits for a key (BIOS INT 16h) and then ends with
; exit code 0: with no one to type it, only a time limit ends it.
        cpu     8086
        org     100h
        xor     ah, ah
        int     16h
        mov     ax, 4C00h
        int     21h
