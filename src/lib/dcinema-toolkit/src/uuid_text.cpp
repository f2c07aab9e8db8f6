// Text form of a binary UUID.
#include "dcinema-toolkit/uuid_text.h"

#include <cstdio>

extern "C" int dcinema_uuid_unparse(const unsigned char u[16], char *buffer)
{
    snprintf(buffer, DCINEMA_UUID_TEXT_LENGTH + 1,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2], u[3],
             u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return DCINEMA_UUID_TEXT_LENGTH;
}
