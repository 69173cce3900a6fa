#!/usr/bin/env bash
# The Windows packaging scripts that need no Windows build: the address rules of
# scripts/package-windows (--check-only) and Authenticode signing with a throw-away certificate
# (scripts/sign-windows-file). Prints "N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {
  local name="$1" expect="$2"; shift 2
  local output status
  output="$("$@" 2>&1)"; status=$?
  if { [ "$expect" = ok ] && [ $status -eq 0 ]; } || { [ "$expect" = refused ] && [ $status -ne 0 ]; }; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name (exit $status): $output"
  fi
}
pkg() { "$root/scripts/package-windows" --check-only "$@"; }
user=(--worker https://worker.example.com --backend https://api.example.com
      --website https://www.example.com --downloads https://downloads.example.com --app-key key)

# --- Addresses: a package for users never talks to this PC or in the clear.
check "users: all https" ok pkg "${user[@]}"
check "users: nothing given" refused pkg
check "users: plain http backend" refused pkg "${user[@]}" --backend http://api.example.com
check "users: loopback worker" refused pkg "${user[@]}" --worker https://127.0.0.1:8787
check "users: localhost website" refused pkg "${user[@]}" --website https://localhost
check "users: IPv6 loopback" refused pkg "${user[@]}" --backend 'https://[::1]:8788'
check "users: user part hides loopback" refused pkg "${user[@]}" --backend https://api.example.com@127.0.0.1
check "users: downloads with a path" refused pkg "${user[@]}" --downloads https://downloads.example.com/x
check "users: no app key" refused pkg "${user[@]:0:8}"
check "development: defaults" ok pkg --development
check "development: remote worker" refused pkg --development --worker https://worker.example.com
name="$(pkg --development | head -1)"
if [[ "$name" == *-local-test-server.exe ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: development file name: $name"; fi

# --- Signing with a throw-away certificate.
if command -v osslsigncode >/dev/null && command -v x86_64-w64-mingw32-gcc >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lanternwick test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
  printf 'int main(void) { return 0; }\n' > "$work/p.c"
  x86_64-w64-mingw32-gcc -o "$work/program.exe" "$work/p.c"
  cp "$work/program.exe" "$work/unsigned.exe"
  sign() { LANTERNWICK_SIGN_CERT="$work/cert.pem" LANTERNWICK_SIGN_KEY="$work/key.pem" "$root/scripts/sign-windows-file" "$@"; }
  check "signing: signs" ok sign "$work/program.exe"
  check "signing: the signature verifies" ok osslsigncode verify -CAfile "$work/cert.pem" -in "$work/program.exe"
  check "signing: an unsigned file does not verify" refused osslsigncode verify -CAfile "$work/cert.pem" -in "$work/unsigned.exe"
  # A byte changed after signing breaks the signature.
  cp "$work/program.exe" "$work/tampered.exe"
  printf 'X' | dd of="$work/tampered.exe" bs=1 seek=200 conv=notrunc status=none
  check "signing: a changed file does not verify" refused osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe"
  check "signing: no certificate" refused "$root/scripts/sign-windows-file" "$work/unsigned.exe"
  check "signing: options need both files" refused pkg "${user[@]}" --sign-cert "$work/cert.pem"
  check "signing: options with both files" ok pkg "${user[@]}" --sign-cert "$work/cert.pem" --sign-key "$work/key.pem"
  # The installer script builds from a stand-in stage, and makensis signs the installer and the
  # uninstaller it carries.
  if command -v makensis >/dev/null; then
    stage="$work/stage"
    mkdir -p "$stage/data"
    cp "$work/unsigned.exe" "$stage/Lanternwick.exe"
    cp "$work/unsigned.exe" "$stage/LanternwickHelper.exe"
    cp "$work/unsigned.exe" "$stage/data/app.dll"
    echo "licences" > "$stage/LICENSES.txt"
    printf 'Delete "$INSTDIR\\Lanternwick.exe"\n' > "$work/files.nsh"
    build_installer() {
      LANTERNWICK_SIGN_CERT="$work/cert.pem" LANTERNWICK_SIGN_KEY="$work/key.pem" \
        makensis -V2 -INPUTCHARSET UTF8 -DSTAGE_DIR="$stage" -DOUT_FILE="$work/Lanternwick-Setup.exe" \
        -DFILES_LIST="$work/files.nsh" -DICON_FILE="$root/host/resources/lanternwick.ico" \
        -DVERSION=1.2.3 -DVERSION_QUAD=1.2.3.4 -DLOCAL_TEST_SERVER=http://127.0.0.1:8787 \
        -DSIGN_COMMAND="$root/scripts/sign-windows-file" "$root/packaging/windows/lanternwick.nsi"
    }
    check "installer: builds signed" ok build_installer
    check "installer: its signature verifies" ok osslsigncode verify -CAfile "$work/cert.pem" -in "$work/Lanternwick-Setup.exe"
  else
    echo "installer cases skipped: makensis is not installed"
  fi
else
  echo "signing cases skipped: osslsigncode or mingw-w64 is not installed"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
