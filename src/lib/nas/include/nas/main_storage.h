/* The main-storage configuration ("/tmp/mainStorage/main-storage.current.xml") and the
 * keyless hidden form of the NAS administrator password. */
#ifndef NAS_MAIN_STORAGE_H
#define NAS_MAIN_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Storage types of main_storage_t.type. */
#define MAIN_STORAGE_TYPE_UNKNOWN 0
#define MAIN_STORAGE_TYPE_RAID 1
#define MAIN_STORAGE_TYPE_NAS 2

#define MAIN_STORAGE_FIELD_SIZE 16
#define NAS_PASSWORD_SIZE 256
/* Longest clear password whose hidden form fits NAS_PASSWORD_SIZE with its terminator. */
#define NAS_PASSWORD_CLEAR_MAX 189

typedef struct main_storage {
    int32_t type;                              /* MAIN_STORAGE_TYPE_* */
    char interface[MAIN_STORAGE_FIELD_SIZE];   /* storage-network interface, "eth1" by default */
    char ip[MAIN_STORAGE_FIELD_SIZE];          /* dotted IPv4 address of the NAS */
    char port[MAIN_STORAGE_FIELD_SIZE];        /* web interface port; empty for the default */
    char protocol[MAIN_STORAGE_FIELD_SIZE];    /* "http" or "https"; empty for the default */
    char *main_directory;                      /* owned */
    char *opt_directory;                       /* owned */
    char password_hidden[NAS_PASSWORD_SIZE];   /* as stored in the file */
    char password_clear[NAS_PASSWORD_SIZE];    /* filled by main_storage_clear_password */
} main_storage_t;

/* A zero-filled record, or NULL when memory is short. Freed with main_storage_free. */
main_storage_t *main_storage_new(void);

/* Frees the directory texts and the record; NULL is accepted. Returns 0. */
int main_storage_free(main_storage_t *storage);

/* Reads the configuration file. Returns a new record, or NULL (silently) when the file
 * does not exist, does not parse, has another root than MainStorage, has no or an unknown
 * Type, or lacks MainDirectory or OptDirectory. The address defaults to the library's
 * default_address setting when the file has no IP. */
main_storage_t *main_storage_load(const char *path);

/* Writes the record as a new MainStorage document (Type, Interface, IP, MainDirectory,
 * OptDirectory, Password). Returns 0, or -1 when the tree cannot be built or written. */
int main_storage_save(const main_storage_t *storage, const char *path);

/* output (NAS_PASSWORD_SIZE bytes) := hidden form of clear (at most 255 bytes used).
 * Returns 0. */
int nas_password_hide(const char *clear, char *output);

/* output (NAS_PASSWORD_SIZE bytes) := clear text of a hidden form. Returns 0. */
int nas_password_clear(const char *hidden, char *output);

/* password_hidden := hidden form of password_clear. */
void main_storage_hide_password(main_storage_t *storage);

/* password_clear := clear text of password_hidden. */
void main_storage_clear_password(main_storage_t *storage);

#ifdef __cplusplus
}
#endif

#endif
