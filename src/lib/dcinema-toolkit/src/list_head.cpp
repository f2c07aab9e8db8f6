// Circular list heads.
#include "dcinema-toolkit/list_head.h"

#include <cstdlib>

extern "C" struct list_head *list_head_create(void)
{
    auto *head = static_cast<struct list_head *>(malloc(sizeof(struct list_head)));
    // An empty list is a head linked to itself both ways; nullptr means malloc failed.
    if (head)
        head->next = head->prev = head;
    return head;
}
