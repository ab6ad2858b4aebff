// Text between the discovery library's UTF-8 strings and the control's Qt widgets.
#pragma once

#include <QString>
#include <string>

namespace discovery {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
// What the user typed, without the spaces around it.
inline std::string S(const QString& s) { return s.trimmed().toStdString(); }

}  // namespace discovery
