/*
 * Checks three lookup functions that turn one layer's byte result code into the next layer's:
 * socket to COTP, COTP to client, and TLS to client. Each test pins the low codes against a listed
 * table, then checks that every other byte value up to 255 gets one fixed fallback code.
 */
#include <gtest/gtest.h>

#include "core/status.h"

TEST(Status, SocketToCotpTable) {
    const uint8_t expected[] = {0, 1, 2, 2, 3, 4, 5, 5, 5};
    for (unsigned code = 0; code < sizeof expected; ++code)
        EXPECT_EQ(qelm_s7_cotp_status_from_socket(static_cast<uint8_t>(code)), expected[code]) << "socket code " << code;
    // Codes 6 to 8 are in the table above too, so the two loops overlap there, and both expect 5.
    for (unsigned code = 6; code <= 255; ++code)
        EXPECT_EQ(qelm_s7_cotp_status_from_socket(static_cast<uint8_t>(code)), 5) << "socket code " << code;
}

TEST(Status, CotpToClientTable) {
    const qelm_s7_status expected[] = {0, 1, 3, 4, 7, 7, 5, 7, 7};
    for (unsigned code = 0; code < sizeof expected; ++code)
        EXPECT_EQ(qelm_s7_status_from_cotp(static_cast<uint8_t>(code)), expected[code]) << "cotp code " << code;
    // The loop starts right after the nine listed codes, so each value from 0 to 255 is checked
    // once.
    for (unsigned code = 9; code <= 255; ++code)
        EXPECT_EQ(qelm_s7_status_from_cotp(static_cast<uint8_t>(code)), 7) << "cotp code " << code;
}

TEST(Status, TlsToClientTable) {
    const qelm_s7_status expected[] = {0, 1, 4, 9, 7, 6, 7};
    for (unsigned code = 0; code < sizeof expected; ++code)
        EXPECT_EQ(qelm_s7_status_from_tls(static_cast<uint8_t>(code)), expected[code]) << "tls code " << code;
    for (unsigned code = 7; code <= 255; ++code)
        EXPECT_EQ(qelm_s7_status_from_tls(static_cast<uint8_t>(code)), 7) << "tls code " << code;
}
