// Writes the program's icon, drawn by the same code the program draws it with,
// as DIR/SIZExSIZE/apps/treewright.png for each size given: the layout of an
// icon theme, so the files install as they are.
#include "dialogs/ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        std::fputs("usage: treewright-render-icon DIR SIZE...\n", stderr);
        return 2;
    }
    const QDir root(args[0]);
    for (const QString& text : args.mid(1)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "treewright-render-icon: not a size: %s\n", qPrintable(text));
            return 2;
        }
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = root.filePath(dir + QStringLiteral("/treewright.png"));
        if (!root.mkpath(dir) || !TreewrightPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "treewright-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
