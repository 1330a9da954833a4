/*
 * Keeps a singly linked list of nodes that the caller owns, looked up by key. The head is a
 * placeholder node inside the list, so removal treats the first node like the others.
 */
#include "media/media_common/connection_list.h"

#include "media/media_common/media_debug.h"

void connection_list_init(connection_list* list) {
    list->head.key = -1;
    list->head.next = nullptr;
}

// Adds at the front without looking for duplicates, so the newest of equal keys is found first.
void connection_list_add(connection_list* list, connection_list_node* node, int32_t key) {
    node->key = key;
    node->next = list->head.next;
    list->head.next = node;
}

connection_list_node* connection_list_find(connection_list* list, int32_t key) {
    for (connection_list_node* n = list->head.next; n; n = n->next) {
        if (n->key == key) return n;
    }
    return nullptr;
}

connection_list_node* connection_list_remove_key(connection_list* list, int32_t key) {
    for (connection_list_node* previous = &list->head; previous->next; previous = previous->next) {
        connection_list_node* n = previous->next;
        if (n->key != key) continue;
        previous->next = n->next;
        n->next = nullptr;
        return n;
    }
    vn_media_fatal("connection list remove: connection not found");
}

// Searches by the node's key, so an older node with a duplicate key fails the assert.
void connection_list_remove(connection_list* list, connection_list_node* node) {
    connection_list_node* removed = connection_list_remove_key(list, node->key);
    vn_media_assert(node == removed, "n==removed");
}
