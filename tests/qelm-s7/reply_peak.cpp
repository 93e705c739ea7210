// What one large reply costs the process that receives it, measured in a
// process of its own: `qelm_s7_reply_peak KIND rss` runs the reply through
// the real request cycle on the default allocator and prints the resident
// size it added at its peak; `qelm_s7_reply_peak KIND hooks` runs it again
// through counting hooks and prints the peak of the library's blocks at what
// glibc gives them (the view that holds under ASan, whose allocator costs
// more). Each line: kind, status, peak in KiB.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/alloc.h"
#include "requests/object_requests.h"
#include "requests/variables.h"
#include "scripted_peer.h"

namespace {

constexpr uint32_t kDatablockClass = 2574;
constexpr uint32_t kTypeContainerClass = 534;
constexpr uint8_t kWString = 0x15;

using Bytes = std::vector<uint8_t>;

using qelm_test::putVlq;

void putU32(Bytes* out, uint32_t v) {
    out->insert(out->end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                             static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

void putU16(Bytes* out, uint16_t v) { out->insert(out->end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }

void objectStart(Bytes* out, uint32_t rid, uint32_t class_id) {
    out->push_back(0xA1);
    putU32(out, rid);
    putVlq(out, class_id);
    out->insert(out->end(), {0x00, 0x00});
}

// Transport flags, return value 0, explore id, integrity id 0.
Bytes exploreHead() { return {0x34, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00}; }

// Explore reply: objects each with one empty WString attribute.
Bytes emptyStringObjects(uint32_t count, uint32_t class_id, uint32_t attribute, bool datablock_rids) {
    Bytes body = exploreHead();
    body.reserve(count * 17u + 16);
    for (uint32_t i = 0; i < count; ++i) {
        objectStart(&body, datablock_rids ? QELM_S7_DATABLOCK_RID_BASE + 1 + i % 0xFFFF : i + 1, class_id);
        body.push_back(0xA3);
        putVlq(&body, attribute);
        body.insert(body.end(), {0x00, kWString, 0x00, 0xA2});
    }
    body.push_back(0x00);
    return body;
}

// Explore reply: objects with nothing in them.
Bytes bareObjects(uint32_t count) {
    Bytes body = exploreHead();
    body.reserve(count * 9u + 16);
    for (uint32_t i = 0; i < count; ++i) {
        objectStart(&body, i + 1, 1);
        body.push_back(0xA2);
    }
    body.push_back(0x00);
    return body;
}

// A varname list of `count` empty names, in blocks of at most 65534 bytes.
void emptyNames(Bytes* out, uint32_t count) {
    out->push_back(0xAC);
    for (uint32_t left = count; left != 0;) {
        const uint32_t n = left < 32767 ? left : 32767;
        putU16(out, static_cast<uint16_t>(n * 2));
        for (uint32_t i = 0; i < n; ++i) out->insert(out->end(), {0x00, 0x00});
        left -= n;
    }
    putU16(out, 0);
}

// A vartype list of `count` plain members (kind 1: a 4-byte offset).
void plainMembers(Bytes* out, uint32_t count) {
    out->push_back(0xAB);
    for (uint32_t left = count, first = 1; left != 0; first = 0) {
        const uint32_t n = left < 4095 ? left : 4095;
        putU16(out, static_cast<uint16_t>(n * 16 + (first ? 4 : 0)));
        if (first) putU32(out, 0);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t lid = count - left + i + 1;
            out->insert(out->end(), {static_cast<uint8_t>(lid), static_cast<uint8_t>(lid >> 8),
                                     static_cast<uint8_t>(lid >> 16), static_cast<uint8_t>(lid >> 24)});
            out->insert(out->end(), {0, 0, 0, 0, 5, 0x10, 0x00, 0, 0, 0, 0, 0});
        }
        left -= n;
    }
    putU16(out, 0);
}

// A struct whose members are all empty USInt arrays: three bytes each and
// the key. Keys that repeat (the last member of a key wins) take one byte.
void structOfEmptyArrays(Bytes* out, uint32_t members, bool short_keys = false) {
    out->insert(out->end(), {0x00, 0x17, 0x00, 0x00, 0x00, 0x01});
    for (uint32_t i = 0; i < members; ++i) {
        putVlq(out, short_keys ? 1 + i % 127 : i + 1);
        out->insert(out->end(), {0x10, 0x02, 0x00});
    }
    out->push_back(0x00);
}

// The type-information Explore: the container and one type whose lists
// and one struct attribute take the whole message.
Bytes typeListsAndStruct(uint32_t names, uint32_t members, uint32_t struct_members) {
    Bytes body = exploreHead();
    objectStart(&body, 1, kTypeContainerClass);
    objectStart(&body, 0x90000001u, 1);
    emptyNames(&body, names);
    plainMembers(&body, members);
    body.insert(body.end(), {0xA3, 0x01});
    structOfEmptyArrays(&body, struct_members, true);
    body.insert(body.end(), {0xA2, 0xA2, 0x00});
    return body;
}

// GetMultiVariables reply: items 1..count each a RID.
Bytes ridValues(uint32_t count) {
    Bytes body{0x34, 0x00};
    for (uint32_t item = 1; item <= count; ++item) {
        putVlq(&body, item);
        body.insert(body.end(), {0x00, 0x12});
        putU32(&body, 0x91000000u + item);
    }
    body.insert(body.end(), {0x00, 0x00, 0x00});
    return body;
}

// GetMultiVariables reply: a USInt array of `charged` elements, a sparse
// Blob array of empty blobs and a struct of empty arrays.
Bytes emptyRecords(uint32_t charged, uint32_t blobs, uint32_t arrays) {
    Bytes body{0x34, 0x00, 0x01, 0x10, 0x02};
    putVlq(&body, charged);
    body.insert(body.end(), charged, 0x07);
    body.insert(body.end(), {0x02, 0x40, 0x14});
    for (uint32_t key = 1; key <= blobs; ++key) {
        putVlq(&body, key);
        body.insert(body.end(), {0x00, 0x00});
    }
    body.insert(body.end(), {0x00, 0x03});
    structOfEmptyArrays(&body, arrays);
    body.insert(body.end(), {0x00, 0x00, 0x00});
    return body;
}

// A PLC that answers from a script and forgets what it is sent, so that
// only the library's memory grows while the reply is taken in.
class Peer {
public:
    void feed(uint16_t function, uint16_t sequence, const Bytes& body) {
        const Bytes message = qelm_test::response(function, sequence, body);
        if (message.size() > QELM_S7_MESSAGE_MAX_BYTES) {
            std::fprintf(stderr, "message of %zu bytes is over the limit\n", message.size());
            std::exit(2);
        }
        script_.push_back(qelm_test::framed(message));
    }
    qelm_s7_session* session() { return qelm_s7_session_new_with_io(&kIo, this); }

private:
    static uint8_t read(void* self, uint8_t* dst, uint32_t capacity, uint32_t* received, uint32_t) {
        auto* peer = static_cast<Peer*>(self);
        *received = 0;
        if (peer->script_.empty()) return QELM_S7_TLS_TIMEOUT;
        Bytes& step = peer->script_.front();
        const size_t n = step.size() - peer->offset_ < capacity ? step.size() - peer->offset_ : capacity;
        std::memcpy(dst, step.data() + peer->offset_, n);
        peer->offset_ += n;
        if (peer->offset_ == step.size()) {
            peer->script_.pop_front();
            peer->offset_ = 0;
        }
        *received = static_cast<uint32_t>(n);
        return QELM_S7_TLS_OK;
    }
    static uint8_t write(void*, const uint8_t*, uint32_t, uint32_t) { return QELM_S7_TLS_OK; }
    static constexpr qelm_s7_session_io kIo = {read, write};

    std::deque<Bytes> script_;
    size_t offset_ = 0;
};

struct Kind {
    const char* name;
    void (*script)(Peer*);
    qelm_s7_status (*run)(qelm_s7_session*);
};

qelm_s7_status explore(qelm_s7_session* session) {
    qelm_s7_explore_request request{};
    request.explore_id = 3;
    qelm_s7_explore_response reply{};
    const qelm_s7_status status = qelm_s7_explore(session, &request, 2, false, 5000, &reply);
    qelm_s7_explore_response_free(&reply);
    return status;
}

qelm_s7_status typeInfo(qelm_s7_session* session) {
    qelm_s7_type_info_cache cache{};
    const qelm_s7_status status = qelm_s7_type_info_cache_load(session, 5000, &cache);
    qelm_s7_type_info_cache_clear(&cache);
    return status;
}

qelm_s7_status datablocks(qelm_s7_session* session) {
    qelm_s7_datablock_list list{};
    const qelm_s7_status status = qelm_s7_browse_list_datablocks(session, 0xFFFF, 5000, &list);
    qelm_s7_datablock_list_free(&list);
    return status;
}

qelm_s7_status read(qelm_s7_session* session) {
    const qelm_s7_item_address address{8, 9, nullptr, 0};
    const qelm_s7_item_address* items[3] = {&address, &address, &address};
    const qelm_s7_address_list list{items, 3};
    qelm_s7_get_multi_variables_response reply{};
    const qelm_s7_status status = qelm_s7_get_multi_variables(session, &list, 2, false, 5000, &reply);
    qelm_s7_get_multi_variables_response_free(&reply);
    return status;
}

const Kind kKinds[] = {
    {"explore-empty-strings",
     [](Peer* p) { p->feed(QELM_S7_FN_EXPLORE, 1, emptyStringObjects(1010000, 1, 1, false)); }, explore},
    {"explore-empty-strings-within",
     [](Peer* p) { p->feed(QELM_S7_FN_EXPLORE, 1, emptyStringObjects(700000, 1, 1, false)); }, explore},
    {"explore-bare-objects", [](Peer* p) { p->feed(QELM_S7_FN_EXPLORE, 1, bareObjects(1850000)); }, explore},
    {"type-lists-and-struct",
     [](Peer* p) { p->feed(QELM_S7_FN_EXPLORE, 1, typeListsAndStruct(2500000, 200000, 2000000)); }, typeInfo},
    {"datablock-list",
     [](Peer* p) {
         p->feed(QELM_S7_FN_EXPLORE, 1, emptyStringObjects(1005000, kDatablockClass, 233, true));
         p->feed(QELM_S7_FN_GET_MULTI_VARIABLES, 2, ridValues(0xFFFF));
     },
     datablocks},
    {"datablock-list-within",
     [](Peer* p) {
         p->feed(QELM_S7_FN_EXPLORE, 1, emptyStringObjects(650000, kDatablockClass, 233, true));
         p->feed(QELM_S7_FN_GET_MULTI_VARIABLES, 2, ridValues(0xFFFF));
     },
     datablocks},
    {"read-empty-records",
     [](Peer* p) { p->feed(QELM_S7_FN_GET_MULTI_VARIABLES, 1, emptyRecords(3300000, 1100000, 1100000)); }, read},
};

// Blocks of the library at what glibc's malloc gives them: the request and
// its 8-byte header rounded up to 16, at least 32.
class CostCounter {
public:
    CostCounter() : hooks_{allocate, reallocate, release, this} { previous_ = qelm_s7_alloc_swap_hooks(&hooks_); }
    ~CostCounter() { qelm_s7_alloc_swap_hooks(previous_); }
    CostCounter(const CostCounter&) = delete;
    CostCounter& operator=(const CostCounter&) = delete;
    size_t peak() const { return peak_; }

private:
    static constexpr size_t kHeader = 16;
    static size_t cost(size_t size) { return size + 8 <= 32 ? 32 : (size + 8 + 15) / 16 * 16; }
    void add(size_t size) {
        live_ += cost(size);
        if (live_ > peak_) peak_ = live_;
    }
    static size_t sizeOf(void* block) {
        size_t size;
        std::memcpy(&size, static_cast<char*>(block) - kHeader, sizeof size);
        return size;
    }
    static void* allocate(void* self, size_t size) { return reallocate(self, nullptr, size); }
    static void* reallocate(void* self, void* block, size_t size) {
        auto* counter = static_cast<CostCounter*>(self);
        const size_t old = block != nullptr ? sizeOf(block) : 0;
        void* raw = std::realloc(block != nullptr ? static_cast<char*>(block) - kHeader : nullptr, kHeader + size);
        if (raw == nullptr) return nullptr;
        std::memcpy(raw, &size, sizeof size);
        // Old and new both live while the block moves.
        counter->add(size);
        if (block != nullptr) counter->live_ -= cost(old);
        return static_cast<char*>(raw) + kHeader;
    }
    static void release(void* self, void* block) {
        if (block == nullptr) return;
        static_cast<CostCounter*>(self)->live_ -= cost(sizeOf(block));
        std::free(static_cast<char*>(block) - kHeader);
    }

    qelm_s7_alloc_hooks hooks_;
    const qelm_s7_alloc_hooks* previous_;
    size_t live_ = 0;
    size_t peak_ = 0;
};

size_t statusKib(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    size_t kib = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, n) == 0) kib = std::strtoull(line + n, nullptr, 10);
    std::fclose(f);
    return kib;
}

// The resident high-water mark starts again from the present size.
bool resetPeak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s KIND rss|hooks\n", argv[0]);
        for (const Kind& k : kKinds) std::fprintf(stderr, "  %s\n", k.name);
        return 2;
    }
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (std::strcmp(k.name, argv[1]) == 0) kind = &k;
    const bool hooks = std::strcmp(argv[2], "hooks") == 0;
    if (kind == nullptr || (!hooks && std::strcmp(argv[2], "rss") != 0)) return 2;

    Peer peer;
    kind->script(&peer);
    qelm_s7_status status;
    size_t peak_kib;
    if (hooks) {
        CostCounter counter;
        qelm_s7_session* session = peer.session();
        status = kind->run(session);
        qelm_s7_session_free(session);
        peak_kib = counter.peak() / 1024;
    } else {
        if (!resetPeak()) return 3;
        const size_t idle = statusKib("VmRSS:");
        qelm_s7_session* session = peer.session();
        status = kind->run(session);
        qelm_s7_session_free(session);
        peak_kib = statusKib("VmHWM:") - idle;
    }
    std::printf("%s %u %zu\n", kind->name, static_cast<unsigned>(status), peak_kib);
    return 0;
}
