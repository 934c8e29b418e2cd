#!/usr/bin/env bash
# tools/release/stage on three small installers of each kind (a Debian package made here, and
# files that begin as an installer package and a setup program do): the release it makes, read
# back by the real minisign and sha256sum; its refusals (a key pair that does not match the
# builds' key, notes that are not UTF-8, a file that is not the installer its name says, versions
# that differ, a password on the command line), each with its message and no latest.json; a
# password-protected key (tests/fixtures/minisign/locked.key), whose password and secret key land
# neither in the output nor in the release folder.
#   tests/release/stage_test.sh <fenmar-release-manifest>
set -uo pipefail
tool=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
stage=$root/tools/release/stage
keys=$root/tests/fixtures/minisign
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check <what> <expected> <actual>
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
base=https://downloads.fenmar.example/desktop/0.3.0/

# The installers of release 0.3.0.
mkdir -p "$work/in" "$work/tree/DEBIAN"
printf 'Package: fenmar-desktop\nVersion: 0.3.0\nArchitecture: amd64\nMaintainer: Fenmar LLC <desktop@fenmar.example>\nDescription: release test\n' \
  >"$work/tree/DEBIAN/control"
dpkg-deb --root-owner-group --build "$work/tree" "$work/in/fenmar-desktop_0.3.0_amd64.deb" >/dev/null
{ printf '\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1'; head -c 3000 /dev/urandom; } >"$work/in/Fenmar_0.3.0_x64_en-US.msi"
{ printf 'MZ'; head -c 2000 /dev/urandom; } >"$work/in/Fenmar_0.3.0_x64-setup.exe"
installers=("$work/in/fenmar-desktop_0.3.0_amd64.deb" "$work/in/Fenmar_0.3.0_x64_en-US.msi" "$work/in/Fenmar_0.3.0_x64-setup.exe")
printf '# Fenmar 0.3.0\n\nÉté: "quoted", tab\there.\n' >"$work/notes.md"

run_stage() {  # run_stage <out> <secret key> <public key> [more arguments...]; output in $work/log
  local out=$1 key=$2 pub=$3
  shift 3
  "$stage" --key "$key" --notes "$work/notes.md" --base-url "$base" --out "$out" --pubkey "$pub" --tool "$tool" "$@" \
    >"$work/log" 2>&1
}

# --- the release --------------------------------------------------------------------------
out=$work/release
run_stage "$out" "$keys/test.key" "$keys/test.pub" "${installers[@]}"
check "release: status" 0 "$?"
check "release: its files" "Fenmar_0.3.0_x64-setup.exe Fenmar_0.3.0_x64-setup.exe.sig Fenmar_0.3.0_x64_en-US.msi Fenmar_0.3.0_x64_en-US.msi.sig SHA256SUMS fenmar-desktop_0.3.0_amd64.deb fenmar-desktop_0.3.0_amd64.deb.sig latest.json" \
  "$(cd "$out" && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')"
# The manifest, field by field: the static form, every key the builds try.
check "release: the manifest" "$(cat <<EOF
version=0.3.0
notes=$(cat "$work/notes.md")
platforms=linux-x86_64-deb linux-x86_64 windows-x86_64-msi windows-x86_64-nsis windows-x86_64
linux-x86_64-deb=${base}fenmar-desktop_0.3.0_amd64.deb $(cat "$out/fenmar-desktop_0.3.0_amd64.deb.sig")
linux-x86_64=${base}fenmar-desktop_0.3.0_amd64.deb $(cat "$out/fenmar-desktop_0.3.0_amd64.deb.sig")
windows-x86_64-msi=${base}Fenmar_0.3.0_x64_en-US.msi $(cat "$out/Fenmar_0.3.0_x64_en-US.msi.sig")
windows-x86_64-nsis=${base}Fenmar_0.3.0_x64-setup.exe $(cat "$out/Fenmar_0.3.0_x64-setup.exe.sig")
windows-x86_64=${base}Fenmar_0.3.0_x64_en-US.msi $(cat "$out/Fenmar_0.3.0_x64_en-US.msi.sig")
EOF
)" "$(python3 - "$out/latest.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
print("version=" + m["version"])
print("notes=" + m["notes"], end="")
print("platforms=" + " ".join(m["platforms"]))
for key, entry in m["platforms"].items():
    print(key + "=" + entry["url"] + " " + entry["signature"])
PY
)"
check "release: the manifest's members in order" "version notes pub_date platforms" \
  "$(python3 -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1]))))' "$out/latest.json")"
pub_date=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pub_date"])' "$out/latest.json")
[[ $pub_date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}$ ]]
check "release: pub_date is a date and time with its offset ($pub_date)" 0 "$?"
# Each signature as minisign itself reads it, against the builds' key.
for installer in "${installers[@]}"; do
  name=${installer##*/}
  base64 -d "$out/$name.sig" >"$work/$name.minisig"
  minisign -V -q -p "$keys/test.pub" -m "$out/$name" -x "$work/$name.minisig"
  check "release: minisign verifies $name" 0 "$?"
  cmp -s "$installer" "$out/$name"
  check "release: $name is the installer as built" 0 "$?"
done
(cd "$out" && sha256sum --quiet -c SHA256SUMS)
check "release: SHA256SUMS holds" 0 "$?"
check "release: SHA256SUMS names the three installers" "Fenmar_0.3.0_x64-setup.exe Fenmar_0.3.0_x64_en-US.msi fenmar-desktop_0.3.0_amd64.deb" \
  "$(awk '{print $2}' "$out/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
check "release: the check's table" "$(cat <<'EOF'
linux-x86_64 (deb)           linux-x86_64-deb     fenmar-desktop_0.3.0_amd64.deb verified, Debian package
linux-x86_64 (unpackaged)    linux-x86_64         fenmar-desktop_0.3.0_amd64.deb verified, Debian package
windows-x86_64 (msi)         windows-x86_64-msi   Fenmar_0.3.0_x64_en-US.msi verified, installer package (MSI)
windows-x86_64 (nsis)        windows-x86_64-nsis  Fenmar_0.3.0_x64-setup.exe verified, setup program
windows-x86_64 (unpackaged)  windows-x86_64       Fenmar_0.3.0_x64_en-US.msi verified, installer package (MSI)
EOF
)" "$(grep -E '^(linux|windows)-' "$work/log" | sed -E 's/ +[0-9]+  verified/ verified/; s/(\.deb|\.msi|\.exe) +/\1 /')"

# --- refusals: a message, status 1, no latest.json ---------------------------------------------
# A stale manifest of an earlier run is never left behind a failed one.
refused() {  # refused <what> <expected message> <out>
  check "$1: status" 1 "$status"
  check "$1: message" "$2" "$(grep -v '^stage: signed ' "$work/log")"
  check "$1: no latest.json" absent "$([[ -e $3/latest.json ]] && echo present || echo absent)"
}
run_stage "$out" "$keys/other.key" "$keys/test.pub" "${installers[@]}"; status=$?
refused "a key pair that is not the builds'" \
  "stage: the secret key $keys/other.key does not belong to the builds' public key (The signature was created with a different key than the one provided)" "$out"
check "a key pair that is not the builds': nothing re-signed" \
  "$(cat "$work/release/Fenmar_0.3.0_x64_en-US.msi.sig")" "$(base64 -w0 "$work/Fenmar_0.3.0_x64_en-US.msi.minisig")"

cp -r "$work/release" "$work/stale"
printf 'caf\xe9\n' >"$work/notes.md"
run_stage "$work/stale" "$keys/test.key" "$keys/test.pub" "${installers[@]}"; status=$?
refused "notes that are not UTF-8" "stage: the release notes $work/notes.md are not UTF-8 text" "$work/stale"
printf 'Notes\n' >"$work/notes.md"

# A "setup program" that is an installer package: the unpackaged and the nsis builds would be
# handed what they cannot start.
mkdir "$work/mixed"
cp "$work/in/Fenmar_0.3.0_x64_en-US.msi" "$work/mixed/Fenmar_0.3.0_x64-setup.exe"
run_stage "$work/stale" "$keys/test.key" "$keys/test.pub" "$work/in/Fenmar_0.3.0_x64_en-US.msi" \
  "$work/mixed/Fenmar_0.3.0_x64-setup.exe"; status=$?
refused "an installer that is not its kind" "$(printf '%s\n%s' \
  "fenmar-release-manifest: windows-x86_64 (nsis): Fenmar_0.3.0_x64-setup.exe is recognised as an installer package (MSI), not as the setup program its entry says" \
  "stage: no release made: $work/stale holds no latest.json")" "$work/stale"
check "an installer that is not its kind: no partial manifest" absent \
  "$([[ -e $work/stale/latest.json.partial ]] && echo present || echo absent)"

cp "$work/in/Fenmar_0.3.0_x64_en-US.msi" "$work/mixed/Fenmar_0.2.9_x64_en-US.msi"
run_stage "$work/versions" "$keys/test.key" "$keys/test.pub" "$work/in/fenmar-desktop_0.3.0_amd64.deb" \
  "$work/mixed/Fenmar_0.2.9_x64_en-US.msi"; status=$?
refused "installers of different versions" \
  "stage: the installers are of different versions: 0.3.0 and 0.2.9 (Fenmar_0.2.9_x64_en-US.msi)" "$work/versions"

run_stage "$work/password" "$keys/test.key" "$keys/test.pub" --password secret "${installers[@]}"; status=$?
refused "a password on the command line" \
  "stage: the password is never given on the command line: set FENMAR_RELEASE_PASSWORD or type it when asked" "$work/password"

# --- a key with a password ----------------------------------------------------------------------
# (the fixture's; unlocking it takes minisign seconds, so the stage does it once)
password=fenmar-test-password
secret_line=$(sed -n 2p "$keys/locked.key")
FENMAR_RELEASE_PASSWORD=$password run_stage "$work/locked" "$keys/locked.key" "$keys/locked.pub" "${installers[@]}"
check "a key with a password: status" 0 "$?"
for name in Fenmar_0.3.0_x64_en-US.msi fenmar-desktop_0.3.0_amd64.deb; do
  base64 -d "$work/locked/$name.sig" >"$work/locked.minisig"
  minisign -V -q -p "$keys/locked.pub" -m "$work/locked/$name" -x "$work/locked.minisig"
  check "a key with a password: minisign verifies $name" 0 "$?"
done
leaks=$(grep -rlF -e "$password" -e "$secret_line" "$work/locked" "$work/log")
check "a key with a password: neither the password nor the secret key in the output or the release" "" "$leaks"
check "a key with a password: the release folder holds only the release" \
  "Fenmar_0.3.0_x64-setup.exe Fenmar_0.3.0_x64-setup.exe.sig Fenmar_0.3.0_x64_en-US.msi Fenmar_0.3.0_x64_en-US.msi.sig SHA256SUMS fenmar-desktop_0.3.0_amd64.deb fenmar-desktop_0.3.0_amd64.deb.sig latest.json" \
  "$(cd "$work/locked" && LC_ALL=C ls -A | tr '\n' ' ' | sed 's/ $//')"

FENMAR_RELEASE_PASSWORD=wrong run_stage "$work/wrong" "$keys/locked.key" "$keys/locked.pub" "${installers[@]}"; status=$?
refused "a wrong password" "stage: minisign could not sign with $keys/locked.key: Wrong password for that key" "$work/wrong"
check "a wrong password: no signature left" "" "$(ls "$work/wrong" | grep -E 'minisig|\.sig$')"

# No password and no terminal to ask on.
setsid -w "$stage" --key "$keys/locked.key" --notes "$work/notes.md" --base-url "$base" --out "$work/none" \
  --pubkey "$keys/locked.pub" --tool "$tool" "${installers[@]}" </dev/null >"$work/log" 2>&1; status=$?
refused "a key with a password and none given" \
  "stage: the secret key $keys/locked.key has a password: set FENMAR_RELEASE_PASSWORD or run on a terminal" "$work/none"

if ((failures)); then
  echo "stage_test: $failures failed" >&2
  exit 1
fi
echo "stage_test: all passed"
