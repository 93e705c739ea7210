#pragma once

#include <ios>
#include <ostream>
#include <sstream>
#include <string>

namespace app_test {

// Redirects a standard stream into a string for the duration of a test.
class Capture {
public:
    explicit Capture(std::ostream& stream) : stream(stream), saved(stream.rdbuf(buffer.rdbuf())) {}
    ~Capture()
    {
        stream.rdbuf(saved);
        stream.clear();
        stream.exceptions(std::ios::goodbit);
    }
    std::string text() const { return buffer.str(); }

private:
    std::ostream& stream;
    std::ostringstream buffer;
    std::streambuf* saved;
};

} // namespace app_test
