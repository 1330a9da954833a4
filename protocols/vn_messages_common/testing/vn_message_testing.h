// Helpers for tests and developer tools of the message readers: record the
// parser events of an XML text once, then replay them into any reader as
// often as needed without the XML parser (so a test can show that a reader
// itself never allocates), and count heap allocations.
//
// Not for production paths: recording allocates. One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "common/xml/xml_parser.h"

namespace VnMessages {

class RecordedXml {
public:
    // Parses one complete document; false (and records nothing) when it is
    // not well-formed XML.
    bool parse(const char* text, size_t length);
    bool parse(const std::string& text) { return parse(text.data(), text.size()); }

    // Replays every event into the client, then endDocument when asked.
    // Allocates nothing.
    void replay(Xml::XmlParserClient& client, bool endDocument = true) const;
    // Replays the events of the first `count` events only, then parseAborted:
    // a stream that stopped inside the payload.
    void replayAborted(Xml::XmlParserClient& client, size_t count) const;
    size_t eventCount() const { return m_events.size(); }

private:
    enum Kind { START, TEXT, END };
    struct Event {
        Kind kind;
        const std::string* ns;
        const std::string* name;  // or the text
        size_t firstAttribute;
        int attributeCount;
    };
    const std::string* keep(const char* data, size_t length);
    void deliver(Xml::XmlParserClient& client, const Event& event) const;

    std::deque<std::string> m_strings;
    std::vector<Event> m_events;
    std::vector<Xml::XmlAttribute> m_attributes;
    friend class RecordingClient;
};

// Heap allocations made by this process through operator new, counted while
// counting is on. A test executable that wants it defines the counting
// operators once with VN_DEFINE_COUNTING_ALLOCATOR() at file scope. The
// ThreadSanitizer runtime defines operator new itself (statically linked),
// so there the counting operators are left out and every count is 0: the
// other builds check the allocations.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VN_COUNTING_ALLOCATOR 0
#endif
#endif
#if !defined(VN_COUNTING_ALLOCATOR) && defined(__SANITIZE_THREAD__)
#define VN_COUNTING_ALLOCATOR 0
#endif
#if !defined(VN_COUNTING_ALLOCATOR)
#define VN_COUNTING_ALLOCATOR 1
#endif

struct AllocationCounter {
    static void start();
    static uint64_t stop();  // allocations since start()
    static void note();      // called by the counting operator new
};

}  // namespace VnMessages

// clang-format off
#if !VN_COUNTING_ALLOCATOR
#define VN_DEFINE_COUNTING_ALLOCATOR()
#else
#define VN_DEFINE_COUNTING_ALLOCATOR()                                                   \
    void* operator new(std::size_t size) {                                               \
        ::VnMessages::AllocationCounter::note();                                         \
        if (void* p = std::malloc(size ? size : 1)) return p;                            \
        throw std::bad_alloc();                                                          \
    }                                                                                    \
    void* operator new[](std::size_t size) { return ::operator new(size); }             \
    void* operator new(std::size_t size, const std::nothrow_t&) noexcept {               \
        ::VnMessages::AllocationCounter::note();                                         \
        return std::malloc(size ? size : 1);                                             \
    }                                                                                    \
    void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {         \
        return ::operator new(size, tag);                                                \
    }                                                                                    \
    void operator delete(void* p) noexcept { std::free(p); }                             \
    void operator delete[](void* p) noexcept { std::free(p); }                           \
    void operator delete(void* p, std::size_t) noexcept { std::free(p); }                \
    void operator delete[](void* p, std::size_t) noexcept { std::free(p); }              \
    void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }      \
    void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
// clang-format on
