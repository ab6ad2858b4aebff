// Writing a captured picture: in the format its file name asks for, replacing the target
// only once the whole file is written.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace host {

// The image format a file name asks for by its extension (lower case), when Qt has a
// writer for it; empty otherwise. "bmp" keeps the add-in's own bitmap.
QByteArray PictureFormat(const QString& path);

// Whether a picture can be written to `path`: a known format, a folder that exists and takes
// a new file, and no folder of that name. False with the reason. Nothing is left behind.
bool CheckPictureTarget(const QString& path, QString* error);

// Reads the add-in's bitmap file: its bytes and the decoded image. False with the reason.
bool ReadBitmap(const QString& path, QByteArray* bytes, QImage* image, QString* error);

// Writes the picture in the format of `path`'s extension; a bitmap gets the add-in's bytes
// unchanged.
bool WritePicture(const QString& path, const QByteArray& bitmap, const QImage& image,
                  QString* error);

}  // namespace host
