#pragma once

#include <array>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace app_test {

// How often part stands in text (overlaps count), e.g. a warning in a captured log.
inline std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Collects standard output and standard error in one text as a file behind both has
// them (a program started with `> file 2>&1`): each stream's buffer hands its bytes on
// only when it is flushed or full, so what was written but not flushed is not in the
// text. The buffers are small, so that lines straddle their edges. The job pool's worker
// may log meanwhile; swap the streams only while no other thread writes to them: make
// it, and let it go, with the pool idle.
class LogCapture {
public:
    LogCapture() : savedOut(std::cout.rdbuf(&out)), savedErr(std::cerr.rdbuf(&err)) {}
    ~LogCapture()
    {
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const
    {
        std::lock_guard lock(mutex);
        return written;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    class StreamBuffer : public std::streambuf {
    public:
        explicit StreamBuffer(LogCapture& capture) : capture(capture) { empty(); }

    protected:
        int_type overflow(int_type c) override
        {
            handOn();
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                *pptr() = traits_type::to_char_type(c);
                pbump(1);
            }
            return traits_type::not_eof(c);
        }
        int sync() override
        {
            handOn();
            return 0;
        }

    private:
        void handOn()
        {
            capture.append(pbase(), pptr());
            empty();
        }
        void empty() { setp(buffer.data(), buffer.data() + buffer.size()); }

        LogCapture& capture;
        std::array<char, 64> buffer{};
    };

    void append(const char* begin, const char* end)
    {
        std::lock_guard lock(mutex);
        written.append(begin, end);
    }

    mutable std::mutex mutex;
    std::string written;
    StreamBuffer out{*this};
    StreamBuffer err{*this};
    std::streambuf* savedOut;
    std::streambuf* savedErr;
};

} // namespace app_test
