; The setup program of the Windows edition, built by makensis from packaging/windows/build-installers,
; which defines these symbols from the build:
;   VERSION, PRODUCT, PUBLISHER, DESCRIPTION, IDENTIFIER, SCHEME   what the build was configured with
;   PROGRAM   the program built for this setup (installer kind nsis)      ICON   the program's icon
;   LOADER    Microsoft's WebView2Loader.dll (x64) from the WebView2 SDK
;   RUNTIME_SETUP   webview2-runtime-setup.exe    BOOTSTRAPPER   the address of Microsoft's
;             WebView2 Runtime bootstrapper
;   OUTFILE   the setup program to write
;
; Before it writes anything it runs webview2-runtime-setup.exe: when no WebView2 Runtime is
; registered, that downloads Microsoft's bootstrapper and runs it silently. If it fails, nothing
; is installed (the program could not start): the setup says why (with /S it only ends with
; status 2, NSIS's status of an aborted installation).
;
; It installs for the current user alone (no elevation) into %LOCALAPPDATA%\Programs\<product>,
; or into the folder of the installation already there: the program, a Start-menu shortcut, the
; URL scheme under the user's classes, Uninstall.exe and its entry in the list of installed
; programs. Uninstall.exe removes all of that again; the program's own folders (settings, web
; view profile) stay.
;
; Switches, besides NSIS's own /S (silent) and /D=<folder> (the folder, last on the line):
;   /P         passive: no questions, only the progress page, closed when done
;   /R         start the program when the installation has succeeded
;   /UPDATE    started by the program's updater: no folder question, the installation's folder
;   /ARGS ...  the rest of the command line, as written, is the started program's arguments
; The program's updater sends "/P /R /UPDATE /ARGS <its arguments>" (passive mode), "/S /R
; /UPDATE /ARGS ..." (quiet) or "/UPDATE /ARGS ..." (the full user interface, where the finish
; page offers to start the program with those arguments).

Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh

!define PROGRAM_FILE "fenmar-desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

Var Passive
Var Restart
Var Update
Var LaunchArgs

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderQuestion
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!define MUI_FINISHPAGE_RUN_PARAMETERS "$LaunchArgs"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The switches before /ARGS, and the text after it.
Function ReadCommandLine
  ${GetParameters} $0
  StrLen $1 $0
  StrCpy $2 0
  ${Do}
    ${Do}
      StrCpy $3 $0 1 $2
      ${IfThen} $3 != " " ${|} ${ExitDo} ${|}
      IntOp $2 $2 + 1
    ${Loop}
    ${IfThen} $2 >= $1 ${|} ${ExitDo} ${|}
    StrCpy $4 $2
    ${Do}
      StrCpy $3 $0 1 $4
      ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
      ${IfThen} $3 == " " ${|} ${ExitDo} ${|}
      IntOp $4 $4 + 1
    ${Loop}
    IntOp $5 $4 - $2
    StrCpy $3 $0 $5 $2
    StrCpy $2 $4
    ${If} $3 == "/ARGS"
      IntOp $2 $2 + 1
      StrCpy $LaunchArgs $0 "" $2
      ${ExitDo}
    ${ElseIf} $3 == "/P"
      StrCpy $Passive 1
    ${ElseIf} $3 == "/R"
      StrCpy $Restart 1
    ${ElseIf} $3 == "/UPDATE"
      StrCpy $Update 1
    ${EndIf}
  ${Loop}
FunctionEnd

Function .onInit
  StrCpy $Passive 0
  StrCpy $Restart 0
  StrCpy $Update 0
  StrCpy $LaunchArgs ""
  Call ReadCommandLine
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipFolderQuestion
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
  ${OrIf} $Restart == 1
    Abort
  ${EndIf}
FunctionEnd

; A program that is still running (the updater that started this setup ends at once) keeps its
; file open: wait until it can be written, at most ten seconds.
Function WaitForProgramEnd
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
    Return
  ${EndIf}
  StrCpy $R0 0
  ${Do}
    ClearErrors
    FileOpen $R1 "$INSTDIR\${PROGRAM_FILE}" a
    ${IfNot} ${Errors}
      FileClose $R1
      ${ExitDo}
    ${EndIf}
    ${IfThen} $R0 >= 100 ${|} ${ExitDo} ${|}
    Sleep 100
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd

; The WebView2 Runtime, before anything is written: webview2-runtime-setup.exe ends with 0 when
; one is registered or it has installed one; it shows its own failure unless the setup is silent.
Function InstallRuntime
  InitPluginsDir
  File "/oname=$PLUGINSDIR\webview2-runtime-setup.exe" "${RUNTIME_SETUP}"
  DetailPrint "Checking for the WebView2 Runtime..."
  ${If} ${Silent}
    ExecWait '"$PLUGINSDIR\webview2-runtime-setup.exe" "${BOOTSTRAPPER}"' $0
  ${Else}
    ExecWait '"$PLUGINSDIR\webview2-runtime-setup.exe" --show-errors "${BOOTSTRAPPER}"' $0
  ${EndIf}
  Delete "$PLUGINSDIR\webview2-runtime-setup.exe"
  ${If} $0 != 0
    DetailPrint "The WebView2 Runtime could not be installed (status $0); ${PRODUCT} was not installed."
    Abort "The WebView2 Runtime could not be installed; ${PRODUCT} was not installed."
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call InstallRuntime
  SetOutPath "$INSTDIR"
  Call WaitForProgramEnd
  File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM_FILE}"

  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${PROGRAM_FILE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM_FILE}" "%1"'

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${DESCRIPTION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM_FILE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${PROGRAM_FILE}" $LaunchArgs'
  ${EndIf}
FunctionEnd

; The keys first and the folder last: when the folder is gone, the uninstall is complete.
Section "Uninstall"
  SetShellVarContext current
  ; The scheme only while it still opens this installation.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${PROGRAM_FILE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
