#pragma once

#include <QByteArray>
#include <QString>

// Overwrites a secret where it really lies. Filling a Qt container that shares its buffer with another
// copy would first make a private copy and wipe only that, leaving the secret in the shared buffer;
// these wipe the shared buffer itself, so every holder of that copy loses the secret too. Static data
// (literals) is only dropped. The container is empty afterwards.
namespace SecretWipe {

void wipe(QByteArray& secret);
void wipe(QString& secret);

} // namespace SecretWipe
