/* Certificate list: X.509 certificates read from PEM files, each with its SHA-1
 * thumbprint (the digest of its DER form), kept in a list made by list_head_create. */
#ifndef DCINEMA_TOOLKIT_DBCERT_H
#define DCINEMA_TOOLKIT_DBCERT_H

#include "dcinema-toolkit/list_head.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dbcert DBCERT_T;

/* Length of a SHA-1 thumbprint in bytes. */
#define DBCERT_THUMBPRINT_SHA1_LENGTH 20

/* Reads every PEM certificate of the file into a new certificate appended to list.
 * Returns the first certificate loaded (owned by the list), or NULL when the file cannot
 * be opened or holds no readable certificate. */
DBCERT_T *dbcert_list_load_pem_file(struct list_head *list, const char *path);

/* Copies the certificate's thumbprint into buffer (which must hold 64 bytes) and returns
 * its length (20 for SHA-1); 0 for a NULL certificate or buffer. */
int dbcert_copy_thumbprint(const DBCERT_T *certificate, unsigned char *buffer);

/* Frees every certificate of the list, then the head; NULL is accepted. */
void dbcert_list_delete(struct list_head *list);

#ifdef __cplusplus
}
#endif

#endif
