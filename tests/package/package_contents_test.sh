#!/usr/bin/env bash
# package_contents_test.sh ROOT BIN: the package that ships, built as scripts/package builds it from a
# folder of outside files, holds exactly the programs of BIN and those files, byte for byte, where
# the installer looks for them (the driver's folders beside KestrovaInstall.exe); a folder that lacks
# one of the driver's files makes no package. Runs on the host (wixl, msitools).
set -u
root=$1 bin=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
drivers=(Kestrova-manifest.ini Kestrova.gpd KestrovaImg.dll STDNAMES.GPD Unidrv.dll unidrv.hlp Unires.dll Unidrvui.dll)

mkdir -p "$work/outside/x86" "$work/outside/x64"
printf 'the service program\n' >"$work/outside/KestrovaService.exe"
for arch in x86 x64; do
  for f in "${drivers[@]}"; do printf '%s of %s\n' "$f" "$arch" >"$work/outside/$arch/$f"; done
done
bash "$root/package/make_package.sh" "$bin" "$work/outside" "$work/KestrovaFax.msi" 2.3.4 >"$work/make.log" 2>&1 ||
  { cat "$work/make.log"; fail "no package from a complete folder"; }

msiextract -C "$work/extracted" "$work/KestrovaFax.msi" >/dev/null 2>&1 || fail "msiextract"
folder="$work/extracted/Program Files/Kestrova"
for p in KestrovaInstall KestrovaPopupDlg KestrovaSendEmail KestrovaErrorDlg Uninstall KestrovaSettings; do
  cmp -s "$bin/$p.exe" "$folder/$p.exe" || fail "$p.exe is not the built one"
done
cmp -s "$work/outside/KestrovaService.exe" "$folder/KestrovaService.exe" || fail "KestrovaService.exe is not the given one"
for arch in x86 x64; do
  for f in "${drivers[@]}"; do
    cmp -s "$work/outside/$arch/$f" "$folder/$arch/$f" || fail "$arch/$f is not the given one"
  done
done
[ -f "$work/extracted/Kestrova/book.csv" ] && [ ! -s "$work/extracted/Kestrova/book.csv" ] || fail "no empty address book"
# Nothing else: the custom actions' DLL stays in the package's Binary table, never installed.
count=$(find "$work/extracted" -type f | wc -l)
[ "$count" = $((6 + 1 + 16 + 1)) ] || fail "the package installs $count files, not 24"
version=$(msiinfo export "$work/KestrovaFax.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')
[ "$version" = 2.3.4 ] || fail "version $version"

rm "$work/outside/x64/Unires.dll"
if bash "$root/package/make_package.sh" "$bin" "$work/outside" "$work/incomplete.msi" 2.3.4 >/dev/null 2>&1 ||
   [ -e "$work/incomplete.msi" ]; then
  fail "a package from a folder without x64/Unires.dll"
fi

[ "$failed" = 0 ] && echo "the package holds the built programs and the given files"
exit $failed
