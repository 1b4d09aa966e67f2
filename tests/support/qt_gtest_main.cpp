// GoogleTest main with the QApplication that widget tests need.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("halvane");
    QCoreApplication::setApplicationName("Halvane Screen Capture Test");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
