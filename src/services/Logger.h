#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <utility>

#include <fmt/format.h>

enum class LogLevel : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

// Built implicitly from a level at the call site, so `where` is the caller's location.
struct LogContext {
    LogContext(LogLevel level, std::source_location where = std::source_location::current()) noexcept
        : level(level), where(where)
    {
    }

    LogLevel level;
    std::source_location where;
};

// Coloured lines on standard output (trace to warn) and standard error (error, fatal),
// "<stamp> <label> <function> message", each flushed as it is written, one thread at a
// time. No level filter; never throws.
namespace Logger {

void write(LogLevel level, const std::string& function, const std::string& message);

// Local time of `ns` (nanoseconds since 1970-01-01 UTC) as "%Y-%m-%d %H:%M:%S.uuuuuu",
// or "Invalid time" when it cannot be converted.
std::string formatTimestamp(std::int64_t ns);

template <typename... Args>
void log(const LogContext& context, fmt::format_string<Args...> format, Args&&... args) noexcept
{
    try {
        write(context.level, std::string(context.where.function_name()),
              fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // A log call must never disturb its caller.
    }
}

} // namespace Logger
