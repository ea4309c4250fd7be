; A .COM program that writes how it was started (its full path, command
; tail, current directory and environment) to DOSPROG.LOG and ends with
; EXITCODE; both are fixed when it is assembled (-DEXITCODE=3).
        cpu     8086
        org     100h
        jmp     core
%include "logcore.inc"
