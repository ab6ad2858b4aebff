#include "host/picture.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

namespace host {

bool IsPngName(const QString& path) { return path.endsWith(u".png", Qt::CaseInsensitive); }

bool ReadBitmap(const QString& path, QByteArray* bytes, QImage* image, QString* error) {
  QFile file(path);
  if (path.isEmpty()) {
    *error = QStringLiteral("the add-in named no bitmap file");
    return false;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the bitmap %1: %2").arg(path, file.errorString());
    return false;
  }
  *bytes = file.readAll();
  if (!image->loadFromData(*bytes, "BMP") || image->isNull()) {
    *error = QStringLiteral("%1 is not a Windows bitmap that can be read").arg(path);
    return false;
  }
  return true;
}

bool WritePicture(const QString& path, const QByteArray& bitmap, const QImage& image,
                  QString* error) {
  QByteArray bytes = bitmap;
  if (IsPngName(path)) {
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
      *error = QStringLiteral("cannot encode the picture as PNG");
      return false;
    }
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

}  // namespace host
