; The FrameKeep installer, built on Linux with Debian's makensis:
;   makensis -DVERSION=X.Y.Z -DX64=DIR -DX86=DIR -DTOP=DIR -DOUTFILE=FILE FrameKeep.nsi
; X64 and X86 hold each build's BrFrameKeep.ax and framekeep.exe; TOP is the source tree
; (README.md, LICENSE, CHANGES.md, include/FrameKeep.h).
;
; 64-bit Windows: the 64-bit files in Program Files\FrameKeep, the 32-bit ones in
; Program Files (x86)\FrameKeep, each module registered by the regsvr32 of its own bitness (so in
; its own registry view). 32-bit Windows: the 32-bit files in Program Files\FrameKeep only.
; framekeep.exe of the machine's bitness is reached through the Start menu shortcut "FrameKeep
; Command Prompt" (a prompt with it on PATH) and through App Paths (Run dialog, "start
; framekeep"); the system PATH is left alone. /S installs and uninstalls silently.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "FrameKeep"
!define PUBLISHER "Brisel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\FrameKeep"
!define APP_PATHS_KEY "Software\Microsoft\Windows\CurrentVersion\App Paths\framekeep.exe"
!define SHORTCUTS "$SMPROGRAMS\FrameKeep"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Brisel FrameKeep"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "FrameKeep ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "MIT License"

LicenseData "${TOP}\LICENSE"
Page license
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The folder of the machine's bitness ($INSTDIR) and, on 64-bit Windows, the 32-bit one.
Var Folder32

!macro SetFolders
    SetShellVarContext all
    ${If} ${RunningX64}
        SetRegView 64
        StrCpy $INSTDIR "$PROGRAMFILES64\FrameKeep"
        StrCpy $Folder32 "$PROGRAMFILES32\FrameKeep"
    ${Else}
        StrCpy $INSTDIR "$PROGRAMFILES\FrameKeep"
        StrCpy $Folder32 ""
    ${EndIf}
!macroend

; regsvr32 of one bitness on one module; a failure stops the installer (exit code 2).
; A 32-bit installer reaches the 64-bit regsvr32 as Sysnative (its System32 is SysWOW64).
!macro Register REGSVR32 MODULE
    ExecWait '"${REGSVR32}" /s "${MODULE}"' $0
    ${If} $0 != 0
        DetailPrint "regsvr32 ${MODULE} failed ($0)"
        SetErrorLevel 2
        Abort "Registering ${MODULE} failed (regsvr32 exit code $0)."
    ${EndIf}
!macroend

Function .onInit
    !insertmacro SetFolders
FunctionEnd

Function un.onInit
    !insertmacro SetFolders
FunctionEnd

Section "FrameKeep"
    ${If} ${RunningX64}
        SetOutPath "$Folder32"
        File "${X86}\BrFrameKeep.ax"
        File "${X86}\framekeep.exe"
        SetOutPath "$INSTDIR"
        File "${X64}\BrFrameKeep.ax"
        File "${X64}\framekeep.exe"
    ${Else}
        SetOutPath "$INSTDIR"
        File "${X86}\BrFrameKeep.ax"
        File "${X86}\framekeep.exe"
    ${EndIf}
    File "${TOP}\README.md"
    File "${TOP}\LICENSE"
    File "${TOP}\CHANGES.md"
    SetOutPath "$INSTDIR\include"
    File "${TOP}\include\FrameKeep.h"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The uninstall entry first: a registration that fails below can still be removed.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\framekeep.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    WriteRegStr HKLM "${APP_PATHS_KEY}" "" "$INSTDIR\framekeep.exe"
    WriteRegStr HKLM "${APP_PATHS_KEY}" "Path" "$INSTDIR"
    CreateDirectory "${SHORTCUTS}"
    CreateShortcut "${SHORTCUTS}\FrameKeep Command Prompt.lnk" "$SYSDIR\cmd.exe" \
        '/k "set PATH=$INSTDIR;%PATH%&& framekeep --version"' "$INSTDIR\framekeep.exe" 0
    CreateShortcut "${SHORTCUTS}\Uninstall FrameKeep.lnk" "$INSTDIR\uninstall.exe"

    ${If} ${RunningX64}
        !insertmacro Register "$WINDIR\SysWOW64\regsvr32.exe" "$Folder32\BrFrameKeep.ax"
        !insertmacro Register "$WINDIR\Sysnative\regsvr32.exe" "$INSTDIR\BrFrameKeep.ax"
    ${Else}
        !insertmacro Register "$SYSDIR\regsvr32.exe" "$INSTDIR\BrFrameKeep.ax"
    ${EndIf}
SectionEnd

Section "Uninstall"
    ; Unregistered while the modules are still there; a module that a running host holds goes at
    ; the next reboot. The install folder goes last: when it is gone, so is everything else.
    ${If} ${RunningX64}
        ExecWait '"$WINDIR\Sysnative\regsvr32.exe" /s /u "$INSTDIR\BrFrameKeep.ax"'
        ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s /u "$Folder32\BrFrameKeep.ax"'
    ${Else}
        ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\BrFrameKeep.ax"'
    ${EndIf}
    Delete "${SHORTCUTS}\FrameKeep Command Prompt.lnk"
    Delete "${SHORTCUTS}\Uninstall FrameKeep.lnk"
    RMDir "${SHORTCUTS}"
    DeleteRegKey HKLM "${APP_PATHS_KEY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"

    ${If} ${RunningX64}
        Delete /REBOOTOK "$Folder32\BrFrameKeep.ax"
        Delete "$Folder32\framekeep.exe"
        RMDir "$Folder32"
    ${EndIf}
    Delete /REBOOTOK "$INSTDIR\BrFrameKeep.ax"
    Delete "$INSTDIR\framekeep.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE"
    Delete "$INSTDIR\CHANGES.md"
    Delete "$INSTDIR\include\FrameKeep.h"
    RMDir "$INSTDIR\include"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
SectionEnd
