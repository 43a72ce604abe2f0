#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Varnex 2: the engine is built; the interface is not built yet.\n";
    return 0;
}
