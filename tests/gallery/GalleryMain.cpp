/*
 * Keeps the table of named picture factories and runs it as a command-line program. Factories
 * enter through add; main then walks the table in name order, gives each factory a new Scene,
 * shows and grabs the widget it returns, puts a caption above it and saves a PNG. A failed picture
 * is counted and the run goes on, so one bad window does not stop the others.
 */
#include "Gallery.h"

#include "ui/TreewrightStyle.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <map>
#include <string>

namespace gallery {

namespace {

std::map<std::string, Factory>& registry()
{
    // Being local to the function, the map is built on first use, so add works even while static
    // objects of other source files are still being initialised.
    static std::map<std::string, Factory> pictures;
    return pictures;
}

// A plain caption strip above the window's inside, so the picture shows its title.
QImage withCaption(const QWidget& window, const QImage& inside)
{
    // The strip is added to the height, not taken from the window: an inside of 300 by 200 gives
    // an image of 300 by 222.
    const int captionHeight = 22;
    QImage image(inside.width(), inside.height() + captionHeight, QImage::Format_ARGB32);
    image.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, image.width(), captionHeight), QColor(0x1c, 0x3f, 0x7a));
    QFont font = window.font();
    font.setBold(true);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, 0, image.width() - 16, captionHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     window.windowTitle());
    painter.drawImage(0, captionHeight, inside);
    return image;
}

// Scenes work in temporary folders of their own; the working directory is given
// back before the scene, and its folder, goes.
class KeptWorkingDirectory
{
public:
    KeptWorkingDirectory() : m_path(QDir::currentPath()) {}
    ~KeptWorkingDirectory() { QDir::setCurrent(m_path); }
    KeptWorkingDirectory(const KeptWorkingDirectory&) = delete;
    KeptWorkingDirectory& operator=(const KeptWorkingDirectory&) = delete;

private:
    QString m_path;
};

} // namespace

bool add(const char* name, Factory factory)
{
    // A name registered twice keeps the later factory.
    registry()[name] = std::move(factory);
    return true;
}

} // namespace gallery

// gallery [NAME...]: renders every registered window, or the named ones, to
// GALLERY_OUTPUT_DIR/NAME.png. Fails when a window cannot be rendered or saved.
int main(int argc, char** argv)
{
    // Must run before QApplication is constructed, which is when Qt picks its platform plugin. A
    // value already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ApplyTreewrightStyle(app);

    const QStringList wanted = QApplication::arguments().mid(1);
    const QDir out(QStringLiteral(GALLERY_OUTPUT_DIR));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "gallery: cannot make %s\n", GALLERY_OUTPUT_DIR);
        return 1;
    }
    int failures = 0;
    for (const auto& [name, factory] : gallery::registry()) {
        const QString fileName = QString::fromStdString(name);
        if (!wanted.isEmpty() && !wanted.contains(fileName))
            continue;
        gallery::Scene scene;
        const gallery::KeptWorkingDirectory keep;
        std::unique_ptr<QWidget> window = factory(scene);
        if (!window) {
            std::fprintf(stderr, "gallery: %s made no window\n", name.c_str());
            ++failures;
            continue;
        }
        window->show();
        // Runs the event loop for 30 ms so that pending layout, paint and host events are handled
        // before the grab.
        QTest::qWait(30);
        const QImage image = gallery::withCaption(*window, window->grab().toImage());
        const QString path = out.filePath(fileName + QStringLiteral(".png"));
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
        // The window refers to objects the scene owns, so it goes while they still exist; then
        // keep restores the directory, and the scene goes last.
        window.reset();
    }
    return failures == 0 ? 0 : 1;
}
