#pragma once

#include "Stowen/Interface/BurnSetupPanel.h"
#include "Stowen/Interface/DiscFolder.h"
#include "Stowen/Tasks/IBackupBurner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class BurnProgressPanel;
class DiscRecorder;
class QCheckBox;
class QWidget;

// Disc burning for the main window controller: after a disc build the engine asks it to burn the
// archive folders of the projects to burn, either through the disc-recording layer (one setup panel
// and one progress panel per disc, each disc receiving what fits, until everything is burnt or the
// user gives up) or by handing them to the outside burning application.
class MainWndControllerBurning : public IBackupBurner
{
    Q_DECLARE_TR_FUNCTIONS(MainWndControllerBurning)

public:
    // What the burning asks of the main window controller.
    struct Host
    {
        std::function<QWidget*()> window;
        // A line for the status line, the log window with date and time (type 1, targets 0x0B).
        std::function<void(const QString&)> log;
        // Everything is burnt: reload the content view, refresh the settings, start the ready timer.
        std::function<void()> burnsCleared;
        std::function<void()> bringToFront;
    };

    static constexpr quint64 kDiscReserve = 4096;

    explicit MainWndControllerBurning(Host host);
    ~MainWndControllerBurning() override;

    // The recorder used (not owned; null restores the own xorriso recorder).
    void setRecorder(DiscRecorder* recorder);
    DiscRecorder* recorder() const;

    // IBackupBurner
    bool burnDisc() override;
    bool zandorDisc() override;
    bool keepsBuildFolder() const override
    {
        return m_keepBuildFolder;
    }

    // Steps of the burn.
    void createRootCDFolder(int unused = 0);
    void destroyRootCDFolder();
    void buildBurnCDFolder(quint64 sizeLimit);
    void destroyBurnCDFolder();
    static int moveCDFolderContent(const std::shared_ptr<DiscFolder>& source,
                                   const std::shared_ptr<DiscFolder>& destFolder,
                                   quint64* totalSize,
                                   quint64 sizeLimit);
    // Puts what a disc folder holds back at the front of the root, in its order.
    static void returnCDFolderContent(const std::shared_ptr<DiscFolder>& source,
                                      const std::shared_ptr<DiscFolder>& destFolder);
    void createCDTrack(const std::shared_ptr<DiscFolder>& folder);
    void destroyCDTrack();
    void setBurnObj(const std::optional<DiscBurn>& burn);
    void destroyBurnObj();
    // Bytes free on the medium in the device (for a burn that erases first, the whole medium).
    quint64 getMediaSize(const QString& device);
    bool runSetupBurnDisc();
    bool beginBurnCD(bool reuse);
    void burnDidFinishClean();

    // Delegate answers of the panels.
    void burnSetupEnded(BurnSetupPanel* panel, int returnCode);
    bool setupPanel(BurnSetupPanel* panel, const DiscMediaFacts& media, QString* prompt);
    void burnProgressPanelWillBegin(BurnProgressPanel* panel);
    bool burnProgressPanel(BurnProgressPanel* panel, bool succeeded, const QString& error);

    // State, for the window and for tests.
    std::shared_ptr<DiscFolder> rootCDFolder() const
    {
        return m_rootCDFolder;
    }
    std::shared_ptr<DiscFolder> burnCDFolder() const
    {
        return m_burnCDFolder;
    }
    bool isBurning() const
    {
        return m_burningCD;
    }
    // What each disc written in this burn holds ("Project/file" lines per disc).
    QList<QStringList> writtenDiscs() const
    {
        return m_writtenDiscs;
    }
    // The disc folder's name for a day: "Backup Disc 2009.05.01".
    static QString discFolderName(const QDate& date);

private:
    DiscBurnRequest trackFor(const std::shared_ptr<DiscFolder>& folder) const;
    void reportKeptDiscs();

    Host m_host;
    mutable std::unique_ptr<DiscRecorder> m_ownRecorder;
    DiscRecorder* m_recorder = nullptr;

    std::shared_ptr<DiscFolder> m_rootCDFolder;
    std::shared_ptr<DiscFolder> m_burnCDFolder;
    std::optional<DiscBurnRequest> m_cdTrack;
    std::optional<DiscBurn> m_burnObj;
    bool m_burningCD = false;
    bool m_erasingCD = false;
    bool m_bBurningResult = false;
    QPointer<QCheckBox> m_chBurnSession;
    int m_setupReturnCode = 0;
    QString m_lastDevice;

    QStringList m_burnFolders;
    QList<QStringList> m_writtenDiscs;
    bool m_allBurnt = false;
    bool m_keepBuildFolder = false;
};
