// The form that posts a window picture to the image gallery of a web site,
// and the post itself. The gallery's address and the account are settings
// ("SnapshotGallery/Address", "SnapshotGallery/User"); the password is typed
// into the form for each post and never stored or logged. Only https
// addresses are posted to (plain http only to this machine).
#pragma once

#include <QDialog>
#include <QUrl>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zarn {

class TWikiSnapshotForm : public QDialog {
public:
    explicit TWikiSnapshotForm(QWidget* Parent = nullptr);

    QPlainTextEdit* Comments;
    QLineEdit* User;
    QLineEdit* Password;
    QPushButton* PostButton;
    QPushButton* CancelButton;
};

// An https address, or an http one on the loopback interface.
bool IsAllowedGalleryAddress(const QUrl& Address);

// Shows Form (no frames run meanwhile); after "Post": the site's root, the
// login, then the file as a multipart upload. False when the user cancelled,
// the address is not allowed, or any request failed (network error or HTTP
// error status).
bool PostSnapshot(TWikiSnapshotForm& Form, const std::string& File);

}  // namespace zarn
