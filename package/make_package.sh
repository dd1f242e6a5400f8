#!/usr/bin/env bash
# make_package.sh PROGRAMS OUTSIDE OUT.msi VERSION: the installation package of the programs in the
# folder PROGRAMS (the six programs and KestrovaPackageActions.dll) and the outside files in OUTSIDE
# (KestrovaService.exe and the folders x86 and x64 with the driver's eight files each), built with
# Debian's wixl. OUTSIDE "--stand-ins" takes the tests' stand-ins instead: kestrovaservice_standin.exe
# from PROGRAMS as the service's program and placeholder driver files.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
programs=$1 outside=$2 out=$3 version=$4
programs_list=(KestrovaInstall KestrovaPopupDlg KestrovaSendEmail KestrovaErrorDlg Uninstall KestrovaSettings)
driver_files=(Kestrova-manifest.ini Kestrova.gpd KestrovaImg.dll STDNAMES.GPD Unidrv.dll unidrv.hlp Unires.dll Unidrvui.dll)

stage=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/programs" "$stage/outside/x86" "$stage/outside/x64"
for p in "${programs_list[@]}"; do cp "$programs/$p.exe" "$stage/programs/"; done
cp "$programs/KestrovaPackageActions.dll" "$stage/"
if [ "$outside" = --stand-ins ]; then
  cp "$programs/kestrovaservice_standin.exe" "$stage/outside/KestrovaService.exe"
  for arch in x86 x64; do
    for f in "${driver_files[@]}"; do printf 'stand-in for %s (%s)\n' "$f" "$arch" >"$stage/outside/$arch/$f"; done
  done
else
  cp "$outside/KestrovaService.exe" "$stage/outside/"
  for arch in x86 x64; do
    for f in "${driver_files[@]}"; do cp "$outside/$arch/$f" "$stage/outside/$arch/"; done
  done
fi
: >"$stage/book.csv"
cp "$here/KestrovaFax.wxs" "$stage/"
# wixl takes every source relative to the folder it runs in.
(cd "$stage" && wixl -D Version="$version" -o package.msi KestrovaFax.wxs)

# What wixl 0.101 does not write as WiX does: the order of our actions and of the upgrade (the old
# version goes before anything of the new one is installed), and the removal's actions.
q() { msibuild "$stage/package.msi" -q "$1"; }
order() { q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\`=$2 WHERE \`Action\`='$1'"; }
order SetIsWin64 51
order TakeStoredAddressBook 52
order DefaultAddressBook 53
order TakeStoredMailLog 54
order DefaultMailLog 55
order CheckEntries 56
order MarkUpgrade 57
# The settings file first, so that SENDER and FAX stand over a sender it brings; an import that
# fails changes nothing, and then nothing of the installation's steps has run.
# Its undoing (a rollback action) before it, as the installer takes only those scheduled before.
order ForgetImportedSettings 5000
order SetImportSettings 5001
order ImportSettings 5002
order SetInstallFax 5003
order InstallFax 5004
order ForgetUpgrade 5005
order RemoveExistingProducts 1401
order SetStopForUpgrade 1501
order SetUninstallFax 1502
q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('StopForUpgrade', 2589)" >/dev/null 2>&1 || true
q "UPDATE \`InstallExecuteSequence\` SET \`Condition\`='REMOVE~=\"ALL\" AND (UPGRADINGPRODUCTCODE OR KESTROVAUPGRADEOF = ProductCode)' WHERE \`Action\`='StopForUpgrade'"
order StopForUpgrade 2589
# (msibuild 0.101 adds the row but answers an INSERT with its usage text and a failure.)
q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('UninstallFax', 2590)" >/dev/null 2>&1 || true
q "UPDATE \`InstallExecuteSequence\` SET \`Condition\`='REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE AND NOT (KESTROVAUPGRADEOF = ProductCode)' WHERE \`Action\`='UninstallFax'"
order UninstallFax 2590
# wixl 0.101 writes a rollback action as an immediate one: the type of a DLL's entry (1) that
# runs in the script (1024) when the installation is rolled back (256), elevated (2048), its
# result ignored (64).
q "UPDATE \`CustomAction\` SET \`Type\`=3393 WHERE \`Action\`='ForgetImportedSettings'"
# The properties given on the command line reach the elevated part of the installation also where
# Windows Installer passes only the secure ones (an elevated start by a user who is no administrator).
q "UPDATE \`Property\` SET \`Value\`='WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;SENDER;FAX;SETTINGS;ADDRESSBOOK;MAILLOG' WHERE \`Property\`='SecureCustomProperties'"

# The order as it must be, or no package.
expected="SetIsWin64 51|TakeStoredAddressBook 52|DefaultAddressBook 53|TakeStoredMailLog 54|DefaultMailLog 55|CheckEntries 56|MarkUpgrade 57|RemoveExistingProducts 1401|SetStopForUpgrade 1501|SetUninstallFax 1502|StopForUpgrade 2589|UninstallFax 2590|ForgetImportedSettings 5000|SetImportSettings 5001|ImportSettings 5002|SetInstallFax 5003|InstallFax 5004|ForgetUpgrade 5005"
actual=$(msiinfo export "$stage/package.msi" InstallExecuteSequence | tr -d "\r" | awk -F'\t' 'NR > 3 && $1 ~ /Fax|Settings|IsWin64|AddressBook|MailLog|CheckEntries|RemoveExistingProducts|StopForUpgrade|Upgrade/ {print $3, $1}' |
         sort -n | awk '{printf "%s%s %s", sep, $2, $1; sep="|"}')
if [ "$actual" != "$expected" ]; then
  echo "make_package: the actions are not in their order: $actual" >&2
  exit 1
fi
if ! msiinfo export "$stage/package.msi" CustomAction | tr -d "\r" | grep -q $'^ForgetImportedSettings\t3393\t'; then
  echo "make_package: ForgetImportedSettings is no rollback action" >&2
  exit 1
fi
mv "$stage/package.msi" "$out"
