; The per-user installer: no administrator rights, everything under the
; user's own folders and HKCU. Built by scripts/windows-package.sh, which
; passes
;   VERSION     the program's version (x.y.z)
;   APP_DIR     the deployed program folder (the exe, its DLLs, plugins, qml)
;   ICON        the program's icon, for the installer and uninstaller too
;   UNINSTALL   a file of Delete/RMDir lines for exactly what APP_DIR holds
;   OUT_FILE    the installer to write
; Silent: setup.exe /S [/D=folder] (the folder last and unquoted, as NSIS wants).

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

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${NAME}"
OutFile "${OUT_FILE}"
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
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running program holds its exe and DLLs open: replacing or removing them
; then would leave a folder half old, half new. Windows refuses to open a
; running exe for writing, which tells whether it runs from this folder. The
; user quits it from its tray menu and retries; a silent run cannot ask, so it
; stops there (exit code 2) having changed nothing.
!macro WAIT_FOR_PROGRAM_TO_END un
Function ${un}waitForProgramToEnd
  check:
    IfFileExists "$INSTDIR\${EXE}" 0 done
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    IfErrors running
    FileClose $0
    Goto done
  running:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${NAME} is running.$\r$\n$\r$\nQuit it (its tray icon's menu, Quit), then click Retry." \
      /SD IDCANCEL IDRETRY check
    Abort "${NAME} is running: quit it, then try again."
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_TO_END ""
!insertmacro WAIT_FOR_PROGRAM_TO_END "un."

Section "Install"
  Call waitForProgramToEnd
  ; An earlier version here is removed first (by its own uninstaller, which
  ; knows its files), so no file of it outlives the upgrade. Its settings
  ; stay, as with every uninstall.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ClearErrors
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR' $0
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
  ; The tray icon is drawn again at start; the settings and the call history
  ; (%APPDATA%\tolvane-pindrel) are the user's and stay.
  Delete "$LOCALAPPDATA\tolvane-pindrel\tray_icon.ico"
  RMDir "$LOCALAPPDATA\tolvane-pindrel"
SectionEnd
