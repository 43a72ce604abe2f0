/*
 * Records each request before answering it, so refused ones are listed too, and explains a refusal
 * only if the caller passed an error pointer.
 */
#include "Platform/Volumes/FakeNetworkMounter.h"

bool FakeNetworkMounter::mountUrl(const QString& url, QString* error)
{
    mounted.append(url);
    // Calling an empty std::function would throw, so it is tested first.
    const bool ok = onMount && onMount(url);
    if (!ok && error) {
        *error = QStringLiteral("The fake mounter refused \"%1\".").arg(url);
    }
    return ok;
}

bool FakeNetworkMounter::unmountPath(const QString& mountPoint, QString* error)
{
    unmounted.append(mountPoint);
    const bool ok = onUnmount && onUnmount(mountPoint);
    if (!ok && error) {
        *error = QStringLiteral("The fake mounter could not unmount \"%1\".").arg(mountPoint);
    }
    return ok;
}
