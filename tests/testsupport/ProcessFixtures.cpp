#include "testsupport/ProcessFixtures.h"

#include "Platform/Process/ProcessTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <unistd.h>

namespace ProcessFixtures {

void writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("#!/bin/sh\n" + body);
        file.close();
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                        | QFile::ReadOther | QFile::ExeOther);
}

bool runEventLoopUntil(const std::function<bool()>& done, int limitMsecs)
{
    QElapsedTimer clock;
    clock.start();
    // Wakes the waiting loop below to look at the condition again.
    QTimer tick;
    tick.start(50);
    while (!done()) {
        if (clock.elapsed() > limitMsecs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QList<uint32_t> childrenOfTest()
{
    QList<uint32_t> pids;
    for (const ProcessTable::Record& record : ProcessTable::children(uint32_t(::getpid()))) {
        pids.append(record.pid);
    }
    return pids;
}

QString bundleResource(const QString& name)
{
    return QStringLiteral(VX_BUNDLE_DIR "/Contents/Resources/") + name;
}

PathPrefix::PathPrefix(const QString& folder)
    : m_old(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(folder) + ':' + m_old);
}

PathPrefix::~PathPrefix()
{
    qputenv("PATH", m_old);
}

} // namespace ProcessFixtures
