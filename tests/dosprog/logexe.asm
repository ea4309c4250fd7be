; The logging program of logargs.asm as an .EXE with an MZ header.
        cpu     8086
%include "mzexe.inc"
        MZ_HEADER
%include "logcore.inc"
        MZ_END
