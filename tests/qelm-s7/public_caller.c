/* A caller written in C against the public header alone: connect, find a
 * block and a tag by name, read the tag. */
#include <string.h>

#include "qelm_s7.h"

int qelm_test_read_real_by_name(const char* host, uint16_t port, const char* block_name, const char* tag_name,
                                float* value, char* info, size_t info_size) {
    qelm_s7_client* client = qelm_s7_client_new();
    qelm_s7_datablock_list blocks = {0};
    qelm_s7_tag_list tags = {0};
    /* Each later step runs only while status is QELM_S7_OK, so the first failure is returned; a
       failed client allocation reports QELM_S7_NO_MEMORY. */
    int status = client == NULL ? QELM_S7_NO_MEMORY : qelm_s7_connect(client, host, port, 5000);
    if (status == QELM_S7_OK) {
        /* strncpy leaves no terminator when it truncates, so the last byte is set by hand;
           info_size must be at least 1. */
        strncpy(info, qelm_s7_get_plc_info(client), info_size - 1);
        info[info_size - 1] = '\0';
        status = qelm_s7_browse_datablocks(client, &blocks);
    }
    const qelm_s7_datablock* block = NULL;
    /* Stops at the first block with the wanted name. */
    for (uint32_t i = 0; status == QELM_S7_OK && i < blocks.count && block == NULL; ++i) {
        if (strcmp(blocks.entries[i].name, block_name) == 0) block = &blocks.entries[i];
    }
    if (status == QELM_S7_OK && block != NULL) status = qelm_s7_browse_tags(client, block, &tags);
    const qelm_s7_item_address* items[1] = {NULL};
    /* No break, so the last tag with that name wins. */
    for (uint32_t i = 0; status == QELM_S7_OK && i < tags.count; ++i) {
        if (strcmp(tags.tags[i].name, tag_name) == 0) items[0] = &tags.tags[i].address;
    }
    qelm_s7_value** values = NULL;
    /* -1 when no tag matched, which also covers a block name never found, since tags then stays
       empty. */
    if (status == QELM_S7_OK) status = items[0] == NULL ? -1 : qelm_s7_read_vars(client, items, 1, &values);
    if (status == QELM_S7_OK) {
        status = qelm_s7_value_get_real(values[0], value);
        /* The value and the array holding it are freed separately. */
        qelm_s7_value_free(values[0]);
        qelm_s7_free(values);
    }
    qelm_s7_tag_list_free(&tags);
    qelm_s7_datablock_list_free(&blocks);
    qelm_s7_client_free(client);
    return status;
}
