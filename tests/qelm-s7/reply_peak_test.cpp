// What the largest replies a PLC can send cost the process that takes them
// in: each kind of reply runs in a fresh process through the request cycle
// (qelm_s7_reply_peak), and its peak stays within the decode budget, the
// message it came in and 16 MiB more, whether the reply is taken or refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "codec/value_codec.h"
#include "session/session.h"

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kBoundKiB = (QELM_S7_DECODE_BUDGET_BYTES + QELM_S7_MESSAGE_MAX_BYTES + 16 * 1024 * 1024) / kKiB;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator gives every block redzones and keeps freed ones
// in quarantine, so the resident size says more about it than about the
// library: there only the blocks at what glibc would give them count.
constexpr bool kResidentSizeCounts = false;
#else
constexpr bool kResidentSizeCounts = true;
#endif

struct PeakCase {
    const char* kind;
    qelm_s7_status status;
};

struct Measured {
    unsigned status = 255;
    uint64_t peakKib = 0;
};

Measured measure(const char* kind, const char* mode) {
    const std::string command = std::string(QELM_REPLY_PEAK) + " " + kind + " " + mode;
    FILE* out = popen(command.c_str(), "r");
    Measured m;
    if (out == nullptr) return m;
    char name[64] = {};
    unsigned long long kib = 0;
    if (std::fscanf(out, "%63s %u %llu", name, &m.status, &kib) != 3) m.status = 255;
    m.peakKib = kib;
    pclose(out);
    return m;
}

class ReplyPeak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(ReplyPeak, StaysWithinTheBudgetAndTheMessage) {
    const PeakCase& c = GetParam();
    const Measured blocks = measure(c.kind, "hooks");
    EXPECT_EQ(blocks.status, c.status);
    EXPECT_LT(blocks.peakKib, kBoundKiB);
    const Measured resident = measure(c.kind, "rss");
    EXPECT_EQ(resident.status, c.status);
    if (kResidentSizeCounts) {
        EXPECT_LT(resident.peakKib, kBoundKiB);
    }
    RecordProperty("blocks_peak_kib", std::to_string(blocks.peakKib));
    RecordProperty("resident_peak_kib", std::to_string(resident.peakKib));
    std::printf("%s: blocks %llu KiB, resident %llu KiB\n", c.kind, static_cast<unsigned long long>(blocks.peakKib),
                static_cast<unsigned long long>(resident.peakKib));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReplyPeak,
    ::testing::Values(
        // 1.01 million objects, each with one empty string.
        PeakCase{"explore-empty-strings", QELM_S7_PROTOCOL_ERROR},
        PeakCase{"explore-empty-strings-within", QELM_S7_OK},
        // 1.85 million objects with nothing in them: the array of objects.
        PeakCase{"explore-bare-objects", QELM_S7_PROTOCOL_ERROR},
        // Type lists of 2.5 million names and 200,000 members beside a struct
        // of 2 million empty arrays, in the type-information Explore.
        PeakCase{"type-lists-and-struct", QELM_S7_PROTOCOL_ERROR},
        // 1.005 million block objects naming 65,535 blocks, then their reads.
        PeakCase{"datablock-list", QELM_S7_PROTOCOL_ERROR},
        PeakCase{"datablock-list-within", QELM_S7_OK},
        // A read of empty arrays and empty blobs beside a large array.
        PeakCase{"read-empty-records", QELM_S7_PROTOCOL_ERROR}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.kind; *p != '\0'; ++p)
            if (*p != '-') name += p == info.param.kind || p[-1] == '-' ? static_cast<char>(std::toupper(*p)) : *p;
        return name;
    });

}  // namespace
