#!/usr/bin/env bash
# Signs a Windows executable in place with Debian's osslsigncode (Authenticode, SHA-256), with
# the certificate of scripts/package-windows --sign: NQ480_SIGN_CERT (a .pfx), its password in
# the file NQ480_SIGN_PASSWORD_FILE, and a time stamp from NQ480_TIMESTAMP_URL when one is named.
# Usage: sign.sh FILE.exe
set -euo pipefail
file=$1
timestamp=()
[[ -n "${NQ480_TIMESTAMP_URL:-}" ]] && timestamp=(-ts "$NQ480_TIMESTAMP_URL")
osslsigncode sign -pkcs12 "$NQ480_SIGN_CERT" -readpass "$NQ480_SIGN_PASSWORD_FILE" -h sha256 \
  -n "NQ480 flash programmer" "${timestamp[@]}" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
