; The Lanternwick installer for Windows 10 and later on x86-64 (NSIS 3, 64-bit stub).
; scripts/package-windows stages the program into STAGE_DIR and runs makensis with
;   -DSTAGE_DIR=... -DOUT_FILE=... -DVERSION=x.y.z -DVERSION_QUAD=x.y.z.n -DICON_FILE=...
;   -DFILES_LIST=... (the uninstaller's list of the staged files)
;   [-DLOCAL_TEST_SERVER=<worker address>] for the development package
;   [-DSIGN_COMMAND=<command>] to sign the installer and the uninstaller
; Pages: welcome, licences (LICENSES.txt of the stage), folder, progress, finish ("Run Lanternwick").
; Silent install: Lanternwick-Setup.exe /S   Silent removal: Uninstall.exe /S
; An install over an earlier version upgrades it in place: same folder (remembered in the
; uninstall entry), the running program closed, the service stopped and started again, the
; user's data kept. A newer installed version is not replaced (exit code 3).
; The removal asks whether Fix changes still in place are undone (the program's own "Undo all",
; run as "Lanternwick.exe --undo-fix-changes <report>"; a silent removal leaves them unless
; /UNDOFIXCHANGES is given), closes the
; program, puts back what the helper changed (QoS policies, adapter
; metrics, the Credential Manager entries "Lanternwick/<key>"), deletes the sign-in entry and,
; after the removal is confirmed, asks whether to remove the data of the Windows account that runs
; it (/REMOVEUSERDATA says yes in a silent removal). Other accounts' data stays.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

!define PRODUCT "Lanternwick"
!define SERVICE "LanternwickHelper"
!define SERVICE_DISPLAY "Lanternwick Helper"
!define SERVICE_DESCRIPTION "Measures which programs use the network and applies Lanternwick's traffic priorities for the Lanternwick program."
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lanternwick"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The running program's single-instance mutex and its hidden session-end window.
!define PROGRAM_MUTEX "Local\Lanternwick.SingleInstance"
!define PROGRAM_SESSION_WINDOW "LanternwickSessionEndSink"

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND} "%1"'
  !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING

!ifdef LOCAL_TEST_SERVER
  !define MUI_WELCOMEPAGE_TITLE "${PRODUCT} ${VERSION} for a local test server"
  !define MUI_WELCOMEPAGE_TEXT "This is a development package. It talks to a local test server on this PC (${LOCAL_TEST_SERVER}), not to Lanternwick's service: connection tests, sharing, the AI Doctor and updates work only while that server runs.$\r$\n$\r$\nDo not give this package to users.$\r$\n$\r$\nClick Next to continue."
!else
  !define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} and its helper service, Lanternwick Helper.$\r$\n$\r$\nClose Lanternwick before you continue; Setup offers to close it for you.$\r$\n$\r$\nClick Next to continue."
!endif
!insertmacro MUI_PAGE_WELCOME
!define MUI_LICENSEPAGE_TEXT_TOP "Lanternwick and the third-party software it carries, with their licences."
!insertmacro MUI_PAGE_LICENSE "${STAGE_DIR}\LICENSES.txt"
!define MUI_PAGE_CUSTOMFUNCTION_PRE DirectoryPre
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run Lanternwick"
!define MUI_FINISHPAGE_RUN_FUNCTION RunProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var RemoveUserData
Var UndoFixChanges
Var UndoFixChangesSilently
Var InstalledVersion
Var Upgrade

; ---- Shared steps (installer and uninstaller) -------------------------------------------------

; Runs sc.exe from the system folder and leaves its exit code in $0.
!macro ServiceTool ARGS
  nsExec::ExecToLog `"$SYSDIR\sc.exe" ${ARGS}`
  Pop $0
!macroend

; Stops the service and waits until it has stopped (up to 15 s), so that its files can go.
; FIND is StrStr in the installer and UnStrStr in the uninstaller.
!macro StopService FIND
  !insertmacro ServiceTool `stop ${SERVICE}`
  StrCpy $1 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $0
    Pop $2
    ${If} $0 != 0
      ${Break}
    ${EndIf}
    ${${FIND}} $3 $2 "STOPPED"
    ${If} $3 != ""
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 30
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
!macroend

; $0: 1 while the program runs in this session (its single-instance mutex exists), else 0.
!macro ProgramRunning
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${PROGRAM_MUTEX}") p .r9'
  ${If} $9 P<> 0
    System::Call 'kernel32::CloseHandle(p r9)'
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
!macroend

; Closes the running program: first as at the end of the Windows session (it then leaves no
; crash marker), then ends the process; waits up to 10 s until it is gone. $0: 0 when it is gone.
!macro CloseProgram
  FindWindow $9 "${PROGRAM_SESSION_WINDOW}"
  ${If} $9 <> 0
    ; WM_ENDSESSION (0x16) with "the session ends" and ENDSESSION_CLOSEAPP.
    SendMessage $9 0x16 1 1 /TIMEOUT=5000
  ${EndIf}
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM Lanternwick.exe'
  Pop $9
  StrCpy $8 0
  ${Do}
    !insertmacro ProgramRunning
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    IntOp $8 $8 + 1
    ${If} $8 > 20
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
!macroend

; Asks the user to let Setup close the running program (a silent run closes it); aborts when the
; user declines or it cannot be closed.
!macro AskToCloseProgram WHAT
  !insertmacro ProgramRunning
  ${If} $0 == 1
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "Lanternwick is running. ${WHAT} closes it to continue." /SD IDOK IDOK +2
    Abort
    !insertmacro CloseProgram
    ${If} $0 == 1
      MessageBox MB_ICONSTOP|MB_OK "Lanternwick could not be closed. Close it from its tray icon and try again." /SD IDOK
      SetErrorLevel 4
      Quit
    ${EndIf}
  ${EndIf}
!macroend

; ---- Installer ---------------------------------------------------------------------------------

Function .onInit
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} needs 64-bit Windows 10 or later." /SD IDOK
    Abort
  ${EndIf}
  StrCpy $Upgrade 0
  ReadRegStr $InstalledVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $InstalledVersion != ""
  ${AndIf} $1 != ""
    ${VersionCompare} "${VERSION}" "$InstalledVersion" $2
    ${If} $2 == 2
      MessageBox MB_ICONSTOP|MB_OK "A newer version of ${PRODUCT} ($InstalledVersion) is installed. Uninstall it first to install ${VERSION}." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
    ; An upgrade (or a repair) goes where the installed version is: never a second copy.
    StrCpy $INSTDIR $1
    StrCpy $Upgrade 1
  ${EndIf}
FunctionEnd

Function DirectoryPre
  ${If} $Upgrade == 1
    Abort  ; the folder is the installed one
  ${EndIf}
FunctionEnd

; The helper service runs as LocalSystem from this folder, so only administrators may change its
; files: the folder must lie inside Program Files (whose access list allows that) and be empty or
; an earlier Lanternwick.
Function DirectoryLeave
  StrCpy $1 "$PROGRAMFILES64\"
  StrLen $2 $1
  StrCpy $3 $INSTDIR $2
  StrLen $4 $INSTDIR
  ${StrStr} $5 $INSTDIR ".."
  ${If} $3 != $1
  ${OrIf} $4 <= $2
  ${OrIf} $5 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "Choose a folder inside $PROGRAMFILES64. Lanternwick's helper service runs with system rights from this folder, so it must be one only administrators can change." /SD IDOK
    Abort
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\*.*"
  ${AndIfNot} ${FileExists} "$INSTDIR\Lanternwick.exe"
    FindFirst $6 $7 "$INSTDIR\*.*"
    ${Do}
      ${If} $7 == ""
        ${Break}
      ${EndIf}
      ${If} $7 != "."
      ${AndIf} $7 != ".."
        FindClose $6
        MessageBox MB_ICONEXCLAMATION|MB_OK "$INSTDIR already holds other files. Choose an empty folder." /SD IDOK
        Abort
      ${EndIf}
      FindNext $6 $7
    ${Loop}
    FindClose $6
  ${EndIf}
FunctionEnd

; "Run Lanternwick" on the finish page: started through Explorer, so it runs with the user's own
; rights, not the installer's.
Function RunProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\Lanternwick.exe"'
FunctionEnd

Section "Lanternwick" SecMain
  SetRegView 64
  SetShellVarContext all
  !insertmacro AskToCloseProgram "Setup"
  ; An earlier installation's service holds its program open: stop it first.
  !insertmacro StopService StrStr

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${STAGE_DIR}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The helper service: created once, pointed at this folder on every install, started now and
  ; at every boot.
  !insertmacro ServiceTool `query ${SERVICE}`
  ${If} $0 == 0
    !insertmacro ServiceTool `config ${SERVICE} binPath= "\"$INSTDIR\LanternwickHelper.exe\"" start= auto DisplayName= "${SERVICE_DISPLAY}"`
  ${Else}
    !insertmacro ServiceTool `create ${SERVICE} binPath= "\"$INSTDIR\LanternwickHelper.exe\"" start= auto DisplayName= "${SERVICE_DISPLAY}"`
    ${If} $0 != 0
      MessageBox MB_ICONEXCLAMATION|MB_OK "The Lanternwick Helper service could not be registered (sc.exe exit code $0). Lanternwick runs without it." /SD IDOK
    ${EndIf}
  ${EndIf}
  !insertmacro ServiceTool `description ${SERVICE} "${SERVICE_DESCRIPTION}"`
  !insertmacro ServiceTool `failure ${SERVICE} reset= 86400 actions= restart/5000/restart/5000//`
  !insertmacro ServiceTool `start ${SERVICE}`

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Lanternwick.exe" "" "$INSTDIR\Lanternwick.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Lanternwick.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; ---- Uninstaller -------------------------------------------------------------------------------

Function un.onInit
  SetRegView 64
  StrCpy $RemoveUserData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEUSERDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveUserData 1
  ${EndIf}
  ; A silent removal leaves Fix changes as they are unless /UNDOFIXCHANGES says to undo them.
  StrCpy $UndoFixChangesSilently 0
  ClearErrors
  ${GetOptions} $0 "/UNDOFIXCHANGES" $1
  ${IfNot} ${Errors}
    StrCpy $UndoFixChangesSilently 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext current
  ; Fix changes still in place: the user decides whether they are undone (by the program's own
  ; "Undo all", run below once the program is closed), left as they are, or the removal stops.
  StrCpy $UndoFixChanges 0
  nsExec::ExecToLog '"$INSTDIR\LanternwickHelper.exe" --ledger-active "$APPDATA\Lanternwick\Lanternwick\changes.json"'
  Pop $0
  ${If} $0 == 3
  ${AndIf} ${Silent}
  ${AndIf} $UndoFixChangesSilently == 1
    StrCpy $UndoFixChanges 1
  ${ElseIf} $0 == 3
    MessageBox MB_YESNOCANCEL|MB_ICONQUESTION "Lanternwick's Fix section changed Windows settings that are still in place.$\r$\n$\r$\nUndo these changes before uninstalling? Choose No to leave them as they are." /SD IDNO IDYES fixUndo IDNO fixLeave
    Abort "Uninstall cancelled."
    fixUndo:
    StrCpy $UndoFixChanges 1
    Goto fixAsked
    fixLeave:
    DetailPrint "Fix changes still in place were left as they are."
    fixAsked:
  ${EndIf}

  !insertmacro AskToCloseProgram "The uninstaller"

  ; With the program closed and the helper still running (some changes are its policies): the
  ; program undoes them as its "Undo all" does, elevated as this uninstaller is, and reports what
  ; stays (exit code 0 all undone, 2 some left, 1 not run).
  ${If} $UndoFixChanges == 1
    InitPluginsDir
    Delete "$PLUGINSDIR\fix-undo.txt"
    DetailPrint "Undoing the Fix changes still in place..."
    ClearErrors
    ExecWait '"$INSTDIR\Lanternwick.exe" --undo-fix-changes "$PLUGINSDIR\fix-undo.txt"' $0
    ${If} ${Errors}
      StrCpy $0 1
    ${EndIf}
    StrCpy $1 ""
    ClearErrors
    FileOpen $2 "$PLUGINSDIR\fix-undo.txt" r
    ${IfNot} ${Errors}
      ${Do}
        FileRead $2 $3
        ${If} ${Errors}
          ${Break}
        ${EndIf}
        DetailPrint "$3"
        StrCpy $1 "$1$3"
      ${Loop}
      FileClose $2
    ${EndIf}
    ${If} $0 != 0
    ${OrIf} $1 == ""
      ${If} $1 == ""
        StrCpy $1 "Lanternwick did not report on the undo (exit code $0)."
      ${EndIf}
      MessageBox MB_ICONEXCLAMATION|MB_OK "Some Fix changes could not be undone and stay as they are:$\r$\n$1" /SD IDOK
    ${EndIf}
  ${EndIf}

  SetShellVarContext all
  !insertmacro StopService UnStrStr
  ; What the helper changed: its QoS policies, the adapter metrics it set, and the saved
  ; credentials of this account. Read back by the helper; a failure is shown, not hidden.
  nsExec::ExecToStack '"$INSTDIR\LanternwickHelper.exe" --uninstall'
  Pop $0
  Pop $1
  DetailPrint "Lanternwick Helper clean-up: $1"
  StrCpy $7 $0
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "Some changes of Lanternwick Helper could not be undone:$\r$\n$1" /SD IDOK
  ${EndIf}
  !insertmacro ServiceTool `delete ${SERVICE}`

  ; The sign-in entry of this account.
  DeleteRegValue HKCU "${RUN_KEY}" "Lanternwick"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "${FILES_LIST}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The helper's machine state goes once nothing in it is needed to undo a change.
  ${If} $7 == 0
    RMDir /r "$APPDATA\Lanternwick\helper"
    RMDir "$APPDATA\Lanternwick"
  ${EndIf}

  ; Only now, with the removal confirmed and done: the data of this Windows account.
  ${If} $RemoveUserData == 0
    ReadEnvStr $6 USERNAME
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also remove your Lanternwick data (test history and settings) for this Windows account ($6)? Other accounts' data stays." /SD IDNO IDNO keep
    StrCpy $RemoveUserData 1
    keep:
  ${EndIf}
  ${If} $RemoveUserData == 1
    SetShellVarContext current
    RMDir /r "$APPDATA\Lanternwick\Lanternwick"
    RMDir "$APPDATA\Lanternwick"
    RMDir /r "$LOCALAPPDATA\Lanternwick\Lanternwick"
    RMDir "$LOCALAPPDATA\Lanternwick"
  ${EndIf}
SectionEnd
