// A file the audio device layer reads or writes raw bytes through (the
// buffer's recordings). Files it creates are readable by the user only
// (0600). Owner: the creator, through delete. Any thread; every operation
// takes the wrapper's lock.
#pragma once

#include <cstddef>
#include <cstdio>

namespace webrtc {
inline namespace vn {

class InStream {
public:
    virtual int Read(void* buf, int len) = 0;
    virtual int Rewind() { return -1; }
    virtual ~InStream() = default;
};

class OutStream {
public:
    virtual bool Write(const void* buf, int len) = 0;
    virtual int Rewind() { return -1; }
    virtual ~OutStream() = default;
};

// Longest stored name in bytes, its terminator included.
constexpr size_t kMaxFileNameSize = 1024;

class FileWrapper : public InStream, public OutStream {
public:
    static FileWrapper* Create();
    ~FileWrapper() override = default;
    virtual bool Open() const = 0;
    // 0 or -1; fails while an unmanaged FILE is attached or for a name of
    // 1024 bytes or more.
    virtual int OpenFile(const char* file_name_utf8, bool read_only, bool loop = false,
                         bool text = false) = 0;
    virtual int OpenFromFileHandle(FILE* handle, bool manage_file, bool read_only,
                                   bool loop = false) = 0;
    virtual int CloseFile() = 0;
    virtual int SetMaxFileSize(size_t bytes) = 0;
    virtual int Flush() = 0;
    // The name, cut to size - 1 bytes at a UTF-8 character boundary.
    virtual int FileName(char* file_name_utf8, size_t size) const = 0;
    virtual int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

}  // namespace vn
}  // namespace webrtc
