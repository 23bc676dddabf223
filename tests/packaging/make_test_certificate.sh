#!/usr/bin/env bash
# Makes a throw-away code-signing certificate for the signing tests, in DIR:
# cert.pem (self-signed, the CA file for osslsigncode verify), signer.p12
# (key and certificate) and password.txt (the PKCS#12 password).
# usage: make_test_certificate.sh DIR
set -euo pipefail
dir=${1:?usage: make_test_certificate.sh DIR}
mkdir -p "$dir"
cd "$dir"
printf 'throw-away test password\n' > password.txt
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tavrin Test Signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout key.pem -out cert.pem 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.p12 -passout file:password.txt
rm key.pem
