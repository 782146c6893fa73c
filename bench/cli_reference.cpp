// What labeller-cli --version costs at the least: a program on Qt Core alone that prints a
// version, the reference bench_cli measures labeller-cli's start and memory against.

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("labeller-cli %s\n", LABELLER_VERSION);
    return 0;
}
