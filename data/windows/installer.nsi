; The per-user installer: no administrator rights, everything under the
; user's own folders and HKCU. Built by scripts/windows-package.sh, which
; passes
;   VERSION     the program's version (x.y.z)
;   APP_DIR     the deployed program folder (the exe, its DLLs, plugins, qml)
;   ICON        the program's icon, for the installer and uninstaller too
;   UNINSTALL   a file of Delete/RMDir lines for exactly what APP_DIR holds
;   OUT_FILE    the installer to write
;   SIGN        (optional) a command that signs the file it is given in place,
;               for the uninstaller (setup itself is signed once written)
; Silent: setup.exe /S [/CLOSE] [/D=folder] (the folder last and unquoted, as
; NSIS wants); /CLOSE lets a silent run close the running program.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define NAME "Tolvane Pindrel"
!define EXE "tolvane-pindrel.exe"
!define PUBLISHER "Tolvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvanePindrel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\${NAME}.lnk"
; The API key's entry in the Credential Manager (a generic credential).
!define CREDENTIAL "${NAME}/api_key"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${NAME}"
OutFile "${OUT_FILE}"
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--show"

!insertmacro MUI_PAGE_WELCOME
; The notices of the software that comes with the program, to read (Next,
; not "I Agree": they ask nothing of the user); they stay in its licenses
; folder.
!define MUI_PAGE_HEADER_TEXT "Third-party software"
!define MUI_PAGE_HEADER_SUBTEXT "${NAME} comes with free software under its own licences."
!define MUI_LICENSEPAGE_TEXT_TOP "The licences are also in the licenses folder of the program."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${APP_DIR}\licenses\README.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; What the uninstaller leaves, and how to remove it.
!define MUI_FINISHPAGE_TITLE "${NAME} has been removed"
!define MUI_FINISHPAGE_TEXT "Your settings and call history stay in %APPDATA%\tolvane-pindrel; delete that folder to remove them.$\r$\n$\r$\nThe API key stays in the Windows Credential Manager. To remove it, open Control Panel > Credential Manager > Windows Credentials and remove $\"${CREDENTIAL}$\", or run:$\r$\n$\r$\ncmdkey /delete:$\"${CREDENTIAL}$\""
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; A running program holds its exe and DLLs open: replacing or removing them
; then would leave a folder half old, half new. Windows refuses to open a
; running exe for writing, which tells whether it runs from this folder.
; Setup offers to close it: the program's --quit asks the running one, over
; its single-instance channel, to end as its Quit does; the exe is then
; free once it has ended. A silent run closes it only when given /CLOSE,
; and otherwise stops there (exit code 2) having changed nothing. Setup
; starts again what it closed (wasRunning).
Var wasRunning

!macro WAIT_FOR_PROGRAM_TO_END un
Function ${un}programIsRunning
  ; $0: 1 when the exe here is in use.
  StrCpy $0 0
  IfFileExists "$INSTDIR\${EXE}" 0 done
  ClearErrors
  FileOpen $1 "$INSTDIR\${EXE}" a
  IfErrors inUse
  FileClose $1
  Goto done
  inUse:
    StrCpy $0 1
  done:
FunctionEnd

Function ${un}waitForProgramToEnd
  StrCpy $wasRunning 0
  check:
    Call ${un}programIsRunning
    StrCmp $0 1 0 done
    IfSilent 0 ask
      !if "${un}" == "un."
        ${un.GetParameters} $2
        ClearErrors
        ${un.GetOptions} $2 "/CLOSE" $3
      !else
        ${GetParameters} $2
        ClearErrors
        ${GetOptions} $2 "/CLOSE" $3
      !endif
      IfErrors 0 close
      Abort "${NAME} is running: quit it (or run setup with /CLOSE), then try again."
    ask:
      MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION \
        "${NAME} is running.$\r$\n$\r$\nClick OK to close it and go on; setup starts it again when it is done." \
        IDOK close
      Abort "${NAME} is running: quit it, then try again."
  close:
    DetailPrint "Closing ${NAME}"
    ExecWait '"$INSTDIR\${EXE}" --quit'
    ; It saves what it must and ends within seconds; 30 at most.
    StrCpy $4 0
    waitForEnd:
      Call ${un}programIsRunning
      StrCmp $0 1 0 closed
      IntOp $4 $4 + 1
      IntCmp $4 120 0 0 notClosed
      Sleep 250
      Goto waitForEnd
    notClosed:
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${NAME} did not close.$\r$\n$\r$\nQuit it (its tray icon's menu, Quit), then click Retry." \
        /SD IDCANCEL IDRETRY check
      Abort "${NAME} did not close: quit it, then try again."
    closed:
      StrCpy $wasRunning 1
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_TO_END ""
!insertmacro WAIT_FOR_PROGRAM_TO_END "un."

Section "Install"
  Call waitForProgramToEnd
  ; An earlier version here is removed first (by its own uninstaller, which
  ; knows its files), so no file of it outlives the upgrade. Its settings
  ; stay, as with every uninstall, and its log (/UPGRADE).
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ClearErrors
    ExecWait '"$INSTDIR\uninstall.exe" /S /UPGRADE _?=$INSTDIR' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      Abort "The earlier version in $INSTDIR could not be removed."
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${APP_DIR}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "--show" "$INSTDIR\${EXE}" 0 \
    SW_SHOWNORMAL "" "Call-pop companion"
  ; The login entry is always there: the program ends at once unless its
  ; launch_at_login setting is on.
  WriteRegStr HKCU "${RUN_KEY}" "${NAME}" '"$INSTDIR\${EXE}" --autostart'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; What setup closed runs again, as a start from the Start menu would
  ; (in the tray when start_minimized is on).
  ${If} $wasRunning == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.waitForProgramToEnd
  ; Exactly the files the installer put here: a folder the user chose may
  ; hold other things.
  !include "${UNINSTALL}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The tray icon is drawn again at start, and Qt's cache (the compiled QML)
  ; made again; the settings and the call history (%APPDATA%\tolvane-pindrel)
  ; are the user's and stay, as does the key in the Credential Manager (the
  ; last page says so).
  Delete "$LOCALAPPDATA\tolvane-pindrel\tray_icon.ico"
  RMDir /r "$LOCALAPPDATA\tolvane-pindrel\cache"
  ; The log goes with the program, but not in an upgrade (setup runs the
  ; earlier version's uninstaller with /UPGRADE): what it says of the time
  ; before may be what support needs.
  ${un.GetParameters} $2
  ClearErrors
  ${un.GetOptions} $2 "/UPGRADE" $3
  ${If} ${Errors}
    RMDir /r "$LOCALAPPDATA\tolvane-pindrel\logs"
  ${EndIf}
  RMDir "$LOCALAPPDATA\tolvane-pindrel"
SectionEnd
