#!/usr/bin/env bash
# fenmar-desktop.exe's resources as a Linux tool lists them, and no runtime DLL beyond Windows'.
set -euo pipefail
exe=$1/app/fenmar-desktop.exe
failures=0
check() { if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi; }
listing=$(wrestool -l "$exe")
check "one icon group, number 32512" "1" "$(grep -c -- '--type=14 --name=32512 ' <<<"$listing")"
check "six icon images" "6" "$(grep -c -- '--type=3 ' <<<"$listing")"
check "one version resource, language 1033" "1" "$(grep -c -- '--type=16 --name=1 --language=1033 ' <<<"$listing")"
check "one manifest" "1" "$(grep -c -- '--type=24 --name=1 ' <<<"$listing")"
# The icon group as an .ico file: six 32-bit images of 32, 16, 24, 48, 64 and 256 pixels.
wrestool -x --type=14 --name=32512 "$exe" >"${TMPDIR:-/tmp}/fenmar-icon-$$.ico"
sizes=$(python3 - "${TMPDIR:-/tmp}/fenmar-icon-$$.ico" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
n = struct.unpack('<H', d[4:6])[0]
print(' '.join('%dx%d@%d' % ((d[6+16*i] or 256), (d[7+16*i] or 256), struct.unpack('<H', d[12+16*i:14+16*i])[0]) for i in range(n)))
PY
)
rm -f "${TMPDIR:-/tmp}/fenmar-icon-$$.ico"
check "icon images in order" "32x32@32 16x16@32 24x24@32 48x48@32 64x64@32 256x256@32" "$sizes"
# Linked statically: only DLLs of Windows itself.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
extra=$(tr ' ' '\n' <<<"$dlls" | grep -E 'libstdc|libgcc|libwinpthread|\.dll' | grep -vE '^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|bcrypt|msvcrt|api-ms-win-.*|ws2_32|crypt32|secur32|shlwapi|version|iphlpapi)\.dll$' || true)
check "no runtime DLL of the toolchain" "" "$extra"
[[ $failures -eq 0 ]]
