#!/usr/bin/env bash
# Makes a test CA and a CRL with revoked serials with the openssl command line.
# Usage: pki_make_crl.sh DIR "CA subject" [revoked serial (hex)]...
# Leaves DIR/ca.key, DIR/ca.pem, DIR/ca.der, DIR/crl.pem and DIR/crl.der, and
# prints the CA's name as the library renders it (RDNs last to first).
set -euo pipefail
dir=$1; subject=$2; shift 2
mkdir -p "$dir"
cd "$dir"
: > index.txt
echo 1000 > crlnumber
cat > ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
[ req ]
distinguished_name = dn
prompt = no
x509_extensions = v3_ca
[ dn ]
[ v3_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "$subject" \
  -config ca.cnf >/dev/null 2>&1
openssl x509 -in ca.pem -outform DER -out ca.der
# Revoked entries straight into the database: status R, expiry, revocation time, serial.
for serial in "$@"; do
  printf 'R\t%s\t%s\t%s\tunknown\t%s\n' 491231235959Z 240101000000Z "$serial" "$subject" >> index.txt
done
openssl ca -gencrl -config ca.cnf -keyfile ca.key -cert ca.pem -out crl.pem >/dev/null 2>&1
openssl crl -in crl.pem -outform DER -out crl.der
openssl x509 -in ca.pem -noout -subject -nameopt RFC2253 | sed 's/^subject=//'
