// Program entry of the agent (placeholder until the agent spine lands).
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return 0;
}
