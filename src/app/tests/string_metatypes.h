// Standard string types as Qt Test data columns, declared once for the tests
// of this folder (they may share a unit).
#pragma once

#include <QtCore/QMetaType>

#include <optional>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::optional<std::string>)
