// Pictures written to files by the editor and its tools (snapshots, patch
// views, patch-shot): encoded in memory first, then written as every writer
// of a named file writes (utils/WritePath.h): the file a name leads to is
// replaced in one step, so a full disk or a failed encoding leaves the
// previous file whole, a link stays a link, and a FIFO or a device is refused.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

namespace zarn {

// Writes Bytes as the file FileName (a name in memory); false with Why set
// when it cannot.
bool WriteBytesReplacing(const QByteArray& Bytes, const std::string& FileName, std::string* Why = nullptr);
// Encodes Image in Format ("PNG", "JPG", "BMP") at Quality (-1: the format's
// default) and writes it as WriteBytesReplacing does.
bool SaveImageReplacing(const QImage& Image, const std::string& FileName, const char* Format, int Quality = -1,
                        std::string* Why = nullptr);

}  // namespace zarn
