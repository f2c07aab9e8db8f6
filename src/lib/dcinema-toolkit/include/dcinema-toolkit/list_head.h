/* Circular doubly linked list head. A record joins a list by holding a struct list_head
 * link; an empty list is a head whose links point at itself. */
#ifndef DCINEMA_TOOLKIT_LIST_HEAD_H
#define DCINEMA_TOOLKIT_LIST_HEAD_H

#ifdef __cplusplus
extern "C" {
#endif

struct list_head {
    struct list_head *next;
    struct list_head *prev;
};

/* Returns a new empty head (both links pointing at it), or NULL when memory runs out.
 * The caller frees it with free() once the list is empty (a certificate list with
 * dbcert_list_delete). */
struct list_head *list_head_create(void);

#ifdef __cplusplus
}
#endif

#endif
