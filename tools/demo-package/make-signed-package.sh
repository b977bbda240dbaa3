#!/bin/sh
# Makes the signed demo setup package: a test certificate authority and a
# code-signing certificate (made once per output folder), then the demo
# package signed with them.
#
#   make-signed-package.sh DEMO_PACKAGE SIGN_PACKAGE OUT_DIR [PACKAGE_NAME]
#
# OUT_DIR receives PACKAGE_NAME (default MorvenneClipforge_Setup.exe), its
# MD5 in PACKAGE_NAME.md5, and ca.crt: the publisher file for the
# downloader's `trusted_publishers` setting.
set -eu
demo=$1 sign=$2 out=$3 name=${4:-MorvenneClipforge_Setup.exe}
mkdir -p "$out/pki"
pki=$out/pki
if [ ! -s "$pki/signer.crt" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Demo Test Root CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Demo Publisher" \
    -keyout "$pki/signer.key" -out "$pki/signer.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$pki/signer.ext"
  openssl x509 -req -in "$pki/signer.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 3650 -extfile "$pki/signer.ext" -out "$pki/signer.crt" 2>/dev/null
fi
cp "$pki/ca.crt" "$out/ca.crt"
cp "$demo" "$out/$name.unsigned"
"$sign" "$pki/signer.key" "$pki/signer.crt" "$out/$name.unsigned"
chmod 0644 "$out/$name.unsigned"
mv "$out/$name.unsigned" "$out/$name"
md5sum "$out/$name" | cut -d' ' -f1 > "$out/$name.md5"
