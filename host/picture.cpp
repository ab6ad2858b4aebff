/*
 * Checks, reads and writes capture pictures. ReadBitmap takes the add-in's bitmap both as raw
 * bytes and as a decoded QImage. WritePicture later writes those bytes unchanged for a .bmp
 * target, or re-encodes the image for any other format Qt can write. CheckPictureTarget and
 * WritePicture share KnownFormat, so a name is refused the same way before writing and at writing.
 * Writes go through QSaveFile, so an existing target is replaced only after a successful commit.
 */
#include "host/picture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QTemporaryFile>

namespace host {
namespace {

// Fills format from the extension; on failure the message lists every format Qt can write, so the
// user sees which extensions would work.
bool KnownFormat(const QString& path, QByteArray* format, QString* error) {
  *format = PictureFormat(path);
  if (!format->isEmpty()) return true;
  QStringList names;
  for (const QByteArray& name : QImageWriter::supportedImageFormats())
    names << QString::fromUtf8(name);
  *error = QStringLiteral("%1: the extension names no picture format that can be written (%2)")
               .arg(path, names.join(QStringLiteral(", ")));
  return false;
}

}  // namespace

QByteArray PictureFormat(const QString& path) {
  QByteArray suffix = QFileInfo(path).suffix().toLower().toUtf8();
  // A name without an extension, such as "shot", is refused here instead of being looked up.
  if (suffix.isEmpty()) return {};
  // The suffix is lowered first, so "Shot.PNG" is looked up as "png".
  return QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

bool CheckPictureTarget(const QString& path, QString* error) {
  QByteArray format;
  if (!KnownFormat(path, &format, error)) return false;
  QFileInfo target(path);
  if (target.isDir()) {
    *error = QStringLiteral("cannot write %1: it is a folder").arg(path);
    return false;
  }
  const QString folder = target.absolutePath();
  if (!QFileInfo(folder).isDir()) {
    *error = QStringLiteral("cannot write %1: there is no folder %2").arg(path, folder);
    return false;
  }
  // Permission bits alone do not tell (root passes them all, a read-only mount fails
  // none of them): a file made and removed there does.
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".scrivo-XXXXXX")));
  // QTemporaryFile replaces XXXXXX with a unique name and deletes the file in its destructor, so
  // the probe is gone when this function returns.
  if (!probe.open()) {
    *error = QStringLiteral("cannot write into the folder %1: %2").arg(folder, probe.errorString());
    return false;
  }
  return true;
}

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
  // The data is decoded as BMP whatever the file's extension says; isNull also refuses a load that
  // yields no pixels.
  if (!image->loadFromData(*bytes, "BMP") || image->isNull()) {
    *error = QStringLiteral("%1 is not a Windows bitmap that can be read").arg(path);
    return false;
  }
  return true;
}

bool WritePicture(const QString& path, const QByteArray& bitmap, const QImage& image,
                  QString* error) {
  QByteArray format;
  if (!KnownFormat(path, &format, error)) return false;
  QByteArray bytes = bitmap;
  // For "bmp" the add-in's bytes are written as they came; otherwise bytes is emptied and reused
  // as the encoder's in-memory output.
  if (format != "bmp") {
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
      *error = QStringLiteral("cannot encode the picture as %1: %2")
                   .arg(QString::fromUtf8(format), writer.errorString());
      return false;
    }
  }
  QSaveFile file(path);
  // Without a successful commit QSaveFile discards its temporary file, so a short write leaves any
  // earlier file at path untouched.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

}  // namespace host
