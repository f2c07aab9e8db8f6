/* The HTTP client connection of the bridge library, as far as the tool side holds one. */
#ifndef DCINEMA_TOOLKIT_HTTPC_H
#define DCINEMA_TOOLKIT_HTTPC_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct httpc_connection HTTPC_T;

/* Closes the connection's socket and frees the connection; NULL is accepted. */
void httpc_close_free(HTTPC_T *connection);

#ifdef __cplusplus
}
#endif

#endif
