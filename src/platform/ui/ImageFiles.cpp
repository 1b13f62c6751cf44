#include "platform/ui/ImageFiles.h"

#include <QBuffer>
#include <exception>
#include <string_view>

#include "utils/WritePath.h"

namespace zarn {

bool WriteBytesReplacing(const QByteArray& Bytes, const std::string& FileName, std::string* Why) {
    try {
        ReplaceFileKeepingMode(std::string_view(Bytes.constData(), static_cast<std::size_t>(Bytes.size())), FileName);
        return true;
    } catch (const std::exception& e) {
        if (Why) *Why = e.what();
        return false;
    }
}

bool SaveImageReplacing(const QImage& Image, const std::string& FileName, const char* Format, int Quality,
                        std::string* Why) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !Image.save(&buffer, Format, Quality)) {
        if (Why) *Why = std::string("the picture cannot be encoded as ") + Format;
        return false;
    }
    buffer.close();
    return WriteBytesReplacing(bytes, FileName, Why);
}

}  // namespace zarn
