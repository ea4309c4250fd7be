@echo off
rem Kestrove Nimbra installation: the installer runs first, then the
rem hardware test it hands over to through HWTEST.BAT.
KINSTALN.EXE BATCH file START %1
if errorlevel 2 goto end
if errorlevel 1 goto test
goto end
:test
rem Exit code 1 also tells that the destination could not be made; then
rem no test batch file waits in the current directory.
if not exist HWTEST.BAT goto end
HWTEST.BAT
:end
