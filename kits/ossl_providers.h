// OpenSSL providers of the toolkit layer.
#ifndef QELZT_KITS_OSSL_PROVIDERS_H
#define QELZT_KITS_OSSL_PROVIDERS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads OpenSSL's "default" and "legacy" providers into the default library
 * context, once per process (single DES and MD4 live only in "legacy"; loading
 * one provider explicitly stops OpenSSL from loading "default" on its own, so
 * both are loaded). Safe to call from any thread, any number of times.
 * Returns 0 or TK_E_PROVIDER. Every toolkit entry point that fetches an
 * algorithm calls it first. */
int tk_load_providers(void);

#ifdef __cplusplus
}
#endif

#endif
