; The Quodrix installer for Windows, made by scripts/build-windows with NSIS:
;
;   makensis -DVERSION=1.3.0 -DARCH=win64 -DSTAGE=<folder> -DOUTFILE=<setup.exe> quodrix.nsi
;
; STAGE holds what is installed, laid out as in the zip (bin\, include\,
; lib\, examples\, README.txt) plus bin\Quodrix.exe, the panel. ARCH is
; win64 or win32: the 64-bit build goes to the 64-bit Program Files and is
; registered in the 64-bit registry view, the 32-bit build to
; "Program Files (x86)" (plain "Program Files" on a 32-bit Windows) and the
; 32-bit view; both can be installed side by side.
;
; Installed: <Program Files>\Quodrix\{bin,include,lib,examples,README.txt}
; and uninstall.exe, a Start-menu shortcut to the panel for all users, and
; the entry in "Apps & features" (the Uninstall key). The uninstaller removes
; exactly these; the panel's settings (%APPDATA%\Quodrix\Quodrix.ini, the
; user's) stay. Installing over an earlier installation runs its uninstaller
; first, so that nothing of the old version that the new one does not ship is
; left behind. While a program or DLL of the installation is in use (the
; panel or qdxctl running), the installer and the uninstaller ask for it to be
; closed and change nothing until it is (silently: exit code 2). /S installs
; and uninstalls silently; /D=<folder> (last on the command line) chooses the
; folder.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION | ARCH | STAGE | OUTFILE
  !error "define VERSION, ARCH, STAGE and OUTFILE (-D...)"
!endif

!if ${ARCH} == win64
  !define BITS "64-bit"
  !define PROGFILES "$PROGRAMFILES64"
  !define SHORTCUT "Quodrix"
!else if ${ARCH} == win32
  !define BITS "32-bit"
  !define PROGFILES "$PROGRAMFILES32"
  ; Its own name, so that the two builds side by side keep a shortcut each.
  !define SHORTCUT "Quodrix (32-bit)"
!else
  !error "ARCH is win64 or win32, not ${ARCH}"
!endif

; One key per registry view: the 64-bit and the 32-bit build each have their own.
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quodrix"
!define PUBLISHER "Quodrix"

Name "Quodrix ${VERSION} (${BITS})"
OutFile "${OUTFILE}"
; Empty: .onInit chooses the folder (the registered installation's, else Program Files).
InstallDir ""
BrandingText "Quodrix ${VERSION}"

; The installer's own version resource (the project states no copyright
; line, so the resource has none: the warning about it is expected).
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Quodrix"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "Quodrix ${VERSION} (${BITS}) setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "quodrix-${VERSION}-setup-${ARCH}.exe"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Every installed file, once: the install section copies them, the
; uninstaller deletes them (by name, never a whole folder, so that a folder
; chosen by mistake loses nothing else). Action is InstallFile or RemoveFile.
!macro QuodrixFiles Action
  !insertmacro ${Action} "bin" "Quodrix.exe"
  !insertmacro ${Action} "bin" "qdxlink.dll"
  !insertmacro ${Action} "bin" "qdxcontrol.dll"
  !insertmacro ${Action} "bin" "FTD2XX.dll"
  !insertmacro ${Action} "bin" "qdxctl.exe"
  !insertmacro ${Action} "include" "qdxlink.h"
  !insertmacro ${Action} "include" "qdxlink_handle.h"
  !insertmacro ${Action} "include" "qdxcontrol.h"
  !insertmacro ${Action} "lib" "libqdxlink.dll.a"
  !insertmacro ${Action} "lib" "qdxlink.lib"
  !insertmacro ${Action} "lib" "qdxlink.def"
  !insertmacro ${Action} "lib" "libqdxcontrol.dll.a"
  !insertmacro ${Action} "lib" "qdxcontrol.lib"
  !insertmacro ${Action} "lib" "qdxcontrol.def"
  !insertmacro ${Action} "examples" "qdx_info.c"
  !insertmacro ${Action} "." "README.txt"
!macroend

!macro InstallFile Folder Name
  SetOutPath "$INSTDIR\${Folder}"
  File "${STAGE}/${Folder}/${Name}"
!macroend

!macro RemoveFile Folder Name
  Delete "$INSTDIR\${Folder}\${Name}"
!macroend

; A program or DLL of an installation that is in use cannot be replaced or
; deleted: the panel or qdxctl running, or a program of the user's that loaded
; qdxlink.dll. Left alone, the uninstaller would report success with files
; left behind, and the installer would mix versions. Opening the file for
; writing fails while Windows has it loaded.
!macro FindInUse Name
  ${If} $1 == ""
  ${AndIf} ${FileExists} "$0\bin\${Name}"
    ClearErrors
    FileOpen $2 "$0\bin\${Name}" a
    ${If} ${Errors}
      StrCpy $1 "${Name}"
    ${Else}
      FileClose $2
    ${EndIf}
  ${EndIf}
!macroend

; Waits until no program of the installation in the folder $0 is in use,
; asking the user to close it; aborts on Cancel (at once when silent: exit
; code 2, nothing changed).
!macro DefineWaitUntilFree Prefix
Function ${Prefix}WaitUntilFree
  ${Do}
    StrCpy $1 ""
    !insertmacro FindInUse "Quodrix.exe"
    !insertmacro FindInUse "qdxctl.exe"
    !insertmacro FindInUse "qdxlink.dll"
    !insertmacro FindInUse "qdxcontrol.dll"
    !insertmacro FindInUse "FTD2XX.dll"
    ${If} $1 == ""
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "$0\bin\$1 is in use. Close Quodrix (and any program that uses its DLLs), then retry." \
      /SD IDCANCEL IDRETRY retry
    DetailPrint "$0\bin\$1 is in use: nothing changed"
    SetErrorLevel 2
    Abort "$0\bin\$1 is in use"
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro DefineWaitUntilFree ""
!insertmacro DefineWaitUntilFree "un."

; The registry view of this build, for the installer and the uninstaller.
!macro UseRegView
  !if ${ARCH} == win64
    SetRegView 64
  !else
    SetRegView 32
  !endif
!macroend

Function .onInit
  !if ${ARCH} == win64
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the 64-bit Quodrix and this Windows is 32-bit: use quodrix-${VERSION}-setup-win32.exe." /SD IDOK
      Abort
    ${EndIf}
  !endif
  !insertmacro UseRegView
  ; /D= on the command line sets the folder; else that of the installation
  ; being replaced, else Program Files.
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINST_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "${PROGFILES}\Quodrix"
  ${EndIf}
FunctionEnd

; Runs the uninstaller of the installation in the folder $0, if there is one
; (once its programs are not in use), and waits for it: _?= makes it run in place instead of from a copy in the
; temporary folder (which would return at once), and leaves uninstall.exe
; itself, which is deleted here.
Function RemoveInstallationIn
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    Call WaitUntilFree
    DetailPrint "Removing the installation in $0"
    ClearErrors
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
      DetailPrint "The uninstaller in $0 failed ($1); files of the earlier version may be left"
    ${EndIf}
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
FunctionEnd

Section "Quodrix" SecQuodrix
  SectionIn RO
  SetShellVarContext all

  ; An earlier installation goes first: the registered one (wherever it is)
  ; and one in the chosen folder.
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  Call RemoveInstallationIn
  StrCpy $0 "$INSTDIR"
  Call RemoveInstallationIn
  ; Files left there without an uninstaller may be in use as well.
  Call WaitUntilFree

  !insertmacro QuodrixFiles InstallFile
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The panel starts in its own folder, as it does from the zip.
  SetOutPath "$INSTDIR\bin"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}.lnk" "$INSTDIR\bin\Quodrix.exe" "" \
    "$INSTDIR\bin\Quodrix.exe" 0 SW_SHOWNORMAL "" "Quodrix ${VERSION} control panel (${BITS})"

  ; "Apps & features".
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Quodrix ${VERSION} (${BITS})"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\bin\Quodrix.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ; In KiB, what the folder holds now.
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $1
SectionEnd

Function un.onInit
  !insertmacro UseRegView
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  StrCpy $0 "$INSTDIR"
  Call un.WaitUntilFree

  !insertmacro QuodrixFiles RemoveFile
  Delete "$INSTDIR\uninstall.exe"
  ; Only folders left empty go: a file someone put there keeps its folder.
  RMDir "$INSTDIR\bin"
  RMDir "$INSTDIR\include"
  RMDir "$INSTDIR\lib"
  RMDir "$INSTDIR\examples"
  RMDir "$INSTDIR"

  ; The shortcut and the registration belong to this folder's installation
  ; unless the key names another folder (an uninstaller left in an old one).
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $0 == $INSTDIR
    Delete "$SMPROGRAMS\${SHORTCUT}.lnk"
    DeleteRegKey HKLM "${UNINST_KEY}"
  ${EndIf}
  ; %APPDATA%\Quodrix (the panel's settings) is the user's and stays.
SectionEnd
