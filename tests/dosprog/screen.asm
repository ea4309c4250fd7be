; A .COM program about the text screen, ending with exit code 0: it writes
; the character it finds in the top left cell to C:\SCREEN.LOG, writes
; "FROM DOSBOX" white on red at the start of the bottom row straight into
; video memory, and puts the cursor on column 21 of row 11 (1-based).
        cpu     8086
        org     100h

        mov     ax, 0B800h
        mov     es, ax
        mov     al, [es:0]
        mov     [found], al
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, logname
        int     21h
        jc      .paint
        mov     bx, ax
        mov     ah, 40h
        mov     dx, found
        mov     cx, 1
        int     21h
        mov     ah, 3Eh
        int     21h

.paint: mov     di, 24 * 160
        mov     si, text
        mov     ah, 4Fh
.next:  lodsb
        cmp     al, 0
        je      .cursor
        stosw
        jmp     .next
.cursor:
        mov     ah, 02h
        xor     bh, bh
        mov     dx, 0A14h               ; row 10, column 20 (0-based)
        int     10h
        mov     ax, 4C00h
        int     21h

logname:        db      'C:\SCREEN.LOG', 0
text:           db      'FROM DOSBOX', 0
found:          db      0
