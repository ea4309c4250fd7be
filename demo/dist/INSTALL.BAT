@echo off
rem Kestrove Nimbra installation: the installer runs first, then the
rem hardware test it hands over to through HWTEST.BAT.
KINSTALN.EXE BATCH file START %1
if errorlevel 2 goto end
if errorlevel 1 goto test
goto end
:test
HWTEST.BAT
:end
