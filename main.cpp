#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel placeholder(QStringLiteral("Coffrix"));
    placeholder.setWindowTitle(QStringLiteral("Coffrix"));
    placeholder.show();
    return app.exec();
}
