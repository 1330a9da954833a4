// A keyed list of an object's connections: a singly linked list behind a
// dummy head node. Each node starts with connection_list_node (the owner's
// record embeds it as its first member); the key is an index the owner
// chooses. Not locked: the owner serialises its use.
#pragma once

#include <cstdint>

struct connection_list_node {
    int32_t key;
    connection_list_node* next;
};

struct connection_list {
    connection_list_node head;  // key -1, never a connection
};

void connection_list_init(connection_list* list);
// Links node after the head with key.
void connection_list_add(connection_list* list, connection_list_node* node, int32_t key);
connection_list_node* connection_list_find(connection_list* list, int32_t key);
// Unlinks and answers the node of key; a key not in the list is fatal
// ("connection list remove: connection not found").
connection_list_node* connection_list_remove_key(connection_list* list, int32_t key);
// Unlinks node, which must be the node found under its key ("n==removed").
void connection_list_remove(connection_list* list, connection_list_node* node);
