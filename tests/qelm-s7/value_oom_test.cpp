// Out-of-memory sweeps: every allocation of constructors, container
// operations and decoding fails in turn. A failed call changes nothing and
// leaves nothing allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_probe.h"
#include "hex.h"
#include "value_tree.h"

using qelm_test::AllocProbe;
using qelm_test::describe;
using qelm_test::sweepAllocationFailures;

namespace {

TEST(ValueOutOfMemory, ConstructorsReturnNullAndLeakNothing) {
    using Make = qelm_s7_value* (*)();
    // Each maker builds one value with a different constructor, including an empty wide string
    // from a null pointer, so every constructor's allocations are swept on their own.
    const Make makers[] = {
        [] { return qelm_s7_value_new_dint(5); },
        [] { return qelm_s7_value_new_array(QELM_S7_TYPE_INT, QELM_S7_FLAG_ARRAY); },
        [] { return qelm_s7_value_new_struct(9); },
        [] { return qelm_s7_value_new_blob(reinterpret_cast<const uint8_t*>("abc"), 3); },
        [] { return qelm_s7_value_new_wstring("abc", 3); },
        [] { return qelm_s7_value_new_wstring(nullptr, 0); },
        [] { return qelm_s7_value_new_packed_struct(0x90000001, 1, 2, reinterpret_cast<const uint8_t*>("abc"), 3); },
    };
    for (Make make : makers) {
        // Declared outside the sweep so the cleanup lambda frees whatever the last successful run
        // produced and clears it before the next maker.
        qelm_s7_value* v = nullptr;
        sweepAllocationFailures([&](AllocProbe&) { return (v = make()) != nullptr; },
                                [&] { qelm_s7_value_free(v); v = nullptr; });
    }
}

// Runs `operation` on a container that is already full to a doubling
// boundary, so the call has to grow it; a failure must leave the container
// as it was and the element with its caller.
void sweepAttach(qelm_s7_value* (*makeContainer)(), qelm_s7_value* (*makeElement)(),
                 qelm_s7_status (*operation)(qelm_s7_value*, qelm_s7_value*)) {
    qelm_s7_value* container = nullptr;
    qelm_s7_value* element = nullptr;
    // Counts runs so each one fails a later allocation of the operation: the first run fails its
    // first allocation, the next its second, and so on until it succeeds.
    size_t run = 0;
    const size_t runs = sweepAllocationFailures(
        [&](AllocProbe& probe) {
            probe.failAt(0);  // the set-up never fails ...
            container = makeContainer();
            element = makeElement();
            if (container == nullptr || element == nullptr) return false;
            // The container is snapshotted as text before the operation, so a failed call can be
            // shown to have changed nothing.
            const std::string before = describe(container);
            probe.failAt(++run);  // ... the operation's allocations fail in turn
            const qelm_s7_status status = operation(container, element);
            if (status == QELM_S7_OK) {
                // On success the container now owns the element; clearing the pointer keeps the
                // cleanup from freeing it a second time.
                element = nullptr;
                return true;
            }
            EXPECT_EQ(status, QELM_S7_NO_MEMORY);
            EXPECT_EQ(describe(container), before);
            // A null parent shows that the failed call did not attach the element, so it still
            // belongs to the caller and is freed by the cleanup.
            EXPECT_EQ(element->parent, nullptr);
            return false;
        },
        [&] {
            qelm_s7_value_free(element);
            qelm_s7_value_free(container);
            element = container = nullptr;
        });
    // Two runs means one failing run and one succeeding run, so the operation made exactly one
    // allocation.
    EXPECT_EQ(runs, 2u) << "growth is one reallocation";
}

qelm_s7_value* arrayOfFour() {
    qelm_s7_value* a = qelm_s7_value_new_array(QELM_S7_TYPE_INT, QELM_S7_FLAG_ARRAY);
    // Setup statuses are ignored because allocation never fails while the probe is at zero.
    for (int16_t i = 0; i < 4; ++i) qelm_s7_value_array_append(a, qelm_s7_value_new_int(i));
    return a;
}

qelm_s7_value* sparseOfFour() {
    qelm_s7_value* a = qelm_s7_value_new_array(QELM_S7_TYPE_UDINT, QELM_S7_FLAG_SPARSE_ARRAY);
    // Keys 10, 20, 30 and 40 are taken, so the later set on key 99 adds a fifth entry rather than
    // replacing one.
    for (uint32_t i = 1; i <= 4; ++i) qelm_s7_value_sparse_set(a, i * 10, qelm_s7_value_new_udint(i));
    return a;
}

qelm_s7_value* structOfFour() {
    qelm_s7_value* s = qelm_s7_value_new_struct(1);
    for (uint32_t i = 1; i <= 4; ++i) qelm_s7_value_struct_set(s, i, qelm_s7_value_new_usint(1));
    return s;
}

TEST(ValueOutOfMemory, ContainerGrowthFailsCleanly) {
    sweepAttach(arrayOfFour, [] { return qelm_s7_value_new_int(9); },
                [](qelm_s7_value* c, qelm_s7_value* e) { return qelm_s7_value_array_append(c, e); });
    sweepAttach(sparseOfFour, [] { return qelm_s7_value_new_udint(9); },
                [](qelm_s7_value* c, qelm_s7_value* e) { return qelm_s7_value_sparse_set(c, 99, e); });
    sweepAttach(structOfFour, [] { return qelm_s7_value_new_usint(9); },
                [](qelm_s7_value* c, qelm_s7_value* e) { return qelm_s7_value_struct_set(c, 99, e); });
    // A new struct with no members is grown by setting its first member, key 1.
    sweepAttach([] { return qelm_s7_value_new_struct(1); }, [] { return qelm_s7_value_new_usint(9); },
                [](qelm_s7_value* c, qelm_s7_value* e) { return qelm_s7_value_struct_set(c, 1, e); });
}

TEST(ValueOutOfMemory, S7StringFailsCleanly) {
    char* text = nullptr;
    qelm_s7_value* array = nullptr;
    size_t run = 0;
    sweepAllocationFailures(
        [&](AllocProbe& probe) {
            probe.failAt(0);
            array = qelm_s7_value_new_array(QELM_S7_TYPE_USINT, QELM_S7_FLAG_ARRAY);
            // The bytes follow the S7 STRING layout of maximum length 5, current length 2, then
            // the characters, so the text read back should be only "ok".
            for (uint8_t c : {uint8_t{5}, uint8_t{2}, uint8_t{'o'}, uint8_t{'k'}}) qelm_s7_value_array_append(array, qelm_s7_value_new_usint(c));
            probe.failAt(++run);
            const qelm_s7_status status = qelm_s7_value_get_s7string(array, &text);
            // The probe reports whether an allocation was made to fail in this run; if so the call
            // must report no memory, otherwise it must succeed.
            EXPECT_EQ(status, probe.failures() ? QELM_S7_NO_MEMORY : QELM_S7_OK);
            if (status == QELM_S7_OK) {
                EXPECT_STREQ(text, "ok");
            }
            return status == QELM_S7_OK;
        },
        [&] {
            qelm_s7_free(text);
            qelm_s7_value_free(array);
            text = nullptr;
            array = nullptr;
        });
}

TEST(ValueOutOfMemory, DecodingFailsWithANoMemoryCodeAndLeavesNothing) {
    const char* inputs[] = {
        "00 15 05 68 65 6c 6c 6f",
        "00 14 00 03 01 02 03",
        "10 0c 06 00 01 02 03 04 05",
        "40 04 05 07 03 08 01 09 00",                         // descending keys: the check allocates
        "40 15 01 02 68 69 03 00 00",
        "00 17 00 00 00 01 03 00 02 01 02 00 02 02 01 00 02 03 00",
        "00 17 00 00 00 01 01 00 02 05 02 00 02 06 01 00 02 07 00",  // repeated key merged
        "10 17 02 00 00 00 05 01 00 02 01 00 90 00 00 01 00 00 00 00 00 00 00 01 00 01 ee",
        "00 17 02 00 00 01 00 00 00 00 00 00 00 07 88 00 03 02 aa bb",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        std::string expected;
        {
            uint8_t code = 0;
            expected = describe(qelm_test::decode(qelm_test::hex(input), &code).get());
            ASSERT_EQ(code, 0);
        }
        qelm_test::ValuePtr v;
        const size_t runs = sweepAllocationFailures(
            [&](AllocProbe&) {
                uint8_t code = 0;
                v = qelm_test::decode(qelm_test::hex(input), &code);
                if (code == 0) {
                    EXPECT_EQ(describe(v.get()), expected);
                } else {
                    // A failed allocation may show up as either of these two wire codes, and any
                    // other code fails the test.
                    EXPECT_TRUE(code == QELM_S7_WIRE_NULL || code == QELM_S7_WIRE_NO_MEMORY) << int{code};
                }
                return code == 0;
            },
            [&] { v.reset(); });
        // More than two runs shows that decoding each input makes several allocations, each of
        // which was failed in turn.
        EXPECT_GT(runs, 2u);
    }
}

}  // namespace
