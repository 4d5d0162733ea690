; The Windows installer of nvx (NSIS 3, makensis). Built by
; scripts/build-windows-installer.sh, which gives:
;   /DVERSION=1.3            the program's version
;   /DSTAGE=folder           the files to install, as they lie in the install folder
;   /DFILES=files.nsh        one "File" line per file of STAGE (and its folders)
;   /DUNFILES=unfiles.nsh    the matching "Delete" and "RMDir" lines
;   /DICON=nvx.ico           the installer's and the Start menu's icon
;   /DOUTFILE=setup.exe
;
; Two ways to install:
;   for every user (an administrator; the default for one): the programs in
;     %ProgramFiles%\Norvane\NVX, Start menu entries for everyone, and the
;     data folder %ProgramData%\Norvane\NVX made and opened to the
;     computer's users (the lab shares its backups and history there);
;   for the current user only (/CurrentUser, and the default for a standard
;     account): the programs in %LOCALAPPDATA%\Programs\Norvane\NVX, which
;     needs no administrator; the programs then keep their data in
;     %LOCALAPPDATA%\Norvane\NVX.
; Silent: setup.exe /S [/CurrentUser|/AllUsers] [/D=folder]. The
; uninstaller removes what was installed and the entries, never the data
; folder (the backups of the cyclers' protocols and the service record).
; A 64-bit installer, for 64-bit programs (and Wine without its 32-bit half).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "nvx ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel highest
ShowInstDetails show
ShowUninstDetails show
Icon "${ICON}"
UninstallIcon "${ICON}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "nvx"
VIAddVersionKey "CompanyName" "Norvane"
VIAddVersionKey "FileDescription" "nvx setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Norvane"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\nvx"
!define MENU "$SMPROGRAMS\Norvane NVX"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var AllUsers

; For every user when asked, or when an administrator does not ask
; otherwise; else for the current user.
!macro ChooseMode un
Function ${un}chooseMode
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/CurrentUser" $R1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 0
        Return
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/AllUsers" $R1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 1
        Return
    ${EndIf}
    UserInfo::GetAccountType
    Pop $R1
    ${If} $R1 == "Admin"
        StrCpy $AllUsers 1
    ${Else}
        StrCpy $AllUsers 0
    ${EndIf}
FunctionEnd
!macroend
!insertmacro ChooseMode ""
!insertmacro ChooseMode "un."

Function .onInit
    SetRegView 64
    Call chooseMode
    ${If} $AllUsers == 1
        SetShellVarContext all
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$PROGRAMFILES64\Norvane\NVX"
        ${EndIf}
    ${Else}
        SetShellVarContext current
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\Norvane\NVX"
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "nvx"
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    File "/oname=nvx.ico" "${ICON}"

    ${If} $AllUsers == 1
        ; The data folder the lab's users share: each of them may change
        ; what another made there (a new folder in ProgramData is otherwise
        ; its maker's alone). S-1-5-32-545 is the group of the users.
        CreateDirectory "$APPDATA\Norvane\NVX"
        nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$APPDATA\Norvane\NVX" /grant *S-1-5-32-545:(OI)(CI)M'
        Pop $0
        DetailPrint "The data folder $APPDATA\Norvane\NVX is open to the computer's users ($0)"
    ${EndIf}

    CreateDirectory "${MENU}"
    ${If} ${FileExists} "$INSTDIR\nvx.exe"
        CreateShortcut "${MENU}\nvx.lnk" "$INSTDIR\nvx.exe" "" "$INSTDIR\nvx.exe"
    ${EndIf}
    CreateShortcut "${MENU}\NVX command prompt.lnk" "$SYSDIR\cmd.exe" \
        '/k "cd /d "$INSTDIR" && nvx-updater.exe --help"' "$INSTDIR\nvx.ico"
    CreateShortcut "${MENU}\Read me.lnk" "$INSTDIR\help\readme.txt"
    CreateShortcut "${MENU}\Uninstall nvx.lnk" "$INSTDIR\uninstall.exe" "" "$INSTDIR\nvx.ico"

    ${If} $AllUsers == 1
        StrCpy $R2 "/AllUsers"
    ${Else}
        StrCpy $R2 "/CurrentUser"
    ${EndIf}
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "nvx ${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Norvane"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nvx.ico"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" $R2'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S $R2'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
    SetRegView 64
    Call un.chooseMode
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

Section "Uninstall"
    !include "${UNFILES}"
    Delete "$INSTDIR\nvx.ico"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; The Norvane folder too, when nothing else of the maker's is left.
    RMDir "$INSTDIR\.."
    Delete "${MENU}\nvx.lnk"
    Delete "${MENU}\NVX command prompt.lnk"
    Delete "${MENU}\Read me.lnk"
    Delete "${MENU}\Uninstall nvx.lnk"
    RMDir "${MENU}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
