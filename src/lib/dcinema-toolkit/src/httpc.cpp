// Release of an HTTP client connection.
#include "dcinema-toolkit/httpc.h"

#include <unistd.h>

struct httpc_connection {
    int socket = -1;  // connected socket, -1 when closed
    ~httpc_connection()
    {
        if (socket >= 0)
            close(socket);
    }
};

extern "C" void httpc_close_free(HTTPC_T *connection)
{
    delete connection;
}
