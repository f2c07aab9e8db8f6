/*
 * ifacewriter: the Ethernet definitions of a Debian-style network configuration file
 * (interfaces(5)), kept in a circular list with a head node.
 */
#ifndef IFACEWRITER_H
#define IFACEWRITER_H

#include <stddef.h>
#include <stdio.h>

#include "dcinema-toolkit/list_head.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IFACE {
    struct list_head link; /* next, prev */
    char *name;            /* "" when created without one */
    int dhcp;              /* 1 method dhcp, 0 static */
    char *address;         /* each field NULL when absent */
    char *netmask;
    char *broadcast;
    char *hostname;
    char *gateway;
} IFACE_T;

/* A new unlinked definition (static); NULL when memory runs out. */
IFACE_T *iface_new(const char *name);
/* Unlinks the definition and frees it with its texts. */
void iface_free(IFACE_T *iface);
/* Frees every definition and the head; 0. */
int iface_list_free(struct list_head *list);
/* Appends the Ethernet definitions of the file; 0, or -1 without a path, when the file
 * cannot be opened or memory fails. */
int iface_load(struct list_head *list, const char *path);
/* Writes the whole file; 0, or -1 without a stream. */
int iface_write(struct list_head *list, FILE *out);
/* Writes the file through a temporary file in its directory, renamed over it, keeping the
 * old file's mode and owner (0644 and root for a new file); 0 or -1. */
int ifacewriter_save(struct list_head *list, const char *path);
/* The first definition named exactly name, or NULL. */
IFACE_T *iface_find(struct list_head *list, const char *name);
void iface_unlink(struct list_head *list, IFACE_T *iface);
/* Inserts the definition right after the head. */
void iface_push_front(struct list_head *list, IFACE_T *iface);
/* Prints every definition's fields. */
void iface_dump(struct list_head *list);
/* Reads the whole file into a new buffer (*out, freed by the caller) of *size bytes; with
 * nul_terminate one more zero byte, counted in *size. 0 or -1, logged under caller. */
int iface_read_file(const char *path, char **out, size_t *size, int nul_terminate, const char *caller);

#ifdef __cplusplus
}
#endif

#endif
