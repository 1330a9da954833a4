/*
 * Wraps a stdio stream behind one mutex, so calls from several threads do not mix. The stream
 * comes from OpenFile, which owns it, or from OpenFromFileHandle, where manage decides whether
 * closing also calls fclose. Both replace the current stream through closeLocked. Read and the
 * write calls can close the stream themselves when they come up short, after which calls that need
 * it fail until the next open.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "media/audio/audio_device/file_wrapper.h"
#include "platform/annotations/annotated_mutex.h"

namespace webrtc {
inline namespace vn {
namespace {

// Opens name in the stdio mode, creating a written file with mode 0600.
FILE* openPrivate(const char* name, bool read_only, bool text) {
    if (read_only) {
        return fopen(name, text ? "rt" : "rb");
    }
    // The descriptor is opened first because fopen cannot set the mode. O_TRUNC empties an
    // existing file, whose own mode stays as it was.
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, text ? "w" : "wb");
    // fdopen takes over fd only when it succeeds.
    if (!file) {
        close(fd);
    }
    return file;
}

// The length of the longest prefix of text that fits limit bytes and does
// not end inside a UTF-8 character.
size_t utf8Prefix(const std::string& text, size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    // text[n] is the first byte left out; while it is a continuation byte (10xxxxxx), the cut
    // would split a character. For the bytes 61 C3 A9 and a limit of 2, text[2] is A9, so n falls
    // to 1 and only 61 is kept.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) {
        --n;
    }
    return n;
}

class FileWrapperImpl final : public FileWrapper {
public:
    ~FileWrapperImpl() override { CloseFile(); }

    bool Open() const override {
        VnStdLock hold(m_lock);
        return m_open;
    }
    int OpenFile(const char* name, bool read_only, bool loop, bool text) override {
        VnStdLock hold(m_lock);
        if (!name || (m_file && !m_managed) || strlen(name) >= kMaxFileNameSize) {
            return -1;
        }
        // The new file is opened before the old one is closed, so a failed open leaves the current
        // stream in use.
        FILE* file = openPrivate(name, read_only, text);
        if (!file) {
            return -1;
        }
        // Must come before the assignments, since it clears m_file, m_name and m_open.
        closeLocked();
        m_file = file;
        m_name = name;
        m_managed = true;
        m_open = true;
        m_readOnly = read_only;
        m_looping = loop;
        m_written = 0;
        return 0;
    }
    int OpenFromFileHandle(FILE* handle, bool manage, bool read_only, bool loop) override {
        VnStdLock hold(m_lock);
        if (!handle || (m_open && !m_managed)) {
            return -1;
        }
        // This clears the name and nothing sets it again, so FileName returns -1 for a stream
        // given by handle.
        closeLocked();
        m_file = handle;
        m_managed = manage;
        m_readOnly = read_only;
        m_looping = loop;
        m_open = true;
        m_written = 0;
        return 0;
    }
    int CloseFile() override {
        VnStdLock hold(m_lock);
        closeLocked();
        return 0;
    }
    // The limit holds for later files too: opening one resets m_written but not m_maxSize.
    int SetMaxFileSize(size_t bytes) override {
        VnStdLock hold(m_lock);
        m_maxSize = bytes;
        return 0;
    }
    int Flush() override {
        VnStdLock hold(m_lock);
        return m_file ? fflush(m_file) : -1;
    }
    int FileName(char* out, size_t size) const override {
        VnStdLock hold(m_lock);
        if (m_name.empty() || !out || size == 0) {
            return -1;
        }
        // One byte is kept for the terminator. A longer name is cut and the result is still 0.
        const size_t n = utf8Prefix(m_name, size - 1);
        memcpy(out, m_name.data(), n);
        out[n] = '\0';
        return 0;
    }
    int WriteText(const char* format, ...) override {
        VnStdLock hold(m_lock);
        if (!format || m_readOnly || !m_file) {
            return -1;
        }
        va_list args;
        va_start(args, format);
        const int n = vfprintf(m_file, format, args);
        va_end(args);
        if (n < 0) {
            closeLocked();
            return -1;
        }
        return n;
    }
    int Read(void* buf, int len) override {
        VnStdLock hold(m_lock);
        if (len < 0 || !m_file || !buf) {
            return -1;
        }
        const size_t n = fread(buf, 1, static_cast<size_t>(len), m_file);
        // A short read, at the end of the file or on an error, closes a stream that does not loop.
        // A looping one stays open so that the caller can Rewind and read on.
        if (n != static_cast<size_t>(len) && !m_looping) {
            closeLocked();
        }
        return static_cast<int>(n);
    }
    bool Write(const void* buf, int len) override {
        VnStdLock hold(m_lock);
        if (!buf || len < 0 || m_readOnly || !m_file) {
            return false;
        }
        // With a limit of 100 and 90 bytes written, 10 more are taken but 20 are refused whole,
        // and the stream stays open. A limit of 0 means none.
        if (m_maxSize > 0 && m_written + static_cast<size_t>(len) > m_maxSize) {
            fflush(m_file);
            return false;
        }
        const size_t n = fwrite(buf, 1, static_cast<size_t>(len), m_file);
        // A partial write counts as success and adds just the bytes fwrite took.
        if (n > 0) {
            m_written += n;
            return true;
        }
        closeLocked();
        return false;
    }
    int Rewind() override {
        VnStdLock hold(m_lock);
        if (!m_file || (!m_looping && m_readOnly)) {
            return -1;
        }
        m_written = 0;
        return fseek(m_file, 0, SEEK_SET);
    }

private:
    void closeLocked() VN_REQUIRES(m_lock) {
        if (m_file && m_managed) {
            fclose(m_file);
        }
        m_file = nullptr;
        m_name.clear();
        m_open = false;
    }

    mutable VnStdMutex m_lock;
    FILE* m_file VN_GUARDED_BY(m_lock) = nullptr;
    bool m_managed VN_GUARDED_BY(m_lock) = true;
    bool m_open VN_GUARDED_BY(m_lock) = false;
    bool m_looping VN_GUARDED_BY(m_lock) = false;
    bool m_readOnly VN_GUARDED_BY(m_lock) = false;
    size_t m_maxSize VN_GUARDED_BY(m_lock) = 0;
    size_t m_written VN_GUARDED_BY(m_lock) = 0;
    std::string m_name VN_GUARDED_BY(m_lock);
};

}  // namespace

FileWrapper* FileWrapper::Create() {
    return new FileWrapperImpl();
}

}  // namespace vn
}  // namespace webrtc
