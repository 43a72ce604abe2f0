#pragma once

#include <QPixmap>
#include <QToolButton>

// The borderless pull-down button between the two folder panels of the synchroniser's top panel: it
// shows the arrow of the current direction and opens the direction menu that the top panel fills. The
// normal and pressed images are shared by every direction button of the process.
class KZBigButton : public QToolButton
{
    Q_OBJECT

public:
    explicit KZBigButton(QWidget* parent = nullptr);

    // Set the images of every direction button; a null pixmap clears it.
    static void setNormalImage(const QPixmap& image);
    static void setPressedImage(const QPixmap& image);
    static QPixmap normalImage();
    static QPixmap pressedImage();
    // Forgets the shared images (the next drawing takes the default arrows again).
    static void releaseImages();

    // The rectangle the image is drawn in, for a button of size: centred, as wide as the image's width
    // cut to a whole number, as high as the button.
    static QRect imageRect(const QRect& frame, qreal imageWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
};
