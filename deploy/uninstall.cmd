@echo off
rem Removes the Quilmor agent from this PC: the scheduled task and
rem %ProgramFiles%\Quilmor. %ProgramData%\Quilmor (the .env, the run log and
rem reports not yet stored) stays, unless the argument /all is given.
rem Run it elevated, like install.cmd. Exit status 0 on success, 1 otherwise.
setlocal EnableExtensions
set "PROGRAMS=%ProgramW6432%"
if not defined PROGRAMS set "PROGRAMS=%ProgramFiles%"
set "DATAROOT=%ProgramData%"
if not defined DATAROOT set "DATAROOT=C:\ProgramData"
set "BIN=%PROGRAMS%\Quilmor"
set "DATA=%DATAROOT%\Quilmor"
set "TASK=\Quilmor\Quilmor agent"
set "STATUS=0"

rem A failed delete is an error only while the task is still there, that is
rem while a query lists it by name.
schtasks /Delete /TN "%TASK%" /F >nul 2>&1
if errorlevel 1 (
  schtasks /Query /TN "%TASK%" 2>nul | find /i "Quilmor agent" >nul
  if not errorlevel 1 (
    echo [X] No se pudo borrar la tarea programada %TASK%.
    set "STATUS=1"
  )
) else (
  echo [+] Tarea programada borrada: %TASK%
)

if exist "%BIN%\" (
  rmdir /s /q "%BIN%"
  if exist "%BIN%\" (
    echo [X] No se pudo borrar %BIN% ^(ejecute como administrador^).
    set "STATUS=1"
  ) else (
    echo [+] Borrado: %BIN%
  )
)

if /i "%~1"=="/all" (
  if exist "%DATA%\" rmdir /s /q "%DATA%"
  if exist "%DATA%\" (
    echo [X] No se pudo borrar %DATA%.
    set "STATUS=1"
  ) else (
    echo [+] Borrado: %DATA%
  )
) else (
  echo [*] Se conserva %DATA% ^(.env, registro y cache^); use /all para borrarla.
)
exit /b %STATUS%
