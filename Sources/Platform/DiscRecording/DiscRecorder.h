#pragma once

#include "Platform/DiscRecording/DiscMediaFacts.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// One burner the system can write to: an optical drive ("/dev/sr0") or an image file standing in for
// one ("stdio:/path/disc.iso").
struct DiscBurner
{
    QString device;
    QString vendor;
    QString product;

    QString displayName() const;
};

// One folder or file of the computer and where it lands on the disc (an absolute disc path).
struct DiscGraft
{
    QString sourcePath;
    QString discPath;
};

// What one session receives and how it is written.
struct DiscBurnRequest
{
    QString device;
    QList<DiscGraft> grafts;
    QString volumeName;
    bool joliet = true;
    // Leave the disc open for further sessions; otherwise it is closed.
    bool appendable = true;
};

// Disc recording: the burner list, the facts of the medium in a burner, the size a session would take,
// and the burning and erasing of media. Queries block until the burner has answered; a burn or an erase
// runs in the background, reports progress and ends with one finished() report. One operation runs at
// a time.
class DiscRecorder : public QObject
{
    Q_OBJECT

public:
    explicit DiscRecorder(QObject* parent = nullptr);
    ~DiscRecorder() override;

    virtual QList<DiscBurner> burners(QString* error = nullptr) = 0;
    // The drives and, after them, the image files offered as burners (addImageBurner).
    QList<DiscBurner> allBurners(QString* error = nullptr);
    // Image files ("stdio:/path") offered beside the drives, process-wide; an image burner is a disc
    // for trying things out and for tests.
    static void addImageBurner(const DiscBurner& burner);
    static void removeImageBurners();
    virtual std::optional<DiscMediaFacts> mediaFacts(const QString& device, QString* error = nullptr) = 0;
    // The bytes the session would take on the medium in the request's burner.
    virtual std::optional<qint64> estimateSize(const DiscBurnRequest& request, QString* error = nullptr) = 0;

    // Refused (false, with the reason) when the medium cannot take the session or the session would not
    // fit; nothing has been written then.
    [[nodiscard]] virtual bool startBurn(const DiscBurnRequest& request, QString* error = nullptr) = 0;
    [[nodiscard]] virtual bool startErase(const QString& device, QString* error = nullptr) = 0;
    // Stops the running burn or erase; finished() reports it as failed.
    virtual void cancel() = 0;
    virtual bool isBusy() const = 0;

    // Runs the event loop until the running operation has finished; answers its result (false when
    // nothing ran or the time ran out).
    bool waitForFinished(int msecs = -1);

Q_SIGNALS:
    // percent is 0 to 100; text is the burner's own progress line.
    void progress(int percent, const QString& text);
    void finished(bool succeeded, const QString& error);
};
