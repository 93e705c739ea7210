/*
 * Tests the logger. Logger::write and Logger::log each print one line made of a colour sequence, a
 * local-time stamp, a level label, the caller's function in angle brackets, the message and a
 * reset. Levels up to Warn go to standard output, and Error, Fatal and any higher number go to
 * standard error. The LoggerTest fixture pins the time zone to UTC and captures both streams for
 * each test. The later tests swap in a 64-byte LogCapture or a failing stream buffer to check
 * three things: each line is flushed, lines from several threads stay whole, and failures to
 * format or write never throw.
 */
#include "services/Logger.h"
#include "log_capture.h"
#include "stream_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using app_test::Capture;

// The colour reset and line end that close every line. messageOf uses the last reset to find where
// the message ends.
const std::string reset = "\x1b[0m\n";

// Sets the process time zone for the duration of a test.
class TimeZone {
public:
    // tzset is called after setenv so that local-time conversion picks up the new zone at once.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the zone that was set before, or unsets TZ if there was none, so a test never
    // leaks its zone into the next one.
    ~TimeZone()
    {
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Left empty when TZ was unset, so that the destructor unsets TZ instead of setting it to an
    // empty string.
    std::optional<std::string> previous;
};

// Members are built in order: the zone is set before the streams are captured, and it is restored
// after the captures end.
class LoggerTest : public testing::Test {
protected:
    TimeZone utc{"UTC"};
    Capture out{std::cout};
    Capture err{std::cerr};
};

// Nanoseconds since the epoch on the system clock, the unit formatTimestamp takes.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct LevelCase {
    LogLevel level;
    const char* label;
    const char* colour;
    bool toStandardError;
};

// Names a failing case by its level number in gtest's output.
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << static_cast<int>(c.level);
}

class LoggerLevels : public LoggerTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(LoggerLevels, WritesOneColouredLineToTheLevelsStream)
{
    const LevelCase& c = GetParam();
    const std::string before = Logger::formatTimestamp(nowNs());
    Logger::write(c.level, "void f(int)", "hello");
    const std::string after = Logger::formatTimestamp(nowNs());

    const std::string line = c.toStandardError ? err.text() : out.text();
    EXPECT_EQ(c.toStandardError ? out.text() : err.text(), "");

    const std::string colour = std::string("\x1b") + c.colour;
    const std::string tail = std::string(" ") + c.label + " <void f(int)> hello" + reset;
    // "YYYY-MM-DD HH:MM:SS.ffffff" has 10 + 1 + 8 + 1 + 6 = 26 characters.
    constexpr std::size_t stampLength = 26;
    // For Info the line is "\x1b[32m" (5 bytes), then the 26-character stamp, then " [INFO ] <void
    // f(int)> hello" and the reset. Its length pins the stamp between the two fixed parts.
    ASSERT_EQ(line.size(), colour.size() + stampLength + tail.size()) << line;
    EXPECT_EQ(line.substr(0, colour.size()), colour);
    EXPECT_EQ(line.substr(colour.size() + stampLength), tail);

    const std::string stamp = line.substr(colour.size(), stampLength);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})"))) << stamp;
    // In UTC the stamps sort as text, so the line's stamp lies between the two taken around it.
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

// Levels 9 and 255 lie past Fatal, yet they print as FATAL on standard error.
INSTANTIATE_TEST_SUITE_P(Table, LoggerLevels,
                         testing::Values(LevelCase{LogLevel::Trace, "[TRACE]", "[90m", false},
                                         LevelCase{LogLevel::Debug, "[DEBUG]", "[36m", false},
                                         LevelCase{LogLevel::Info, "[INFO ]", "[32m", false},
                                         LevelCase{LogLevel::Warn, "[WARN ]", "[33m", false},
                                         LevelCase{LogLevel::Error, "[ERROR]", "[31m", true},
                                         LevelCase{LogLevel::Fatal, "[FATAL]", "[41m", true},
                                         LevelCase{static_cast<LogLevel>(9), "[FATAL]", "[41m", true},
                                         LevelCase{static_cast<LogLevel>(255), "[FATAL]", "[41m", true}));

struct StampCase {
    const char* zone;
    std::int64_t ns;
    const char* expected;
};

void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.zone << " " << c.ns;
}

class LoggerStamps : public testing::TestWithParam<StampCase> {};

TEST_P(LoggerStamps, FormatsLocalTimeWithSixDigitMicroseconds)
{
    const StampCase& c = GetParam();
    TimeZone zone(c.zone);
    EXPECT_EQ(Logger::formatTimestamp(c.ns), c.expected);
}

// -1000 ns is one microsecond before the epoch, so the stamp falls back a whole second and reads
// .999999.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerStamps,
    testing::Values(StampCase{"UTC", 0, "1970-01-01 00:00:00.000000"},
                    StampCase{"UTC", 1'772'719'629'000'000'000, "2026-03-05 14:07:09.000000"},
                    StampCase{"UTC", 1'772'719'629'004'211'000, "2026-03-05 14:07:09.004211"},
                    // Nanoseconds below a microsecond are cut, never rounded up.
                    StampCase{"UTC", 1'772'719'629'999'999'999, "2026-03-05 14:07:09.999999"},
                    StampCase{"UTC", -1000, "1969-12-31 23:59:59.999999"},
                    // The stamp is local time: one hour east of UTC, no daylight saving.
                    StampCase{"XXX-1", 1'772'719'629'004'211'000, "2026-03-05 15:07:09.004211"}));

// The message part of the one line that `log` wrote to `stream`.
std::string messageOf(const std::string& line)
{
    // The message starts after the first "> ", which closes the function part, and ends before the
    // last reset. A line lacking either comes back as a marker that cannot match an expected
    // message.
    const auto start = line.find("> ");
    const auto end = line.rfind(reset);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "<no line: " + line + ">";
    return line.substr(start + 2, end - start - 2);
}

TEST_F(LoggerTest, PrintsTheCallersFunctionAndTheMessagesOfTheProgram)
{
    // The sizes are std::uint32_t values; fmt prints them as plain numbers.
    Logger::log(LogLevel::Trace, "Loaded SVG asset '{}' ({}x{})", std::string("icons/folder.svg"), std::uint32_t{256},
                std::uint32_t{256});
    const std::string line = out.text();
    EXPECT_NE(line.find(" [TRACE] <"), std::string::npos) << line;
    // The function is the caller's, as the compiler spells it.
    EXPECT_NE(line.find("TestBody"), std::string::npos) << line;
    EXPECT_EQ(messageOf(line), "Loaded SVG asset 'icons/folder.svg' (256x256)");
}

// Arguments are printed as they are (braces included); a status byte prints as a number;
// an empty message still ends in "> " before the reset.
TEST_F(LoggerTest, MessageTable)
{
    // Each row's captureless lambda converts to a plain function pointer, so every row can be
    // called through the same type.
    struct Row {
        void (*logIt)();
        bool toStandardError;
        const char* expected;
    };
    const Row rows[] = {
        {[] { Logger::log(LogLevel::Error, "failed to connect to PLC: {}", std::uint8_t{7}); }, true,
         "failed to connect to PLC: 7"},
        {[] { Logger::log(LogLevel::Error, "failed to fetch version file: {}", "timeout {0} <x>"); }, true,
         "failed to fetch version file: timeout {0} <x>"},
        {[] { Logger::log(LogLevel::Info, "new version available: {}.{}.{}", 1, 10, 0); }, false,
         "new version available: 1.10.0"},
        {[] {
             Logger::log(LogLevel::Error, "Failed to load svg asset '{}': RenderException code {}",
                         std::string("icons/{tag}.svg"), -3);
         },
         true, "Failed to load svg asset 'icons/{tag}.svg': RenderException code -3"},
        {[] { Logger::log(LogLevel::Trace, "Loaded texture asset '{}'", std::string("{}")); }, false,
         "Loaded texture asset '{}'"},
        {[] { Logger::log(LogLevel::Info, ""); }, false, ""},
    };
    // Each row gets its own captures, nested inside the fixture's, so each row checks only its own
    // output.
    for (const Row& row : rows) {
        Capture rowOut(std::cout);
        Capture rowErr(std::cerr);
        row.logIt();
        const std::string line = row.toStandardError ? rowErr.text() : rowOut.text();
        EXPECT_EQ(row.toStandardError ? rowOut.text() : rowErr.text(), "") << row.expected;
        EXPECT_EQ(messageOf(line), row.expected);
    }
}

// The lines of a text, each with its reset sequence and line end.
std::vector<std::string> linesOf(const std::string& text)
{
    // Splits after each '\n' and keeps it in the line. A trailing piece without a line end becomes
    // the last line.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// A line that waited in the buffer of standard output would be missing from a file or
// pipe until the buffer fills or the program ends.
TEST_F(LoggerTest, EachLineIsInTheFileWhenItHasBeenWritten)
{
    const std::pair<LogLevel, const char*> written[] = {
        {LogLevel::Warn, "connection to PLC lost: NOT_CONNECTED (9)"},
        {LogLevel::Error, "failed to load the tags: PROTOCOL_ERROR (5)"},
        {LogLevel::Info, "new version available: 1.10.0"},
        {LogLevel::Info, "a second line on standard output"},
        {LogLevel::Trace, "Loaded texture asset 'icons/loading.png'"},
    };
    // LogCapture hands bytes on only when flushed or when its 64-byte buffer fills. Each line here
    // runs past 64 bytes, so the tail of a line reaches the text only if the logger flushes it.
    app_test::LogCapture log;
    std::vector<std::string> expected;
    // After every write, all the messages so far must already be in the text, not only the earlier
    // ones.
    for (const auto& [level, message] : written) {
        Logger::write(level, "f", message);
        expected.push_back(message);
        std::vector<std::string> messages;
        for (const std::string& line : linesOf(log.text()))
            messages.push_back(messageOf(line));
        EXPECT_EQ(messages, expected);
    }
}

// Lines written at once from several threads to both streams reach the file whole, none
// cut by another, and each thread's in the order it wrote them.
TEST_F(LoggerTest, LinesOfManyThreadsReachTheFileWholeAndInTheirOrder)
{
    // Even line numbers are Info and go to standard output; odd ones are Error and go to standard
    // error. The four threads' lines therefore mix on both streams into one capture.
    constexpr int threads = 4;
    constexpr int linesPerThread = 300;
    std::string text;
    {
        // The capture swaps the streams only while no writer runs. It is made before the threads
        // start and ends after they are joined, and the text is copied out before the streams are
        // restored.
        app_test::LogCapture log;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < linesPerThread; ++i)
                    Logger::write(i % 2 == 0 ? LogLevel::Info : LogLevel::Error, "f",
                                  "thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        }
        for (std::thread& writer : writers)
            writer.join();
        text = log.text();
    }
    // Group 3 is the thread number, a single digit since there are four threads, and group 4 is
    // the line number. A line cut by another thread's bytes fails the whole-line match.
    const std::regex whole(R"(\x1b\[(32m|31m)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \[(INFO |ERROR)\] <f> )"
                           R"(thread (\d) line (\d+)\x1b\[0m\n)");
    // next[t] is the line number expected next from thread t. Each must end at 300, which shows
    // that no line was lost.
    std::vector<int> next(threads, 0);
    for (const std::string& line : linesOf(text)) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, whole)) << line;
        int& expected = next[static_cast<std::size_t>(std::stoi(parts[3]))];
        EXPECT_EQ(std::stoi(parts[4]), expected) << line;
        expected = std::stoi(parts[4]) + 1;
    }
    EXPECT_EQ(next, std::vector<int>(threads, linesPerThread));
}

struct ThrowsWhenFormatted {};

} // namespace

// Formatting this type throws std::bad_alloc, so Logger::log meets a failure while building its
// message.
template <>
struct fmt::formatter<ThrowsWhenFormatted> : fmt::formatter<std::string_view> {
    auto format(const ThrowsWhenFormatted&, format_context&) const -> format_context::iterator
    {
        throw std::bad_alloc();
    }
};

namespace {

TEST_F(LoggerTest, AMessageThatCannotBeFormattedPrintsNothingAndDoesNotThrow)
{
    EXPECT_NO_THROW(Logger::log(LogLevel::Error, "value {}", ThrowsWhenFormatted{}));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

// A stream buffer whose device has failed.
class FailingBuffer : public std::streambuf {
protected:
    // Any write to this buffer throws, whether it is one character or a block.
    int_type overflow(int_type) override { throw std::runtime_error("device gone"); }
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::runtime_error("device gone"); }
};

TEST_F(LoggerTest, AFailureWhileWritingIsReportedOnStandardError)
{
    FailingBuffer failing;
    std::streambuf* saved = std::cout.rdbuf(&failing);
    // With badbit in the exception mask, the exception the buffer throws reaches Logger::write
    // instead of just leaving the stream bad.
    std::cout.exceptions(std::ios::badbit);
    // Untied, so that reporting on standard error does not first flush the failed output.
    std::ostream* tie = std::cerr.tie(nullptr);
    EXPECT_NO_THROW(Logger::write(LogLevel::Info, "f", "lost"));
    std::cerr.tie(tie);
    // Clears the mask first, then the badbit the failure set, then restores the buffer, so
    // standard output works again for later tests.
    std::cout.exceptions(std::ios::goodbit);
    std::cout.clear();
    std::cout.rdbuf(saved);

    EXPECT_EQ(err.text(), "Failed to format log message: device gone\n");
    EXPECT_EQ(out.text(), "");
}

// An Error line goes to standard error, which is also where a failure would be reported, so the
// report fails too and must be dropped without throwing.
TEST_F(LoggerTest, AFailureOfBothStreamsIsSwallowed)
{
    FailingBuffer failing;
    std::streambuf* saved = std::cerr.rdbuf(&failing);
    std::cerr.exceptions(std::ios::badbit);
    EXPECT_NO_THROW(Logger::write(LogLevel::Error, "f", "lost"));
    std::cerr.exceptions(std::ios::goodbit);
    std::cerr.clear();
    std::cerr.rdbuf(saved);
    EXPECT_EQ(err.text(), "");
}

TEST_F(LoggerTest, AStreamInAFailedStateSwallowsTheLine)
{
    // With badbit set and no exception mask, the write does nothing and does not throw, and
    // nothing is reported on standard error.
    std::cout.setstate(std::ios::badbit);
    EXPECT_NO_THROW(Logger::log(LogLevel::Warn, "swallowed"));
    std::cout.clear();
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

} // namespace
