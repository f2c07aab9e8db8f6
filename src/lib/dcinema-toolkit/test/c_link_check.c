/* A C program that includes every toolkit header and links every function the C
 * programs of the tool side call, so that a missing name or a C++-only declaration
 * fails the build. It runs the harmless ones. */
#include "dcinema-toolkit/base64.h"
#include "dcinema-toolkit/checked_alloc.h"
#include "dcinema-toolkit/common_cache.h"
#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/daemon_signals.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/datetime.h"
#include "dcinema-toolkit/dbcert.h"
#include "dcinema-toolkit/directory_browser.h"
#include "dcinema-toolkit/exit_printf.h"
#include "dcinema-toolkit/file.h"
#include "dcinema-toolkit/hexdump.h"
#include "dcinema-toolkit/httpc.h"
#include "dcinema-toolkit/list_head.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/mxml_helpers.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/process.h"
#include "dcinema-toolkit/safe_file.h"
#include "dcinema-toolkit/snmp.h"
#include "dcinema-toolkit/uuid_text.h"
#include "dcinema-toolkit/xml_parser.h"
#include "dcinema-toolkit/xml_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every entry point, taken by address. */
static void *const entry_points[] = {
    (void *)v_printf, (void *)v_fpprintf, (void *)v_set_verbosity_level, (void *)v_get_verbosity_level,
    (void *)v_set_color_mode, (void *)hexdump, (void *)posix_signal, (void *)posix_usleep,
    (void *)posix_malloc, (void *)posix_malloc_prefixed, (void *)daemonize, (void *)daemon_append_std_streams, (void *)daemon_log_to_file, (void *)exit_printf, (void *)close_standard_output,
    (void *)daemon_signals_install, (void *)daemon_signals_stop_requested, (void *)daemon_signals_take_sigpipe, (void *)setup_sigsegv, (void *)setup_sigsegv_non_dedicated, (void *)read_string_from_file,
    (void *)daemon_log_open, (void *)daemon_log_adopt,
    (void *)read_text_from_file, (void *)write_text_to_file, (void *)read_integer_from_file,
    (void *)load_uint32_from_file, (void *)save_uint32_to_file, (void *)touch_file, (void *)file_write_all,
    (void *)load_string_from_file, (void *)datetime_format_offset, (void *)snmp_file_set,
    (void *)process_create, (void *)process_add_argument_list, (void *)process_set_output_callbacks,
    (void *)process_exec, (void *)process_delete, (void *)directory_browser_create,
    (void *)directory_browser_get_next_directory, (void *)directory_browser_delete,
    (void *)mxml_formatter, (void *)copy_string_from_child, (void *)get_string_from_child,
    (void *)dup_string_from_child, (void *)mxml_int_from_child, (void *)checked_malloc,
    (void *)checked_calloc, (void *)checked_realloc, (void *)checked_strdup, (void *)checked_strndup,
    (void *)checked_free, (void *)base64_encode_alloc, (void *)base64_decode_n,
    (void *)xml_parser_deserialize_from_file, (void *)xml_parser_deserialize_from_string,
    (void *)xml_parser_serialize_to_stream, (void *)xml_parser_serialize_to_file,
    (void *)xml_parser_node_create, (void *)xml_parser_node_delete, (void *)xml_parser_get_value,
    (void *)xml_parser_get_value_va, (void *)xml_parser_node_find_va, (void *)xml_parser_node_find_child,
    (void *)xml_parser_node_find_last, (void *)list_head_create, (void *)dbcert_list_load_pem_file,
    (void *)dbcert_copy_thumbprint, (void *)dbcert_list_delete, (void *)dcinema_uuid_unparse,
    (void *)common_cache_get, (void *)common_cache_set, (void *)httpc_close_free,
    (void *)safe_file_open, (void *)safe_file_fopen, (void *)safe_file_write, (void *)safe_file_replace,
    (void *)safe_file_remove, (void *)safe_file_refused, (void *)safe_file_open_read,
    (void *)safe_file_fopen_read, (void *)safe_file_read, (void *)safe_file_read_all, (void *)xml_text_write,
};

/* Exits with 0 when everything holds, 1 when an entry of the table is null and 2 when a call gave
   a wrong result, so the status tells the two kinds of failure apart. */
int main(void)
{
    /* The count comes from the size of the table, so an entry added there is covered here without
       a change. */
    for (size_t i = 0; i < sizeof entry_points / sizeof entry_points[0]; ++i)
        if (!entry_points[i])
            return 1;

    /* A null parent makes this node a root, which the program itself has to delete. */
    xml_parser_node *root = xml_parser_node_create(NULL, "r", NULL);
    /* The result can be dropped because the new node is linked under root, which reaches it from
       then on and takes it along when deleted. */
    xml_parser_node_create(root, "a", "1");
    /* The closing NULL ends the list of names; without it the callee would go on reading arguments
       that were never passed. */
    const char *value = xml_parser_get_value_va(root, "a", NULL);
    /* Both lookups must lead to the same element: the value is the text given to a, and the
       search, run forwards because its direction is not zero, must return the first child of root.
       The comparison has to come before the deletion, since value points into the node. */
    int ok = value && strcmp(value, "1") == 0 && xml_parser_node_find_va(root, 1, "a", NULL) == root->children;
    xml_parser_node_delete(root);

    char *text = base64_encode_alloc("foo", 3);
    /* Three bytes are 24 bits, which make exactly four characters without padding: 0x66 0x6F 0x6F
       splits into 25, 38, 61 and 47, that is Z, m, 9 and v. An earlier failure skips the
       comparison but not the release below it. */
    ok = ok && strcmp(text, "Zm9v") == 0;
    checked_free(text, "main");

    const unsigned char uuid[16] = {0};
    /* The text form of a UUID has 32 hexadecimal digits and 4 hyphens, 36 characters, and the last
       byte is for the terminator. */
    char buffer[37];
    /* Only the returned length is compared, not the text in the buffer. The call itself is left
       out once ok is 0. */
    ok = ok && dcinema_uuid_unparse(uuid, buffer) == 36;
    /* Nothing is compared for this call; it has done its part when the program gets past it. */
    httpc_close_free(NULL);
    return ok ? 0 : 2;
}
