#include <QtCore/QObject>
#include <memory>
std::unique_ptr<QObject> make_moves_test() { return std::make_unique<QObject>(); }
