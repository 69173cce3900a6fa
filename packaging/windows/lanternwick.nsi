; The Lanternwick installer for Windows 10 and later on x86-64 (NSIS 3, 64-bit stub).
; scripts/package-windows stages the program into STAGE_DIR and runs makensis with
;   -DSTAGE_DIR=... -DOUT_FILE=... -DVERSION=x.y.z -DVERSION_QUAD=x.y.z.n
; Silent install: Lanternwick-Setup.exe /S   Silent removal: Uninstall.exe /S
; The removal keeps the user's data (history, settings) unless /REMOVEUSERDATA is given or, in
; an interactive removal, the user ticks the question.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}

!define PRODUCT "Lanternwick"
!define SERVICE "LanternwickHelper"
!define SERVICE_DISPLAY "Lanternwick Helper"
!define SERVICE_DESCRIPTION "Measures which programs use the network and applies Lanternwick's traffic priorities for the Lanternwick program."
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lanternwick"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "LegalCopyright" "${PRODUCT}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var RemoveUserData

Function .onInit
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} needs 64-bit Windows 10 or later." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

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

Section "Lanternwick" SecMain
  SetRegView 64
  SetShellVarContext all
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

Function un.onInit
  SetRegView 64
  StrCpy $RemoveUserData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEUSERDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveUserData 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also remove your Lanternwick data (test history and settings) for this Windows account?" IDNO keep
    StrCpy $RemoveUserData 1
    keep:
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  !insertmacro StopService UnStrStr
  !insertmacro ServiceTool `delete ${SERVICE}`

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir /r "$INSTDIR\data"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\networkinformation"
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\*.txt"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ${If} $RemoveUserData == 1
    SetShellVarContext current
    RMDir /r "$APPDATA\Lanternwick\Lanternwick"
    RMDir "$APPDATA\Lanternwick"
    RMDir /r "$LOCALAPPDATA\Lanternwick\Lanternwick"
    RMDir "$LOCALAPPDATA\Lanternwick"
    SetShellVarContext all
    RMDir /r "$APPDATA\Lanternwick\helper"
    RMDir "$APPDATA\Lanternwick"
  ${EndIf}
SectionEnd

