/*
 * Fills a zeroed string in place through Windows CNG; a failure throws before the buffer can be
 * returned.
 */
#include "random_bytes.h"

#include <windows.h>
#include <bcrypt.h>

namespace kestrova {

std::string RandomBytes(size_t count) {
    std::string bytes(count, '\0');
    // The system-preferred flag requires the null algorithm handle.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw NoRandomBytes();
    }
    return bytes;
}

}  // namespace kestrova
