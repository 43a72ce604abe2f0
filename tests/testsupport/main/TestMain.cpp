#include "testsupport/TempHome.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Keychain/KeychainPasswordStore.h"
#include "Platform/Keychain/MemoryPasswordStore.h"

#ifdef VX_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The temporary home must be in place before anything reads HOME or the XDG folders.
    TempHome::installProcessHome();
#ifdef VX_TEST_WIDGETS
    // Interface tests never need a display, also when CTest lists them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    TestApplication app(argc, argv);
    Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
    // No test reaches the user's real keychain by way of the shared store.
    KeychainPasswordStore::replaceShared(std::make_unique<MemoryPasswordStore>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
