#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

// Waits until something is drawn on the X screen, then saves a picture of the whole screen.
//   vx_screen_grab OUT.png [SECONDS]
namespace {

int paintedSamples(const QImage& image)
{
    int painted = 0;
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = 0; x < image.width(); x += 8) {
            if (image.pixel(x, y) != image.pixel(0, image.height() - 1)) {
                ++painted;
            }
        }
    }
    return painted;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vx_screen_grab OUT.png [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return 3;
    }
    QDeadlineTimer deadline(seconds * 1000);
    QImage last;
    int lastPainted = -1;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        const QImage image = screen->grabWindow(0).toImage();
        const int painted = paintedSamples(image);
        // Drawn, and the same twice in a row: the windows have settled.
        if (painted > 100 && painted == lastPainted) {
            return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 4;
        }
        last = image;
        lastPainted = painted;
        QThread::msleep(300);
    }
    if (!last.isNull()) {
        last.save(QString::fromLocal8Bit(argv[1]));
    }
    return 1;
}
