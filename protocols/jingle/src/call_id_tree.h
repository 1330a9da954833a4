// Unbalanced binary search tree of call ids (byte-wise order) to handles,
// over a fixed pool of nodes. Not thread-safe: the caller serialises.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vn_environment/memory_allocator_interface.h"

namespace Xmpp {
namespace Jingle {

class CallIdTree {
public:
    struct Node {
        char id[128];
        uint32_t handle;
        Node* nextFree;
        Node* parent;
        Node* left;
        Node* right;
    };

    CallIdTree() = default;
    ~CallIdTree();
    CallIdTree(const CallIdTree&) = delete;
    CallIdTree& operator=(const CallIdTree&) = delete;

    bool init(MemoryAllocator* allocator, uint32_t count);
    // False for a duplicate ("Duplicate item") or with no free node.
    bool insert(const char* id, uint32_t handle);
    Node* find(const char* id) const;
    // False when the id is absent or the tree is damaged (each logged).
    bool remove(const char* id);
    // "node %p key <id> : parent %p; left child %p; right child %p" per node, preorder.
    void print(const char* title) const;
    uint32_t size() const { return m_size; }
    Node* root() const { return m_root; }

private:
    bool unlink(Node* node);
    void printNode(const Node* node) const;

    MemoryAllocator* m_allocator = nullptr;  // not owned; null: C++ heap
    Node* m_nodes = nullptr;
    Node* m_free = nullptr;
    Node* m_root = nullptr;
    uint32_t m_size = 0;
};

}  // namespace Jingle
}  // namespace Xmpp
