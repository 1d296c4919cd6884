@echo off
rem Double-click this file to set portal-login up: it runs
rem "portal-login.exe --setup" from this folder, which asks for the portal,
rem your user name and password, checks them by signing in, saves
rem config.json here and, if you want, signs you in at every logon.
rem The window stays open at the end, so that you can read what it did.
setlocal
rem No block here: a folder's name may hold ")" or "&", which would end it.
if exist "%~dp0portal-login.exe" goto run
echo portal-login.exe is not in this folder: "%~dp0"
echo Extract all files of the zip into a folder of your own first
echo (right-click the zip, "Extract All..."), then double-click setup.cmd there.
echo.
pause
exit /b 1

:run
"%~dp0portal-login.exe" --setup
set status=%ERRORLEVEL%
echo.
pause
exit /b %status%
