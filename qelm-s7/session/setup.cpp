/*
 * Creates the server session in three steps, in a fixed order. A CreateObject request (V1) comes
 * first, then a SetMultiVariables echo of the reply's session-version attribute (V2), then a
 * GetVarSubStreamed read of the protection level (V2). The id from the create reply becomes the
 * session id before the later two steps, since both address that object. Any failing step's status
 * is returned unchanged. A reply lacking what the next step needs gives 11, and a protection level
 * of 4 or more gives 12.
 */
#include "session/setup.h"

#include "core/text.h"
#include "requests/object_requests.h"
#include "requests/variables.h"

namespace {

constexpr uint32_t kServerSessionRelation = 211;
constexpr uint32_t kServerSessionClass = 287;
constexpr uint32_t kSubscriptionClass = 255;
constexpr uint32_t kClientRidAttribute = 300;
// 30,000,000, written big-endian on the wire like every RID (01 C9 C3 80).
constexpr uint32_t kClientRid = 0x01C9C380u;
constexpr uint32_t kCreateRequestId = 285;
constexpr uint8_t kCreateTransportFlags = 0x36;
constexpr uint32_t kSessionVersionAttribute = 306;
constexpr uint32_t kIdentificationElement = 319;
constexpr uint32_t kProtectionLevelAttribute = 1842;

qelm_s7_status createServerSession(qelm_s7_session* session, uint32_t timeout_ms,
                                   qelm_s7_create_object_response* reply) {
    qelm_s7_object* object = qelm_s7_server_session_object_new();
    qelm_s7_value* value = qelm_s7_value_new_udint(0);
    // Starting at 2 means a failed allocation is reported without anything sent. The object and
    // value are freed whatever the request returned.
    qelm_s7_status status = QELM_S7_NO_MEMORY;
    if (object != nullptr && value != nullptr) {
        const qelm_s7_create_object_request request{kCreateRequestId, value, object, kCreateTransportFlags};
        status = qelm_s7_create_object(session, &request, QELM_S7_PROTOCOL_V1, false, timeout_ms, reply);
    }
    qelm_s7_value_free(value);
    qelm_s7_object_free(object);
    return status;
}

// The session-version attribute and its identification element, or 11.
qelm_s7_status sessionVersion(const qelm_s7_create_object_response& reply, qelm_s7_value** version,
                              qelm_s7_value** identification) {
    // Fewer than two object ids, or no object in the reply, counts as a refusal (11).
    if (reply.object_id_count < 2 || reply.object == nullptr) return QELM_S7_SETUP_REFUSED;
    // Object id 0 names no object: every later request would address
    // nothing, so this is an answer the set-up cannot use.
    if (reply.object_ids[0] == 0) return QELM_S7_PROTOCOL_ERROR;
    // version and identification are not freed here: they point into the reply, so they are usable
    // only until the reply is freed.
    if (qelm_s7_object_get_attribute(reply.object, kSessionVersionAttribute, version) != 0 ||
        qelm_s7_value_struct_find(*version, kIdentificationElement, identification) != QELM_S7_OK) {
        return QELM_S7_SETUP_REFUSED;
    }
    return QELM_S7_OK;
}

void copyIdentification(const qelm_s7_value* element, char* info, uint32_t info_capacity) {
    if (info == nullptr || info_capacity == 0) return;
    const char* text = nullptr;
    uint32_t length = 0;
    // An element that is not a wide string leaves length 0, so no bytes are taken from text.
    if (qelm_s7_value_get_wstring(element, &text, &length) != QELM_S7_OK) length = 0;
    qelm_s7_utf8_copy_truncated(info, info_capacity, text, length);
}

// Writes the session-version value back unchanged to the session object. A failed request keeps
// its own status, and a non-zero return value or any per-item error gives 11.
qelm_s7_status echoSessionVersion(qelm_s7_session* session, uint32_t timeout_ms, const qelm_s7_value* version) {
    const uint32_t attribute = kSessionVersionAttribute;
    const qelm_s7_value* values[1] = {version};
    qelm_s7_set_multi_variables_request request{};
    request.object_id = session->session_id;
    request.attribute_ids = &attribute;
    request.values = values;
    request.count = 1;
    qelm_s7_set_multi_variables_response reply{};
    const qelm_s7_status status =
        qelm_s7_set_multi_variables(session, &request, QELM_S7_PROTOCOL_V2, false, timeout_ms, &reply);
    if (status != QELM_S7_OK) return status;
    const bool refused = reply.return_value != 0 || reply.error_count != 0;
    qelm_s7_set_multi_variables_response_free(&reply);
    return refused ? QELM_S7_SETUP_REFUSED : QELM_S7_OK;
}

// An error return value or a value that is not a UDInt gives 11. Otherwise level 3 passes and
// level 4 (QELM_S7_PROTECTION_DENIED) or higher gives 12.
qelm_s7_status checkProtectionLevel(qelm_s7_session* session, uint32_t timeout_ms) {
    const qelm_s7_attribute_address address{session->session_id, kProtectionLevelAttribute};
    qelm_s7_get_var_substreamed_response reply{};
    const qelm_s7_status status =
        qelm_s7_get_var_substreamed(session, &address, QELM_S7_PROTOCOL_V2, true, timeout_ms, &reply);
    if (status != QELM_S7_OK) return status;
    uint32_t level = 0;
    const bool read = reply.return_value == 0 && qelm_s7_value_get_udint(reply.value, &level) == QELM_S7_OK;
    qelm_s7_get_var_substreamed_response_free(&reply);
    if (!read) return QELM_S7_SETUP_REFUSED;
    return level >= QELM_S7_PROTECTION_DENIED ? QELM_S7_ACCESS_DENIED : QELM_S7_OK;
}

}  // namespace

extern "C" {

qelm_s7_object* qelm_s7_server_session_object_new(void) {
    qelm_s7_object* object = qelm_s7_object_new(kServerSessionRelation, kServerSessionClass, 0);
    qelm_s7_object* child = qelm_s7_object_new(kServerSessionRelation, kSubscriptionClass, 0);
    qelm_s7_value* rid = qelm_s7_value_new_rid(kClientRid);
    // Once set_attribute or add_child succeeds the object holds that value or child, so the local
    // pointer is cleared and the frees below release only what was never attached. On any failure
    // the partly built object is freed and null returned.
    bool ok = object != nullptr && child != nullptr && rid != nullptr &&
              qelm_s7_object_set_attribute(object, kClientRidAttribute, rid) == 0;
    if (ok) {
        rid = nullptr;
        ok = qelm_s7_object_add_child(object, child) == 0;
        if (ok) child = nullptr;
    }
    qelm_s7_value_free(rid);
    qelm_s7_object_free(child);
    if (!ok) {
        qelm_s7_object_free(object);
        return nullptr;
    }
    return object;
}

qelm_s7_status qelm_s7_session_setup(qelm_s7_session* session, uint32_t timeout_ms, char* info,
                                     uint32_t info_capacity) {
    if (session == nullptr) return QELM_S7_INVALID_ARGUMENT;
    qelm_s7_create_object_response created{};
    qelm_s7_status status = createServerSession(session, timeout_ms, &created);
    if (status != QELM_S7_OK) return status;

    // The reply's return value is not judged: real PLCs answer a successful
    // creation with a non-zero one.
    qelm_s7_value* version = nullptr;
    qelm_s7_value* identification = nullptr;
    status = sessionVersion(created, &version, &identification);
    if (status == QELM_S7_OK) {
        copyIdentification(identification, info, info_capacity);
        // The id must be set before the echo, which addresses session->session_id. The echo must
        // also run before created is freed, because version lives in that reply.
        session->session_id = created.object_ids[0];
        status = echoSessionVersion(session, timeout_ms, version);
    }
    qelm_s7_create_object_response_free(&created);
    if (status != QELM_S7_OK) return status;
    return checkProtectionLevel(session, timeout_ms);
}

}  // extern "C"
