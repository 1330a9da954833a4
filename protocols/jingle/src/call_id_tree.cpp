/*
 * Maps call ids to handles in a binary search tree whose nodes come from one block taken in init,
 * so insert and remove allocate nothing. Free nodes are chained through nextFree: insert takes the
 * head of that chain and unlink puts a node back. remove looks the id up, reduces a node with two
 * children to the simpler case, and leaves the relinking to unlink. Until init has succeeded there
 * is no free node, so insert returns false.
 */
#include "protocols/jingle/src/call_id_tree.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/vn_random/vn_random.h"

namespace Xmpp {
namespace Jingle {

namespace {
void logLine(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}
}  // namespace

CallIdTree::~CallIdTree() {
    if (!m_nodes) return;
    if (m_allocator)
        m_allocator->free(m_nodes);
    else
        ::operator delete(m_nodes);
}

bool CallIdTree::init(MemoryAllocator* allocator, uint32_t count) {
    // A second init is refused, since it would lose the first block.
    if (count == 0 || m_nodes) return false;
    size_t bytes = sizeof(Node) * count;
    void* memory = allocator ? allocator->alloc(bytes, "Jingle call id tree")
                             : ::operator new(bytes, std::nothrow);
    if (!memory) return false;
    m_allocator = allocator;
    m_nodes = static_cast<Node*>(memory);
    std::memset(m_nodes, 0, bytes);
    for (uint32_t i = 0; i < count; ++i)
        m_nodes[i].nextFree = i + 1 < count ? &m_nodes[i + 1] : nullptr;
    m_free = m_nodes;
    return true;
}

bool CallIdTree::insert(const char* id, uint32_t handle) {
    Node* parent = nullptr;
    // link is the address of the pointer that will receive the new node, either m_root or a child
    // field, so an empty tree needs no separate case. With "m" and "t" stored, "p" goes right at
    // "m", left at "t", and lands in the left field of "t".
    Node** link = &m_root;
    while (*link) {
        int order = std::strcmp(id, (*link)->id);
        if (order == 0) {
            logLine("Duplicate item\n");
            return false;
        }
        parent = *link;
        link = order < 0 ? &(*link)->left : &(*link)->right;
    }
    Node* node = m_free;
    if (!node) return false;
    m_free = node->nextFree;
    std::memset(node, 0, sizeof(*node));
    std::strncpy(node->id, id, sizeof(node->id) - 1);
    node->handle = handle;
    node->parent = parent;
    *link = node;
    ++m_size;
    return true;
}

CallIdTree::Node* CallIdTree::find(const char* id) const {
    Node* node = m_root;
    while (node) {
        int order = std::strcmp(id, node->id);
        if (order == 0) return node;
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

bool CallIdTree::unlink(Node* node) {
    // The parent has one link to give, so only a node with at most one child can be spliced out;
    // remove prepares the other case.
    if (node->left && node->right) {
        logLine("Deleting non-leaf node in SIP CallId tree\n");
        return false;
    }
    Node* child = node->left ? node->left : node->right;
    Node* parent = node->parent;
    if (!parent) {
        m_root = child;
    } else if (parent->left == node) {
        parent->left = child;
    } else if (parent->right == node) {
        parent->right = child;
    } else {
        logLine("CallId tree integrity failure\n");
        return false;
    }
    if (child) child->parent = parent;
    node->parent = node->left = node->right = nullptr;
    node->nextFree = m_free;
    m_free = node;
    --m_size;
    return true;
}

bool CallIdTree::remove(const char* id) {
    Node* node = find(id);
    if (!node) {
        std::printf("Couldn't find call ID %s to remove\n", id);
        std::fflush(stdout);
        return false;
    }
    if (node->left && node->right) {
        // Take over the key of the in-order predecessor or successor (one
        // random bit keeps the tree from leaning) and unlink that node instead.
        Node* other;
        if (vn_random_u32() & 1) {
            other = node->left;
            while (other->right) other = other->right;
        } else {
            other = node->right;
            while (other->left) other = other->left;
        }
        // A neighbouring key keeps the order valid, and its node lacks a child on the side the
        // walk followed, so unlink accepts it. The entry moves to another node here, so a Node
        // pointer from find must not be kept across a remove.
        std::memcpy(node->id, other->id, sizeof(node->id));
        node->handle = other->handle;
        node = other;
    }
    return unlink(node);
}

void CallIdTree::printNode(const Node* node) const {
    if (!node) return;
    std::printf("node %p key %s : parent %p; left child %p; right child %p\n",
                static_cast<const void*>(node), node->id, static_cast<const void*>(node->parent),
                static_cast<const void*>(node->left), static_cast<const void*>(node->right));
    printNode(node->left);
    printNode(node->right);
}

void CallIdTree::print(const char* title) const {
    std::fputs(title, stdout);
    printNode(m_root);
    std::fputs("---------------------------------\n", stdout);
    std::fflush(stdout);
}

}  // namespace Jingle
}  // namespace Xmpp
