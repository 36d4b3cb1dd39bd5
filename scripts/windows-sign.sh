#!/usr/bin/env bash
# Signs Windows executables in place (Authenticode, SHA-256) with osslsigncode
# and the publisher's code-signing certificate:
#   TOLVANE_SIGN_PKCS12         the certificate with its private key (a .p12/.pfx file)
#   TOLVANE_SIGN_PASSWORD       its password (may be empty)
#   TOLVANE_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (optional): a
#                               time-stamped signature stays valid after the
#                               certificate expires
# The password reaches osslsigncode on its standard input, never on a command
# line, and is never printed.
#
# Usage: windows-sign.sh FILE...
set -euo pipefail

[ -n "${TOLVANE_SIGN_PKCS12:-}" ] || { echo "windows-sign: TOLVANE_SIGN_PKCS12 names no certificate" >&2; exit 1; }
[ -r "$TOLVANE_SIGN_PKCS12" ] || { echo "windows-sign: cannot read the certificate $TOLVANE_SIGN_PKCS12" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "windows-sign: osslsigncode is not installed" >&2; exit 1; }

for file in "$@"; do
  args=(sign -pkcs12 "$TOLVANE_SIGN_PKCS12" -readpass - -h sha256 -n "Tolvane Pindrel"
    -in "$file" -out "$file.signed")
  [ -z "${TOLVANE_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$TOLVANE_SIGN_TIMESTAMP_URL")
  rm -f "$file.signed"
  # printf is the shell's own: the password is in no process's arguments.
  if ! output=$(printf '%s' "${TOLVANE_SIGN_PASSWORD:-}" | osslsigncode "${args[@]}" 2>&1); then
    rm -f "$file.signed"
    echo "windows-sign: could not sign $file:" >&2
    [ -z "${TOLVANE_SIGN_PASSWORD:-}" ] || output=${output//"$TOLVANE_SIGN_PASSWORD"/***}
    printf '%s\n' "$output" >&2
    exit 1
  fi
  mv "$file.signed" "$file"
  echo "windows-sign: signed $(basename "$file")"
done
