; A .COM program that changes drive C: and ends with exit code 7: it makes
; C:\MADE.TXT, writes over the start of C:\CHANGE.TXT, deletes C:\GONE.TXT,
; and makes the directory C:\NEWDIR with C:\NEWDIR\INSIDE.TXT in it.
        cpu     8086
        org     100h

        mov     dx, made
        mov     si, made_text
        mov     cx, made_len
        call    create_file

        mov     ax, 3D01h               ; open for writing, at its start
        mov     dx, change
        int     21h
        jc      .delete
        mov     bx, ax
        mov     ah, 40h
        mov     dx, change_text
        mov     cx, change_len
        int     21h
        mov     ah, 3Eh
        int     21h

.delete:
        mov     ah, 41h
        mov     dx, gone
        int     21h

        mov     ah, 39h
        mov     dx, newdir
        int     21h
        mov     dx, inside
        mov     si, inside_text
        mov     cx, inside_len
        call    create_file

        mov     ax, 4C07h
        int     21h

; Creates the file named at DX with CX bytes from SI.
create_file:
        push    cx
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        pop     cx
        jc      .done
        mov     bx, ax
        mov     dx, si
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.done:  ret

made:           db      'C:\MADE.TXT', 0
change:         db      'C:\CHANGE.TXT', 0
gone:           db      'C:\GONE.TXT', 0
newdir:         db      'C:\NEWDIR', 0
inside:         db      'C:\NEWDIR\INSIDE.TXT', 0
made_text:      db      'made in DOSBox', 13, 10
made_len        equ     $ - made_text
change_text:    db      'CHANGED'
change_len      equ     $ - change_text
inside_text:    db      'inside', 13, 10
inside_len      equ     $ - inside_text
