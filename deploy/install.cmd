@echo off
rem Installs the Quilmor agent on this PC, or updates it in place:
rem   1. copies quilmor-agent.exe (beside this script) to %ProgramFiles%\Quilmor;
rem   2. creates %ProgramData%\Quilmor with logs\ and cache\, readable only by
rem      SYSTEM and Administrators, because its .env holds the database
rem      password and the custody key;
rem   3. copies a .env found beside this script into it (replacing the old one:
rem      that is how a new password or custody key reaches the PC);
rem   4. registers the daily task of quilmor-agent-task.xml (replacing it).
rem Run it elevated: as a computer startup script of a GPO (which runs as
rem SYSTEM), from a software-distribution tool in the system context, or from
rem an administrator's console. Exit status 0 on success, 1 on the first
rem failed step, which is named on the console.
setlocal EnableExtensions
set "HERE=%~dp0"
rem A 32-bit deployment tool sees the x86 folder as ProgramFiles.
set "PROGRAMS=%ProgramW6432%"
if not defined PROGRAMS set "PROGRAMS=%ProgramFiles%"
set "DATAROOT=%ProgramData%"
if not defined DATAROOT set "DATAROOT=C:\ProgramData"
set "BIN=%PROGRAMS%\Quilmor"
set "DATA=%DATAROOT%\Quilmor"
set "TASK=\Quilmor\Quilmor agent"

if not exist "%HERE%quilmor-agent.exe" (
  echo [X] No se encuentra quilmor-agent.exe junto a install.cmd.
  exit /b 1
)
if not exist "%HERE%quilmor-agent-task.xml" (
  echo [X] No se encuentra quilmor-agent-task.xml junto a install.cmd.
  exit /b 1
)

if not exist "%BIN%\" mkdir "%BIN%"
copy /y "%HERE%quilmor-agent.exe" "%BIN%\quilmor-agent.exe" >nul
if errorlevel 1 (
  echo [X] No se pudo copiar el agente a %BIN% ^(ejecute como administrador^).
  exit /b 1
)
echo [+] Agente copiado: %BIN%\quilmor-agent.exe

for %%D in ("%DATA%" "%DATA%\logs" "%DATA%\cache") do (
  if not exist "%%~D\" mkdir "%%~D"
)
if not exist "%DATA%\logs\" (
  echo [X] No se pudo crear %DATA%.
  exit /b 1
)
rem SYSTEM and Administrators by their SIDs, which every Windows language
rem knows; nothing inherited from ProgramData, where every user may read.
icacls "%DATA%" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F >nul
if errorlevel 1 (
  echo [X] No se pudieron fijar los permisos de %DATA% ^(icacls^).
  exit /b 1
)
rem What was already inside takes the folder's permissions.
icacls "%DATA%\*" /reset /T /C >nul
if errorlevel 1 (
  echo [X] No se pudieron fijar los permisos dentro de %DATA% ^(icacls /reset^).
  exit /b 1
)
echo [+] Carpeta de datos protegida: %DATA%

if exist "%HERE%.env" (
  copy /y "%HERE%.env" "%DATA%\.env" >nul
  if errorlevel 1 (
    echo [X] No se pudo copiar .env a %DATA%.
    exit /b 1
  )
  echo [+] Configuracion copiada: %DATA%\.env
) else if not exist "%DATA%\.env" (
  echo [!] Falta %DATA%\.env: el agente guardara sus informes en la cache local.
)

schtasks /Create /TN "%TASK%" /XML "%HERE%quilmor-agent-task.xml" /F >nul
if errorlevel 1 (
  echo [X] No se pudo registrar la tarea programada %TASK% ^(schtasks^).
  exit /b 1
)
echo [+] Tarea programada registrada: %TASK%
echo [+] Instalacion completada. Registro de cada ejecucion: %DATA%\logs\agent.log
exit /b 0
