; The Windows installer: the panel, the demo and vornctl with vorn4.eds and the pictures in one
; folder, which is also the Start-menu shortcuts' working directory (the panel opens those files
; relative to it). Built by scripts/package-windows, which passes VERSION, STAGE (the staged
; files), ICON and OUTFILE. The PCAN-Basic library is PEAK's and is installed with their driver;
; it is never in here.
; A 64-bit installer for the 64-bit programs: it writes the 64-bit registry view and
; "Program Files" without redirection.
Target amd64-unicode
!include "MUI2.nsh"

!define PRODUCT "vornfader"
!define PRODUCT_NAME "Vorn Fader"
!define PUBLISHER "Vorn"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README (the PEAK driver, the console)"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Shortcuts for every user of the machine, as the programs are.
Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Program"
  SetOutPath "$INSTDIR"
  File "${STAGE}\vornfader.exe"
  File "${STAGE}\vornfader-demo.exe"
  File "${STAGE}\vornctl.exe"
  File "${STAGE}\vorn4.eds"
  File "${STAGE}\README.txt"
  File "${STAGE}\vornfader.ico"
  SetOutPath "$INSTDIR\images"
  File "${STAGE}\images\*.*"

  ; CreateShortCut takes the current output path as the working directory.
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${PRODUCT_NAME}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}\${PRODUCT_NAME}.lnk" "$INSTDIR\vornfader.exe" "" \
    "$INSTDIR\vornfader.exe" 0 SW_SHOWNORMAL "" "Fader panel for Vorn drives on PCAN-USB"
  CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}\${PRODUCT_NAME} demo.lnk" \
    "$INSTDIR\vornfader-demo.exe" "" "$INSTDIR\vornfader-demo.exe" 0 SW_SHOWNORMAL "" \
    "The panel on simulated drives, no adapter needed"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vornfader.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}\${PRODUCT_NAME}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}\${PRODUCT_NAME} demo.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT_NAME}"
  Delete "$INSTDIR\images\*.*"
  RMDir "$INSTDIR\images"
  Delete "$INSTDIR\vornfader.exe"
  Delete "$INSTDIR\vornfader-demo.exe"
  Delete "$INSTDIR\vornctl.exe"
  Delete "$INSTDIR\vorn4.eds"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\vornfader.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
