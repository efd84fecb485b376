/*
 * nzfips_vectors.h: the built-in data of the FIPS self tests.
 *
 * All values are published test vectors or are checked against independent
 * implementations by the tests (openssl enc / dgst, a Hash_DRBG written over
 * Python's hashlib):
 *  - DES: the CBC example of the DES modes-of-operation standard (key
 *    0123456789abcdef, IV 1234567890abcdef, "Now is the time for all "),
 *    with PKCS#5 padding, so 32 bytes of ciphertext;
 *  - triple DES: the three keys of the published TDEA example with a 63-byte
 *    text in CBC mode with padding;
 *  - SHA-1: the first 36 characters of the two-block example message of the
 *    secure hash standard;
 *  - Hash_DRBG over SHA-256: the first vector of the validation suite
 *    (no prediction resistance, no personalisation, 1024 returned bits);
 *  - AES-128: the cipher example of the AES standard (key 00..0f, plaintext
 *    00112233..ff), ECB with padding, so 32 bytes of ciphertext.
 *
 * The table is writable so that a test can damage one expected value and see
 * start-up stop at that self test; nothing else writes it.
 */
#ifndef QELZT_SECURITY_PKI_NZFIPS_VECTORS_H
#define QELZT_SECURITY_PKI_NZFIPS_VECTORS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nzfipsVectors {
  unsigned char des_key[8];
  unsigned char des_iv[8];
  unsigned char des_plain[24];
  unsigned char des_cipher[32];

  unsigned char tdes_key[24];
  unsigned char tdes_iv[8];
  unsigned char tdes_plain[63];
  unsigned char tdes_cipher[64];

  unsigned char sha1_message[36];
  unsigned char sha1_digest[20];

  unsigned char rsa_seed[48]; /* entropy input (32) and nonce (16) of the key's generator */
  unsigned char rsa_message[32];

  unsigned char drbg_entropy[32];
  unsigned char drbg_nonce[16];
  unsigned char drbg_returned[128];

  unsigned char aes_key[16];
  unsigned char aes_plain[16];
  unsigned char aes_cipher[32];
} nzfipsVectors;

/* The process's table. */
nzfipsVectors *nzfips_vectors(void);

#ifdef __cplusplus
}
#endif

#endif
