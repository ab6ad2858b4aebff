// Writing a captured picture: PNG or Windows bitmap by the file name, replacing the target
// only once the whole file is written.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace host {

// True when the name ends in .png (any case).
bool IsPngName(const QString& path);

// Reads the add-in's bitmap file: its bytes and the decoded image. False with the reason.
bool ReadBitmap(const QString& path, QByteArray* bytes, QImage* image, QString* error);

// Writes PNG when `path` ends in .png, else the bitmap's own bytes (BMP) unchanged.
bool WritePicture(const QString& path, const QByteArray& bitmap, const QImage& image,
                  QString* error);

}  // namespace host
