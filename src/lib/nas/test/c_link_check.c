/* The library's C interface compiles and links from a C program. */
#include <stdio.h>
#include <string.h>

#include "nas/nas.h"
#include "qnap/qnap.h"

/* Calls the library from plain C and exits with 1 at the first wrong result: the hidden form of
   "abc" must be "CxMb" and turn back, null arguments must be refused, and status code "15" must
   read as "synchronizing". */
int main(void)
{
    char hidden[NAS_PASSWORD_SIZE], clear[NAS_PASSWORD_SIZE];
    nas_password_hide("abc", hidden);
    nas_password_clear(hidden, clear);
    if (strcmp(hidden, "CxMb") != 0 || strcmp(clear, "abc") != 0)
        return 1;
    if (nas_device_new(NULL, NULL) != NULL || nas_reboot(NULL) != NAS_EINVAL)
        return 1;
    if (strcmp(nas_state_name(qnap_status_code_to_state("15")), "synchronizing") != 0)
        return 1;
    puts("ok");
    return 0;
}
