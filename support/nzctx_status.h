/*
 * nzctx_status.h: NZ status numbers used by the security context and its
 * utility layer. 0 is success; texts for 28750-29249 live in the "NZ"
 * message facility.
 */
#ifndef QELZT_SUPPORT_NZCTX_STATUS_H
#define QELZT_SUPPORT_NZCTX_STATUS_H

#define NZERROR_OK 0u
#define NZERROR_GENERIC 28750u          /* generic failure (toolkit, user name, dates) */
#define NZERROR_NO_MEMORY 28751u        /* platform allocator: no memory; free of a null address */
#define NZERROR_OWNER_ALLOC 28756u      /* the owner's allocate/reallocate gave no memory */
#define NZERROR_ZERO_ALLOC 28757u       /* an allocation of 0 bytes was asked for */
#define NZERROR_OWNER_FREE 28758u       /* the owner's free reported failure */
#define NZERROR_FILE_OPEN 28759u        /* a file cannot be opened */
#define NZERROR_NOT_FOUND 28761u
#define NZERROR_NO_HOME 28764u          /* neither FIPS_HOME nor QUELTA_HOME is set */
#define NZERROR_LIST_EMPTY 28765u
#define NZERROR_NO_CONTEXT 28766u       /* release: no context or no work block */
#define NZERROR_BAD_KIND 28769u
#define NZERROR_BAD_ARGUMENT 28771u     /* null context, no state, missing argument */
#define NZERROR_BAD_STRING 28788u       /* nzstr_alloc: zero length or no target */
#define NZERROR_NO_SHARED_BLOCK 28799u  /* context without nzgbl */
#define NZERROR_LIB_UNAVAILABLE 28853u  /* library or symbol not available */
#define NZERROR_MUTEX_INIT 29138u
#define NZERROR_MUTEX_DESTROY 29139u
#define NZERROR_LIB_LOAD 43000u         /* a library cannot be loaded */
#define NZERROR_LIB_SYMBOL 43009u       /* a symbol is not in the library */
#define NZERROR_THREAD_SERVICES 43060u  /* thread services cannot be opened */
#define NZERROR_THREAD_KEY_CREATE 43061u
#define NZERROR_THREAD_KEY_GET 43062u   /* also: thread services cannot be closed */
#define NZERROR_THREAD_KEY_SET 43063u
#define NZERROR_NLS_HANDLE 43120u       /* a language handle cannot be had */

#endif /* QELZT_SUPPORT_NZCTX_STATUS_H */
