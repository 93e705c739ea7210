#pragma once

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

// Collects standard output and standard error in one text, in the order written, while
// the job pool's worker may be logging. Swap the streams only while no other thread
// writes to them: make it, and let it go, with the pool idle.
class LogCapture {
public:
    LogCapture() : savedOut(std::cout.rdbuf(&buffer)), savedErr(std::cerr.rdbuf(&buffer)) {}
    ~LogCapture()
    {
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return buffer.text(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    class LockedBuffer : public std::streambuf {
    public:
        std::string text() const
        {
            std::lock_guard lock(mutex);
            return collected;
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (traits_type::eq_int_type(c, traits_type::eof()))
                return traits_type::not_eof(c);
            std::lock_guard lock(mutex);
            collected.push_back(traits_type::to_char_type(c));
            return c;
        }
        std::streamsize xsputn(const char* data, std::streamsize count) override
        {
            std::lock_guard lock(mutex);
            collected.append(data, static_cast<std::size_t>(count));
            return count;
        }

    private:
        mutable std::mutex mutex;
        std::string collected;
    };

    LockedBuffer buffer;
    std::streambuf* savedOut;
    std::streambuf* savedErr;
};

} // namespace app_test
