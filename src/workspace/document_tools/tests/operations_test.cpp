#include <QtCore/QObject>
#include <memory>
std::unique_ptr<QObject> make_operations_test() { return std::make_unique<QObject>(); }
