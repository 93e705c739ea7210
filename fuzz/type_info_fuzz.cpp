// Both type-information list decoders on the same input: a failure leaves
// the list empty, and nothing stays allocated.
#include <cstdint>
#include <cstdlib>

#include "codec/type_info.h"
#include "fuzz_alloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelm_fuzz::LeakGuard guard;
    uint8_t* bytes = const_cast<uint8_t*>(data);
    qelm_s7_buf names{bytes, bytes + size};
    qelm_s7_varname_list varnames;
    if (qelm_s7_varname_list_decode(&names, &varnames) != 0 && (varnames.count != 0 || varnames.offsets != nullptr))
        std::abort();
    qelm_s7_varname_list_free(&varnames);

    qelm_s7_buf types{bytes, bytes + size};
    qelm_s7_vartype_list vartypes;
    if (qelm_s7_vartype_list_decode(&types, &vartypes) != 0 && (vartypes.count != 0 || vartypes.items != nullptr))
        std::abort();
    qelm_s7_vartype_list_free(&vartypes);
    return 0;
}
