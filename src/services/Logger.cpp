#include "services/Logger.h"

#include <array>
#include <chrono>
#include <ctime>
#include <exception>
#include <iostream>
#include <mutex>

namespace {

struct LevelStyle {
    const char* colour;
    const char* label;
    bool toStandardError;
};

constexpr std::array<LevelStyle, 6> levelStyles{{
    {"\x1b[90m", "[TRACE]", false},
    {"\x1b[36m", "[DEBUG]", false},
    {"\x1b[32m", "[INFO ]", false},
    {"\x1b[33m", "[WARN ]", false},
    {"\x1b[31m", "[ERROR]", true},
    {"\x1b[41m", "[FATAL]", true},
}};

constexpr const char* resetSequence = "\x1b[0m\n";

// Held from the line's stamp to its flush: lines reach the file or pipe behind the two
// streams whole, in the order of their stamps, across threads and streams alike.
std::mutex writeMutex;

} // namespace

namespace Logger {

std::string formatTimestamp(std::int64_t ns)
{
    try {
        // Floor division keeps the microseconds in 0..999999 for times before 1970 too.
        constexpr std::int64_t nsPerSecond = 1'000'000'000;
        std::int64_t seconds = ns / nsPerSecond;
        std::int64_t remainder = ns % nsPerSecond;
        if (remainder < 0) {
            seconds -= 1;
            remainder += nsPerSecond;
        }
        const auto micros = static_cast<unsigned>(remainder / 1000);

        const std::time_t time = static_cast<std::time_t>(seconds);
        std::tm local{};
        if (localtime_r(&time, &local) == nullptr)
            return "Invalid time";
        char calendar[64];
        if (std::strftime(calendar, sizeof calendar, "%Y-%m-%d %H:%M:%S", &local) == 0)
            return "Invalid time";
        return fmt::format("{}.{:06}", calendar, micros);
    } catch (const std::exception&) {
        return "Invalid time";
    }
}

void write(LogLevel level, const std::string& function, const std::string& message)
{
    const auto index = static_cast<std::size_t>(level) < levelStyles.size() ? static_cast<std::size_t>(level)
                                                                           : levelStyles.size() - 1;
    const LevelStyle& style = levelStyles[index];
    const std::lock_guard lock(writeMutex);
    try {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const std::string line = fmt::format("{}{} {} <{}> {}{}", style.colour, formatTimestamp(now), style.label,
                                             function, message, resetSequence);
        std::ostream& out = style.toStandardError ? std::cerr : std::cout;
        // Standard output into a file or pipe is fully buffered: without the flush, a
        // line would wait there until the buffer fills or the program ends.
        out << line << std::flush;
    } catch (const std::exception& e) {
        try {
            std::cerr << "Failed to format log message: " << e.what() << '\n';
            std::cerr.flush();
        } catch (...) {
            // Standard error failed as well (it flushes the standard output it is tied to first).
        }
    }
}

} // namespace Logger
