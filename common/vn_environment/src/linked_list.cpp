/*
 * Keeps a doubly linked list whose links sit inside their owners, so adding and removing allocate
 * nothing. Both insertions first unlink the link from its present list and then fix the
 * neighbours, or the header's ends where a neighbour is absent, and the count. The caller provides
 * the locking.
 */
#include "common/vn_environment/linked_list.h"

#include <cstdio>

void LinkedList::walk(WalkFunction function, void* context, bool backwards) const {
    if (backwards) {
        // The next step is read after the callback returns, which is why the callback must not
        // unlink or free the current owner.
        for (LinkedListLink* link = last; link; link = link->previous)
            function(context, link->owner);
    } else {
        for (LinkedListLink* link = first; link; link = link->next) function(context, link->owner);
    }
}

void LinkedListLink::addToEnd(LinkedList* target) {
    if (list == target && target->last == this) return;
    remove();
    list = target;
    previous = target->last;
    next = nullptr;
    if (target->last) {
        target->last->next = this;
    } else {
        target->first = this;
    }
    target->last = this;
    target->count++;
}

void LinkedListLink::addBefore(LinkedListLink* other) {
    if (other == this) {
        fprintf(stderr, "LinkedListLink::addBefore() failed - self supplied\n");
        return;
    }
    if (!other || !other->list) {
        fprintf(stderr, "LinkedListLink::addBefore() failed - link not on list\n");
        return;
    }
    if (list == other->list && next == other) return;
    remove();
    LinkedList* target = other->list;
    list = target;
    next = other;
    previous = other->previous;
    if (other->previous) {
        other->previous->next = this;
    } else {
        target->first = this;
    }
    other->previous = this;
    target->count++;
}

void LinkedListLink::remove() {
    if (!list) return;
    if (previous) {
        previous->next = next;
    } else {
        list->first = next;
    }
    if (next) {
        next->previous = previous;
    } else {
        list->last = previous;
    }
    list->count--;
    // Clearing the list pointer makes a second remove, including the one in the destructor, do
    // nothing.
    list = nullptr;
    next = nullptr;
    previous = nullptr;
}
