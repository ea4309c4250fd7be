; KVRUN.COM DATAFILE: starts one program inside DOSBox as the emulated PC
; would start it, from a data file that kinstall writes:
;
;   "KVRUN1"
;   screen-out name, error-out name    (zero-ended DOS paths)
;   4000 bytes of text screen, cursor column, row (0-based), cursor shape (word)
;   a count, then that many zero-ended directories, each made current on its drive
;   the current drive (0 = A:)
;   the program's full path, zero-ended
;   the command tail: a count, then its bytes (no carriage return)
;   the environment block: zero-ended NAME=value strings, then an empty one
;
; It puts the screen up, makes the directories and the drive current, runs
; the program with that environment and tail (the batch file around it sees
; the program's exit code as this program's), and writes the text screen the
; program left behind to the screen-out file: 4000 bytes, cursor column, row,
; shape, video mode, columns, rows.  When DOS cannot start the program, the
; error-out file gets DOS's error code (a word) and the exit code is 255.
; DOSBox's shell adds nothing to what the program gets: no redirection, no
; variable of its own, no text of the data file is ever read as a command.

        cpu     8086
        org     100h

BUFSIZE         equ     16384
SCREEN_BYTES    equ     4000
STACK_BYTES     equ     512

start:
        mov     sp, stack_top
        ; Keep only this program's own memory: the rest is for the child.
        mov     bx, stack_top + 15
        mov     cl, 4
        shr     bx, cl
        mov     ah, 4Ah
        int     21h
        jc      fail

        ; The data file's name: the tail up to its first blank or the end.
        mov     si, 81h
        xor     ch, ch
        mov     cl, [80h]
        mov     di, si
        add     di, cx
        mov     byte [di], 0
.blank: cmp     byte [si], ' '
        jne     .named
        inc     si
        jmp     .blank
.named: mov     dx, si
.word:  mov     al, [si]
        cmp     al, 0
        je      .open
        cmp     al, ' '
        je      .cut
        cmp     al, 13
        je      .cut
        inc     si
        jmp     .word
.cut:   mov     byte [si], 0
.open:  mov     ax, 3D00h
        int     21h
        jc      fail
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, BUFSIZE
        mov     dx, buffer
        int     21h
        jc      fail
        mov     si, buffer
        add     ax, si
        mov     [data_end], ax
        mov     ah, 3Eh
        int     21h

        ; A file of this helper's own making, whole.
        mov     di, magic
        mov     cx, 6
        call    need
        repe    cmpsb
        jne     fail
        mov     [screen_out], si
        call    skip_string
        mov     [error_out], si
        call    skip_string
        mov     [screen], si
        mov     cx, SCREEN_BYTES + 4
        call    need
        add     si, cx

        call    video_memory
        push    si
        mov     si, [screen]
        mov     cx, SCREEN_BYTES / 2
        rep     movsw
        push    ds
        pop     es
        mov     bx, [screen]
        mov     dx, [bx + SCREEN_BYTES]
        mov     cx, [bx + SCREEN_BYTES + 2]
        mov     ah, 02h
        xor     bh, bh
        int     10h
        mov     ah, 01h
        int     10h
        pop     si

        ; The current directory of each drive, then the current drive.
        mov     cx, 1
        call    need
        lodsb
        mov     [count], al
.dir:   cmp     byte [count], 0
        je      .drive
        mov     dx, si
        call    skip_string
        mov     ah, 3Bh
        int     21h
        dec     byte [count]
        jmp     .dir
.drive: mov     cx, 1
        call    need
        lodsb
        mov     dl, al
        mov     ah, 0Eh
        int     21h

        mov     [program], si
        call    skip_string

        ; The tail, with the carriage return DOS puts after it.
        mov     cx, 1
        call    need
        lodsb
        cmp     al, 126
        ja      fail
        mov     [tail], al
        xor     ah, ah
        mov     cx, ax
        call    need
        mov     di, tail + 1
        rep     movsb
        mov     byte [di], 13

        ; The environment: strings up to the empty one, in a block of its own.
        mov     [env_start], si
.var:   cmp     si, [data_end]
        jae     fail
        cmp     byte [si], 0
        je      .vars_end
        call    skip_string
        jmp     .var
.vars_end:
        inc     si
        mov     cx, si
        sub     cx, [env_start]
        mov     [env_bytes], cx
        ; One zero more: an empty environment still ends in two.
        mov     bx, cx
        add     bx, 16
        mov     cl, 4
        shr     bx, cl
        mov     ah, 48h
        int     21h
        jc      fail
        mov     [param_env], ax
        mov     es, ax
        xor     di, di
        mov     si, [env_start]
        mov     cx, [env_bytes]
        rep     movsb
        xor     al, al
        stosb
        push    ds
        pop     es

        ; The two file control blocks COMMAND.COM fills from the tail.
        mov     si, tail + 1
        mov     di, fcb1
        mov     ax, 2901h
        int     21h
        mov     di, fcb2
        mov     ax, 2901h
        int     21h

        mov     [param_tail + 2], cs
        mov     [param_fcb1 + 2], cs
        mov     [param_fcb2 + 2], cs
        mov     dx, [program]
        mov     bx, param_block
        mov     ax, 4B00h
        int     21h
        ; DOS gives back no registers but CS and IP.
        mov     bx, cs
        mov     ds, bx
        mov     es, bx
        cli
        mov     ss, bx
        mov     sp, stack_top
        sti
        jc      exec_failed

        mov     ah, 4Dh
        int     21h
        mov     [exit_code], al

        ; The screen the program leaves, with what says how to read it.
        mov     ah, 0Fh
        int     10h
        mov     [screen_mode], al
        mov     [screen_mode + 1], ah
        mov     ah, 03h
        int     10h
        mov     [cursor], dx
        mov     [cursor + 2], cx
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     al, [84h]
        pop     ds
        inc     al
        mov     [screen_mode + 2], al
        call    video_memory
        push    ds
        push    es
        push    ds
        pop     es
        pop     ds
        mov     si, di
        mov     di, saved
        mov     cx, SCREEN_BYTES / 2
        rep     movsw
        pop     ds
        mov     dx, [screen_out]
        mov     si, saved
        mov     cx, SCREEN_BYTES + 7
        call    write_file
        mov     al, [exit_code]
        mov     ah, 4Ch
        int     21h

exec_failed:
        mov     [saved], ax
        mov     dx, [error_out]
        mov     si, saved
        mov     cx, 2
        call    write_file
fail:
        mov     ax, 4CFFh
        int     21h

; Fails unless CX more bytes of data are there at SI.
need:
        push    ax
        mov     ax, [data_end]
        sub     ax, si
        jb      fail
        cmp     ax, cx
        jb      fail
        pop     ax
        ret

; SI past the zero that ends the string at SI; fails at the data's end.
skip_string:
        cmp     si, [data_end]
        jae     fail
        lodsb
        cmp     al, 0
        jne     skip_string
        ret

; ES:DI the active page of the text screen.
video_memory:
        push    ax
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     di, [4Eh]
        mov     ax, 0B800h
        cmp     byte [49h], 7
        jne     .colour
        mov     ax, 0B000h
.colour:
        pop     ds
        mov     es, ax
        pop     ax
        ret

; Creates the file named at DX and writes CX bytes from SI to it.
write_file:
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

magic:          db      'KVRUN1'
param_block:
param_env:      dw      0
param_tail:     dw      tail, 0
param_fcb1:     dw      fcb1, 0
param_fcb2:     dw      fcb2, 0

section .bss
data_end:       resw    1
screen_out:     resw    1
error_out:      resw    1
screen:         resw    1
program:        resw    1
env_start:      resw    1
env_bytes:      resw    1
count:          resb    1
exit_code:      resb    1
tail:           resb    128
fcb1:           resb    37
fcb2:           resb    37
saved:          resb    SCREEN_BYTES
cursor:         resw    2
screen_mode:    resb    3
buffer:         resb    BUFSIZE
                resb    STACK_BYTES
stack_top:
