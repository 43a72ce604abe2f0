#pragma once

#include <QString>
#include <QWidget>

// A skinned drop target that shows a folder icon and the name of the folder last dropped on it, and
// keeps that folder's path.
class IVXFolderDropPanel : public QWidget
{
    Q_OBJECT

public:
    explicit IVXFolderDropPanel(QWidget* parent = nullptr);

    QString path() const
    {
        return m_path;
    }
    // A different path replaces the old one and redraws the panel.
    void setPath(const QString& path);
    // The text the panel shows: the last path component, or the placeholder without a path.
    QString displayText() const;

    QSize sizeHint() const override;

    // The path a drop of data would set: the first local file, else the path of a file URL; null for a
    // drag with neither.
    static QString droppedPath(const class QMimeData* data);

Q_SIGNALS:
    void pathChanged(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString m_path;
    bool m_bMirrored = false;
};
