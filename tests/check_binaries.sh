#!/usr/bin/env bash
# Every program of the i686 build is PE32 for Intel 386, every one of the x86_64 build is PE32+,
# and each imports only DLLs that come with Windows. The mail sender carries Debian's fixes of
# libcurl (one of them caps the total size of response headers, with its own message).
set -u
i686_dir=$1 x64_dir=$2
system_dlls='^((kernel32|user32|gdi32|advapi32|shell32|comctl32|comdlg32|ole32|oleaut32|oleacc|winspool\.drv|ws2_32|crypt32|secur32|bcrypt|msvcrt|uxtheme|shlwapi|version|wldap32|normaliz|iphlpapi|rpcrt4|ntdll|imm32|winmm|userenv|winhttp|wtsapi32)\.dll|winspool\.drv)$'
fail=0
check() {
  local dir=$1 objdump=$2 want=$3
  local found=0
  for exe in "$dir"/bin/*.exe; do
    [ -e "$exe" ] || continue
    found=1
    local kind
    kind=$(file -b "$exe")
    if ! [[ "$kind" =~ $want ]]; then
      echo "FAIL $exe: $kind (want $want)"; fail=1
    fi
    while read -r dll; do
      if ! [[ "${dll,,}" =~ $system_dlls ]]; then
        echo "FAIL $exe imports $dll"; fail=1
      fi
    done < <("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  done
  if [ $found = 0 ]; then echo "FAIL no programs in $dir/bin"; fail=1; fi
}
check "$i686_dir" i686-w64-mingw32-objdump '^PE32 executable \((console|GUI)\) Intel 80386'
check "$x64_dir" x86_64-w64-mingw32-objdump '^PE32\+ executable \((console|GUI)\) x86-64'
for d in "$i686_dir" "$x64_dir"; do
  if ! grep -q -a 'Too large response headers' "$d/bin/KestrovaSendEmail.exe"; then
    echo "FAIL $d/bin/KestrovaSendEmail.exe: libcurl without Debian's security fixes"; fail=1
  fi
done
for d in "$i686_dir" "$x64_dir"; do echo "checked: $(ls "$d"/bin/*.exe | wc -l) programs in $d/bin"; done
exit $fail
