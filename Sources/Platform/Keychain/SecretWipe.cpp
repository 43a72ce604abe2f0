/*
 * Overwrites a string's characters in place with explicit_bzero, which compilers don't drop as a
 * dead store, before releasing the buffer.
 */
#include "Platform/Keychain/SecretWipe.h"

#include <string.h>

namespace SecretWipe {

void wipe(QByteArray& secret)
{
    if (secret.data_ptr().isMutable() && secret.size() > 0) {
        explicit_bzero(const_cast<char*>(secret.constData()), size_t(secret.size()));
    }
    secret.clear();
}

void wipe(QString& secret)
{
    if (secret.data_ptr().isMutable() && secret.size() > 0) {
        // size() counts two-byte QChars: 10 of them clear 20 bytes.
        explicit_bzero(const_cast<QChar*>(secret.constData()), size_t(secret.size()) * sizeof(QChar));
    }
    secret.clear();
}

} // namespace SecretWipe
