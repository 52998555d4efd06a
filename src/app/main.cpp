#include "app/Tessarly.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tessarly::Tessarly tessarly(app);
    tessarly.show();
    return QApplication::exec();
}
