#!/usr/bin/env bash
# The packages' optional signing, with a code-signing certificate made here
# (self-signed, valid two days, protected by a random password): windows-package.sh
# with TOLVANE_SIGN_PKCS12 and TOLVANE_SIGN_PASSWORD signs tolvane-pindrel.exe
# (in the zip), setup and the uninstaller setup writes (installed silently
# under Wine to get it). osslsigncode checks each offline: the file's digest
# matches its signature, the signer is this certificate, and the chain holds
# when this certificate is the one trusted root (against the system's roots
# it does not: that is what a real certificate from a CA is for). The
# password appears in no output. The deployed folder stays unsigned.
#
# Runs on an X display (scripts/desktop-session.sh), for Wine.
# Usage: windows-signing-test.sh WINDOWS_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:?WINDOWS_DIR}" && pwd)
version=$(sed -n 's/^project(TolvanePindrel VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$here/CMakeLists.txt")

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-signing.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ ! -d "$WINEPREFIX" ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ok() { echo "ok   - $*"; }
fail() {
  echo "FAIL - $*"
  exit 1
}

password="pass-$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
export SIGNING_TEST_PASSWORD=$password
subject="/CN=Tolvane Pindrel signing test/O=Tolvane"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj "$subject" -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  2>"$work/openssl.log" || { cat "$work/openssl.log"; fail "openssl could not make a certificate"; }
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
  -passout env:SIGNING_TEST_PASSWORD || fail "openssl could not make the PKCS#12 file"
rm "$work/key.pem"
unset SIGNING_TEST_PASSWORD
ok "a self-signed code-signing certificate in a PKCS#12 file with a password"

mkdir "$work/out"
status=0
TOLVANE_SIGN_PKCS12="$work/cert.p12" TOLVANE_SIGN_PASSWORD="$password" \
  "$here/scripts/windows-package.sh" "$dir" "$work/out" >"$work/package.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/package.log"; fail "windows-package.sh with a certificate exited $status"; }
! grep -qF "$password" "$work/package.log" || fail "the password is in windows-package.sh's output"
ok "windows-package.sh signs ($(grep -c '^windows-sign: signed' "$work/package.log") signatures) and prints no password"

# verify FILE: the signature holds against this certificate as the root.
verify() {
  local name=$1 file=$2 log
  log="$work/verify-$name.log"
  osslsigncode verify -in "$file" -CAfile "$work/cert.pem" >"$log" 2>&1 || { cat "$log"; fail "$name: osslsigncode verify failed"; }
  grep -q '^Signature verification: ok' "$log" || { cat "$log"; fail "$name: the signature does not verify"; }
  grep -qF "Subject: $subject" "$log" || { cat "$log"; fail "$name: not signed by the test certificate"; }
  local current calculated
  current=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' "$log" | head -1)
  calculated=$(sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' "$log" | head -1)
  if [ -z "$current" ] || [ "$current" != "$calculated" ]; then fail "$name: the file's digest differs from the signed one"; fi
  # The system's roots do not know this certificate.
  osslsigncode verify -in "$file" >"$log.system" 2>&1 || true
  grep -q '^Signature verification: failed' "$log.system" || { cat "$log.system"; fail "$name: verified without its root"; }
  ok "$name: signed by the test certificate, digest intact, chain verified against it (and not against the system's roots)"
}

(cd "$work" && unzip -q "out/tolvane-pindrel-$version-windows-x64.zip" "tolvane-pindrel-$version/tolvane-pindrel.exe")
verify "tolvane-pindrel.exe in the zip" "$work/tolvane-pindrel-$version/tolvane-pindrel.exe"
verify "setup" "$work/out/tolvane-pindrel-$version-setup.exe"

wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }
target="$work/installed"
wine "$work/out/tolvane-pindrel-$version-setup.exe" /S "/D=$(printf 'Z:%s' "$target" | tr / '\\')" ||
  fail "the signed setup did not install"
wineserver -w
verify "the installed tolvane-pindrel.exe" "$target/tolvane-pindrel.exe"
verify "the uninstaller" "$target/uninstall.exe"

osslsigncode verify -in "$dir/tolvane-pindrel/tolvane-pindrel.exe" >"$work/unsigned.log" 2>&1 || true
! grep -q '^Signature verification' "$work/unsigned.log" || fail "the deployed folder's exe was signed in place"
ok "the deployed folder's exe is left unsigned"
echo "windows-signing-test: all passed"
