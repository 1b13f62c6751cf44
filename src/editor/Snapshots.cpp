// Pictures of editor windows: the whole window or its client area with the
// mouse cursor drawn in, on the clipboard and in a JPEG or bitmap file beside
// the patch; patch views also as vector pictures; and a client-area picture
// posted to an image gallery of a web site.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <filesystem>

#include "core/node/Globals.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "editor/Component.h"
#include "editor/MainMenu.h"
#include "editor/QtText.h"
#include "editor/Snapshots.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/FileChooser.h"
#include "platform/ui/ImageFiles.h"
#include "utils/Format.h"
#include "utils/Paths.h"

namespace zarn {

namespace {

// The program folder in front of a name without folder.
std::string InProgramFolder(const std::string& Name) {
    if (!ExtractFilePath(Name).empty() || !GPatchFactory) return Name;
    return AddTrailingBackslash(GPatchFactory->ProgramFolder) + Name;
}

// An arrow cursor with its hot spot at Tip.
void DrawCursor(QImage& Picture, QPoint Tip) {
    if (!QRect(QPoint(-20, -20), Picture.size() + QSize(20, 20)).contains(Tip)) return;
    QPainterPath arrow;
    arrow.moveTo(0, 0);
    arrow.lineTo(0, 16);
    arrow.lineTo(4, 12);
    arrow.lineTo(7, 19);
    arrow.lineTo(9, 18);
    arrow.lineTo(6, 11);
    arrow.lineTo(11, 11);
    arrow.closeSubpath();
    QPainter painter(&Picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.translate(Tip);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::black);
    painter.drawPath(arrow);
}

// The picture of Form: the client area below the tab strip, or the whole
// window with its frame where the window system shows one; Cursor receives
// where the mouse is in it.
QImage GrabForm(TKDockForm* Form, bool Client, QPoint& Cursor) {
    const QPoint mouse = QCursor::pos();
    if (Client) {
        const QRect client = Form->ClientRect();
        Cursor = Form->mapFromGlobal(mouse) - client.topLeft();
        return Form->grab(client).toImage();
    }
    QWidget* window = Form->window();
    const QRect frame = window->frameGeometry();
    QScreen* screen = window->screen();
    if (screen && QGuiApplication::platformName() == QLatin1String("xcb") && window->isVisible()) {
        const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        if (!shot.isNull()) {
            Cursor = mouse - frame.topLeft();
            return shot.toImage();
        }
    }
    Cursor = Form->mapFromGlobal(mouse);
    return Form->grab().toImage();
}

// Saves Picture by the extension of File (case counts): "jpg" a JPEG of
// quality 100, "bmp" a bitmap, anything else nothing.
bool SavePicture(const QImage& Picture, const std::string& File) {
    const std::string ext = ExtractExtension(File);
    const char* format = ext == "jpg" ? "JPG" : ext == "bmp" ? "BMP" : nullptr;
    if (!format) return false;
    std::string why;
    if (SaveImageReplacing(Picture, File, format, ext == "jpg" ? 100 : -1, &why)) return true;
    ProgramLog().ErrorFmt("couldn't save snapshot \"%s\": %s", File, why);
    return false;
}

// Asks for a file name: the proposal without folder and extension, in
// Proposal's folder. Empty when cancelled.
std::string AskFile(const std::string& Proposal, const char* Filter, const char* Suffix) {
    QString chosen;
    if (!GetFileChooser()->ChooseSaveFile(nullptr, QString(), AnsiToQString(ExtractFilePath(Proposal)),
                                          AnsiToQString(FileNameWithoutExtension(Proposal)),
                                          QString::fromLatin1(Filter), QString::fromLatin1(Suffix), chosen))
        return std::string();
    return MakeAbsolutePath(QStringToAnsi(chosen), ExtractFilePath(Proposal));
}

}  // namespace

std::string TKMainMenuFrame::SnapshotFileName(const std::string& BaseName, const std::string& Extension,
                                              const QDateTime& Now) {
    const QDate d = Now.date();
    const QTime t = Now.time();
    return PathWithoutExtension(BaseName) + "_" +
           Format("%4.4d.%2.2d.%2.2d-%2.2d.%2.2d.%2.2d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                  t.second()) +
           Extension;
}

std::string TKMainMenuFrame::SnapshotBaseName(TKDockForm* Form, const std::string& Extension) {
    std::string base;
    if (auto* view = dynamic_cast<TKViewPatch*>(Form)) {
        base = PathWithoutExtension(view->GetFileName()) + Extension;
    } else {
        std::string patchFile;
        if (auto* component = dynamic_cast<TKComponent*>(Form))
            if (auto* parent = dynamic_cast<TKPatch*>(component->Node->GetParentPatch(0)))
                if (parent->PatchClass) patchFile = parent->PatchClass->FileName;
        std::string name;
        if (auto* component = dynamic_cast<TKComponent*>(Form)) name = component->Node->DescriptiveName;
        if (name.empty()) name = Form->GetCaption();
        base = PathWithoutExtension(patchFile) + "-" + SanitizeFileName(name) + Extension;
    }
    return InProgramFolder(base);
}

bool TKMainMenuFrame::TakeSnapshot(bool Client, bool Auto, std::string& File) {
    File.clear();
    TKDockForm* form = GGlobals ? GGlobals->ActiveDockForm : nullptr;
    if (!form) return false;
    QPoint cursor;
    QImage picture = GrabForm(form, Client, cursor);
    DrawCursor(picture, cursor);
    QGuiApplication::clipboard()->setImage(picture);
    const std::string generated =
        SnapshotFileName(SnapshotBaseName(form, ".jpg"), ".jpg", QDateTime::currentDateTime());
    File = Auto ? generated : AskFile(generated, "JPG (*.jpg)|*.jpg|Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*", "jpg");
    return SavePicture(picture, File);
}

void TKMainMenuFrame::SaveVectorSnapshot(bool Auto) {
    auto* view = GGlobals ? dynamic_cast<TKViewPatch*>(GGlobals->ActiveDockForm) : nullptr;
    if (!view) return;
    const std::string generated =
        SnapshotFileName(SnapshotBaseName(view, ".svg"), ".svg", QDateTime::currentDateTime());
    const std::string file = Auto ? generated : AskFile(generated, "SVG (*.svg)|*.svg|All Files (*.*)|*.*", "svg");
    if (file.empty()) return;
    if (!view->SaveVectorImage(file)) ProgramLog().ErrorFmt("couldn't save snapshot \"%s\".", file);
}

// --- the gallery upload ------------------------------------------------------------------------

TWikiSnapshotForm::TWikiSnapshotForm(QWidget* Parent)
    : QDialog(Parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("snapshot to wiki"));
    setMinimumSize(208, 116);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Make sure that you are connected to the internet before posting!")));
    Comments = new QPlainTextEdit(this);
    layout->addWidget(Comments, 1);
    auto* account = new QFormLayout();
    User = new QLineEdit(this);
    Password = new QLineEdit(this);
    Password->setEchoMode(QLineEdit::Password);
    account->addRow(QStringLiteral("Account"), User);
    account->addRow(QStringLiteral("Password"), Password);
    layout->addLayout(account);
    auto* buttons = new QDialogButtonBox(this);
    PostButton = buttons->addButton(QStringLiteral("Post"), QDialogButtonBox::AcceptRole);
    CancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    PostButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool IsAllowedGalleryAddress(const QUrl& Address) {
    if (!Address.isValid() || Address.host().isEmpty()) return false;
    const QString scheme = Address.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    // Plain HTTP only where nothing leaves the machine.
    const QHostAddress host(Address.host());
    return scheme == QLatin1String("http") &&
           (Address.host() == QLatin1String("localhost") || (!host.isNull() && host.isLoopback()));
}

namespace {

// Waits for Reply (the GUI thread blocks here, as the whole post does);
// false with Error on a network error or an HTTP error status.
bool Finished(QNetworkReply* Reply, QString& Error) {
    if (!Reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(Reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    Reply->deleteLater();
    const int status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (Reply->error() != QNetworkReply::NoError || status >= 400) {
        Error = status >= 400 ? QStringLiteral("HTTP status %1").arg(status) : Reply->errorString();
        return false;
    }
    return true;
}

QNetworkRequest Request(const QUrl& Url) {
    QNetworkRequest request(Url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QHttpPart TextPart(const char* Name, const QString& Value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(Name));
    part.setBody(Value.toUtf8());
    return part;
}

}  // namespace

bool PostSnapshot(TWikiSnapshotForm& Form, const std::string& File) {
    Form.Comments->setPlainText(QStringLiteral("I am from ") +
                                QLocale::territoryToString(QLocale::system().territory()));
    if (TKMainMenuFrame::SettingValue) Form.User->setText(TKMainMenuFrame::SettingValue(QStringLiteral("SnapshotGallery/User")));
    // No frames run while the form is open.
    if (GMainloop) GMainloop->SetEnabled(false);
    const int result = Form.exec();
    if (GMainloop) GMainloop->SetEnabled(true);
    if (result != QDialog::Accepted) return false;

    const QUrl site(TKMainMenuFrame::SettingValue ? TKMainMenuFrame::SettingValue(QStringLiteral("SnapshotGallery/Address"))
                                                  : QString());
    if (!IsAllowedGalleryAddress(site)) {
        ProgramLog().Warning(
            "snapshot to wiki: the gallery address (setting \"SnapshotGallery/Address\") is no https "
            "address.");
        return false;
    }
    QNetworkAccessManager http;
    http.setCookieJar(new QNetworkCookieJar(&http));
    QString error;
    auto failed = [&](const char* Step) {
        ProgramLog().WarningFmt("snapshot to wiki: %s: %s", Step, QStringToAnsi(error));
        return false;
    };

    if (!Finished(http.post(Request(site), QByteArray()), error)) return failed("site");

    // One form line: user, pass, login, stay_in_ssl_mode, in this order.
    const QByteArray login = "user=" + QUrl::toPercentEncoding(Form.User->text()) +
                             "&pass=" + QUrl::toPercentEncoding(Form.Password->text()) +
                             "&login=login&stay_in_ssl_mode=";
    QNetworkRequest loginRequest = Request(site.resolved(QUrl(QStringLiteral("tiki-login.php"))));
    loginRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    if (!Finished(http.post(loginRequest, login), error)) return failed("login");

    QFile* picture = new QFile(AnsiToQString(File));
    if (!picture->open(QIODevice::ReadOnly)) {
        delete picture;
        error = QStringLiteral("the file cannot be read");
        return failed("upload");
    }
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    picture->setParent(form);
    const QString name = AnsiToQString(ExtractFileName(File));
    form->append(TextPart("name", QStringLiteral("a snapshot called ") + name));
    form->append(TextPart("description", Form.Comments->toPlainText()));
    form->append(TextPart("galleryId", QStringLiteral("11")));
    form->append(TextPart("url", QString()));
    form->append(TextPart("MAX_FILE_SIZE", QStringLiteral("1000000000")));
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpeg"));
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"userfile1\"; filename=\"%1\"").arg(name));
    file.setBodyDevice(picture);
    form->append(file);
    form->append(TextPart("upload", QStringLiteral("upload")));
    QNetworkReply* upload = http.post(Request(site.resolved(QUrl(QStringLiteral("tiki-upload_image.php")))), form);
    form->setParent(upload);
    if (!Finished(upload, error)) return failed("upload");
    return true;
}

void TKMainMenuFrame::SnapshotToWiki() {
    std::string file;
    TakeSnapshot(true, true, file);
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return;
    TWikiSnapshotForm form;
    if (PostSnapshot(form, file))
        ProgramLog().MessageFmt("%s posted to wiki.", file);
    else
        ProgramLog().WarningFmt("didn't post %s to wiki.", file);
}

}  // namespace zarn
