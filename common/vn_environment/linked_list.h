// Intrusive doubly linked list: a header (first, last, count) and links
// embedded in their owners. No locking: the owner of the list guards it.
// A link is on at most one list; destroying a link removes it from its list.
#pragma once

#include <cstdint>

class LinkedListLink;

struct LinkedList {
    LinkedListLink* first = nullptr;
    LinkedListLink* last = nullptr;
    uint32_t count = 0;

    typedef void (*WalkFunction)(void* context, void* owner);
    // Calls function(context, owner) for every link, first to last (or last to
    // first). The function must not change the list.
    void walk(WalkFunction function, void* context, bool backwards = false) const;
};

class LinkedListLink {
public:
    explicit LinkedListLink(void* owner = nullptr) : owner(owner) {}
    ~LinkedListLink() { remove(); }
    LinkedListLink(const LinkedListLink&) = delete;
    LinkedListLink& operator=(const LinkedListLink&) = delete;

    // Appends to list (leaving any list it is on); no change when already last.
    void addToEnd(LinkedList* list);
    // Inserts directly before other, which must be on a list. Reports and
    // changes nothing when other is this link or is on no list.
    void addBefore(LinkedListLink* other);
    // Unlinks; does nothing when on no list.
    void remove();

    void* owner;
    LinkedList* list = nullptr;
    LinkedListLink* next = nullptr;
    LinkedListLink* previous = nullptr;
};
