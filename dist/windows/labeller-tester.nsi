; The Windows installer of the tester. scripts/windows builds it with makensis from the folder
; its stage step laid out, and passes:
;   VERSION        the programs' version (0.1); VI_VERSION, the same as four numbers (0.1.0.0)
;   INSTALL_FILES  NSIS lines installing each file of that folder, and REMOVE_FILES, those
;                  removing each again: both made from one listing of it
;   COPYRIGHT      the licence page's text; ICON, the programs' icon; SIZE_KB, what the files
;                  take, for Add/Remove Programs; OUTFILE, the setup to write
;
; The uninstaller removes what the installer put there, file by file, and nothing else: a
; settings file the programs wrote beside themselves (labeller-tester.ini, labeller-cli.ini) or
; in the user's application data is the user's, and stays, and so does the folder holding it.
; /S installs or uninstalls without a question.

; A 64-bit installer, as the programs are: it runs only where they can, and sees the 64-bit
; registry and Program Files without being told.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh

!define APP_NAME "Tarnwell Labeller Tester"
!define PUBLISHER "Labeller Tester developers"
!define DEFAULT_FOLDER "$PROGRAMFILES64\Labeller Tester"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\labeller-tester"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_FOLDER}"
; Program Files and the Start menu of every user.
RequestExecutionLevel admin
; The tester's name where NSIS would put its own, at the foot of each page.
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright the ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${COPYRIGHT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "Run the tester" on the finish page: started from here it would run as administrator, find
; Program Files writable and keep its settings there, where the user's own runs never look.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ; An update goes where the tester already is, unless /D= said otherwise.
    ${If} $INSTDIR == "${DEFAULT_FOLDER}"
        ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
        ${If} $0 != ""
            StrCpy $INSTDIR $0
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "Install"
    SetShellVarContext all
    ; The version there before goes first, through its own uninstaller, so that a file it had and
    ; this one has not is not left behind; settings stay, as always. _?= runs it where it is, so
    ; that ExecWait waits for it (it would otherwise copy itself away and return at once).
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
        ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    ${EndIf}

    !include "${INSTALL_FILES}"

    ; The installer's own files, which the zip has no use for.
    SetOutPath "$INSTDIR"
    File "/oname=labeller-tester.ico" "${ICON}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\labeller-tester.exe" "" "$INSTDIR\labeller-tester.ico"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\labeller-tester.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    ; Nothing to choose or repair: Add/Remove Programs offers to uninstall only.
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "${SHORTCUT}"

    !include "${REMOVE_FILES}"

    Delete "$INSTDIR\labeller-tester.ico"
    Delete "$INSTDIR\uninstall.exe"
    ; Not RMDir /r: the folder goes only if nothing is left in it, which a settings file is not.
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
