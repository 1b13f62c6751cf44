// Secret string values (passwords, logins) on screen: every place the editor
// draws a pin's value (IO boxes, inspector rows, the in-place pin editor and
// the pin tip) shows a mask, and typing a new secret starts from an empty
// password edit, so the stored text never reaches a widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>

#include "MainWindowFixture.h"
#include "core/generic/IONodes.h"
#include "core/generic/Register.h"
#include "core/types/ColorSubType.h"
#include "editor/InfoTip.h"
#include "editor/ViewNode.h"
#include "editor/ViewPin.h"
#include "editor/inplace/FileChooser.h"
#include "editor/inplace/IOBoxEditors.h"
#include "editor/inplace/IOStringComponent.h"
#include "editor/inplace/TempComponents.h"

namespace zarn::test {
namespace {

constexpr const char* KSecretTestPassword = "hunter2";

// "Login (SecretTest)": a user name in the clear and a secret password.
class TKSecretLoginNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Login"; }
    static std::string GetCategory(const TKNodeClass&) { return "SecretTest"; }
    TKSecretLoginNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        User = TKStringPin::New(this, "User", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine, cmpsmNode, 1);
        Password = TKStringPin::New(this, "Password", TKPinMethod(), cmpdInput, StringTypeLib()->Secret,
                                    cmpsmNode, 2);
    }
    TKStringPin* User;
    TKStringPin* Password;
};

// Fails the case when a dialog opens for a secret (and answers Cancel).
class TKSecretRefusingChooser : public IKFileChooser {
public:
    bool ChooseFolder(QWidget*, const QString& Start, QString&) override {
        ADD_FAILURE() << "a folder dialog opened at " << Start.toStdString();
        return false;
    }
    bool ChooseFiles(QWidget*, const QString& Folder, const QString& FileName, const QString&, QStringList&) override {
        ADD_FAILURE() << "a file dialog opened at " << Folder.toStdString() << FileName.toStdString();
        return false;
    }
};

class SecretValuesTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        InitNodeTypes();
        InitColorTypes();
        InitSystemEnums();
        InitIONodes();
        GNodeFactory->Register<TKSecretLoginNode>();
        SetFileChooser(&Chooser);
    }
    void TearDown() override {
        SetFileChooser(nullptr);
        MainWindowTest::TearDown();
        FinalizeIONodes();
        FinalizeColorTypes();
    }

    // The login node (id 1) with Secret as its password, in the root's view:
    // from a string IO box (id 2) linked to it, or, with FromBox false, held
    // by the pin itself (the box stands apart).
    TKViewPatch* OpenLogin(const std::string& Secret, bool FromBox) {
        const std::string value = "slicecount=\"1\" values=\"|" + Secret + "|\"";
        const std::string body =
            "<NODE id=\"1\" nodename=\"Login (SecretTest)\"><BOUNDS type=\"Node\" left=\"1500\" top=\"2400\" "
            "width=\"1575\" height=\"270\"/><PIN pinname=\"User\" slicecount=\"1\" values=\"|ann|\"/>" +
            (FromBox ? "" : "<PIN pinname=\"Password\" " + value + "/>") +
            "</NODE><NODE id=\"2\" nodename=\"IOBox (String)\"><BOUNDS type=\"Node\" left=\"1500\" top=\"900\" "
            "width=\"100\" height=\"100\"/><BOUNDS type=\"Box\" left=\"1500\" top=\"900\" width=\"1800\" "
            "height=\"270\"/>" +
            (FromBox ? "<PIN pinname=\"Input String\" " + value + "/></NODE>" +
                           "<LINK srcnodeid=\"2\" srcpinname=\"Output String\" dstnodeid=\"1\" "
                           "dstpinname=\"Password\"></LINK>"
                     : std::string("</NODE>"));
        return Open(body);
    }
    // A lone editor of SubType in the host window, reporting into Reports.
    TKIOStringComponent* MakeEditor(TKStringSubType* SubType, QWidget* Host) {
        auto* editor = new TKIOStringComponent(false, nullptr, Host);
        editor->SetSubType(SubType);
        editor->SetBoxBounds({10, 10, 120, 20});
        editor->SetComponentMode(cmInABox);
        editor->OnChange = [this](const std::vector<std::string>* Texts, std::int32_t) {
            Reports.push_back(Texts ? *Texts : std::vector<std::string>{"<no change>"});
        };
        return editor;
    }
    static void Send(QWidget* Target, QEvent::Type Type, QPoint At, Qt::MouseButton Button,
                     Qt::KeyboardModifiers Keys = Qt::NoModifier) {
        QMouseEvent event(Type, QPointF(At), QPointF(At), QPointF(Target->mapToGlobal(At)), Button,
                          Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Button), Keys);
        QApplication::sendEvent(Target, &event);
    }
    static void Key(QWidget* Target, int Key) {
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
        QApplication::sendEvent(Target, &press);
    }
    TKSecretRefusingChooser Chooser;
    std::vector<std::vector<std::string>> Reports;
};

// Whatever a secret holds, its cell is drawn exactly as the mask is: the
// length, control characters shown as codes and the path drawing of the
// flag's bit give nothing away. An empty secret draws as an empty cell.
TEST_F(SecretValuesTest, ASecretCellIsDrawnAsTheMaskWhateverItHolds) {
    QWidget host;
    host.resize(200, 60);
    host.show();
    TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Secret, &host);
    editor->show();
    editor->ShowGrid = 1;

    QImage masked(120, 20, QImage::Format_RGB32);
    masked.fill(clSilver);
    QImage blank = masked;
    {
        QPainter painter(&masked);
        painter.setFont(editor->Font);
        painter.setPen(clBlack);
        DrawCellText(painter, QRect(3, 0, 120 - 3 - 2, 20), KSecretMask, ctEndEllipsis | ctWordBreak | ctExpandTabs);
        painter.setPen(clGray);
        painter.drawRect(0, 0, 119, 19);
        QPainter empty(&blank);
        empty.setPen(clGray);
        empty.drawRect(0, 0, 119, 19);
    }
    const struct {
        const char* Text;
        bool ShowCharacters;
    } secrets[] = {
        {KSecretTestPassword, false},
        {"x", false},
        {"a passphrase far longer than the cell it is drawn in", false},
        {"/home/someone/.ssh/id_ed25519", false},
        {"tab\there\nnewline", true},
        {"nul\0inside", false},
    };
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.Text);
        editor->ShowCharacters = secret.ShowCharacters ? 1 : 0;
        editor->SetSliceText(0, secret.Text);
        editor->Invalidate();
        editor->Redraw();
        EXPECT_EQ(editor->ShownText(0).toStdString(), KSecretMask);
        EXPECT_EQ(editor->BackBuffer, masked);
    }
    editor->SetSliceText(0, "");
    editor->Invalidate();
    editor->Redraw();
    EXPECT_EQ(editor->BackBuffer, blank);
    // The same editor bound to a plain string shows the text again.
    editor->SetSubType(StringTypeLib()->SingleLine);
    editor->SetSliceText(0, "ann");
    EXPECT_EQ(editor->ShownText(0).toStdString(), "ann");
}

// However typing starts on a secret, it goes into an empty password edit:
// never the memo, a dialog or the multi-line window, which would show the
// text. Enter with a new text replaces the secret; Escape, an empty entry or
// a connected box keep it.
TEST_F(SecretValuesTest, TypingASecretStartsEmptyAndOnlyANewTextReplacesIt) {
    // A secret that also carries line-break and file-name bits.
    std::unique_ptr<TKStringSubType> fileSecret(
        new TKStringSubType("", -1, sfSecret | sfLineBreaks | sfFileName, "Keys (*.pem)|*.pem"));
    QWidget host;
    host.resize(200, 60);
    host.show();
    // A modal window left open would hang the case: close it and fail.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a modal window opened";
            modal->close();
        }
    });
    guard.start(0);

    const struct {
        const char* Start;
        TKStringSubType* SubType;
        Qt::KeyboardModifiers Keys;
        bool DoubleClick;
    } starts[] = {
        {"right click", StringTypeLib()->Secret, Qt::NoModifier, false},
        {"double click", StringTypeLib()->Secret, Qt::NoModifier, true},
        {"shift right click", StringTypeLib()->Secret, Qt::ShiftModifier, false},
        {"ctrl right click", StringTypeLib()->Secret, Qt::ControlModifier, false},
        {"right click on a file secret with line breaks", fileSecret.get(), Qt::NoModifier, false},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.Start);
        TKIOStringComponent* editor = MakeEditor(start.SubType, &host);
        editor->show();
        editor->SetSliceText(0, KSecretTestPassword);
        if (start.DoubleClick) {
            Send(editor, QEvent::MouseButtonDblClick, QPoint(20, 10), Qt::LeftButton);
        } else {
            Send(editor, QEvent::MouseButtonPress, QPoint(20, 10), Qt::RightButton, start.Keys);
            Send(editor, QEvent::MouseButtonRelease, QPoint(20, 10), Qt::RightButton);
        }
        ASSERT_NE(editor->SecretEdit, nullptr);
        EXPECT_TRUE(editor->SecretEdit->isVisible());
        EXPECT_EQ(editor->SecretEdit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(editor->SecretEdit->text().isEmpty());
        EXPECT_FALSE(editor->Memo->isVisible());
        EXPECT_FALSE(editor->Memo->toPlainText().contains(KSecretTestPassword));
        editor->CommitEdit();
        delete editor;
    }
    guard.stop();

    // What each way of leaving the edit does to the stored secret.
    const struct {
        const char* Ending;
        const char* Typed;
        int Key;  // 0: the edit loses the focus
        const char* Stored;
        const char* Reported;
    } endings[] = {
        {"enter with a new text", "s3same", Qt::Key_Return, "s3same", "s3same"},
        {"escape", "half typed", Qt::Key_Escape, KSecretTestPassword, "<no change>"},
        {"enter on an empty entry", "", Qt::Key_Return, KSecretTestPassword, "<no change>"},
        {"focus lost after typing", "other", 0, "other", "other"},
        {"focus lost without typing", "", 0, KSecretTestPassword, "<no change>"},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.Ending);
        Reports.clear();
        TKIOStringComponent* editor = MakeEditor(StringTypeLib()->Secret, &host);
        editor->show();
        editor->SetSliceText(0, KSecretTestPassword);
        editor->Redraw();
        Send(editor, QEvent::MouseButtonDblClick, QPoint(20, 10), Qt::LeftButton);
        ASSERT_TRUE(editor->SecretEdit && editor->SecretEdit->isVisible());
        editor->SecretEdit->setText(ending.Typed);
        if (ending.Key) {
            Key(editor->SecretEdit, ending.Key);
        } else {
            QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
            QApplication::sendEvent(editor->SecretEdit, &out);
        }
        EXPECT_FALSE(editor->SecretEdit->isVisible());
        EXPECT_TRUE(editor->SecretEdit->text().isEmpty()) << "the typed text stays in the hidden edit";
        EXPECT_EQ(editor->GetSliceText(0), ending.Stored);
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_EQ(Reports[0], std::vector<std::string>{ending.Reported});
        EXPECT_EQ(editor->PaintingEnabled, 1);
        delete editor;
    }
}

// In a patch: the IO box feeding a password takes the secret kind and shows
// the mask; the inspector row of the password and the tips of both pins do
// too, while the user name stays readable.
TEST_F(SecretValuesTest, TheIOBoxTheInspectorAndTheTipsShowThePasswordMasked) {
    TKViewPatch* view = OpenLogin(KSecretTestPassword, true);
    ASSERT_NE(view, nullptr);
    TKPatch* root = GPatchFactory->RootPatch;
    auto* login = dynamic_cast<TKSecretLoginNode*>(root->GetChild(0));
    auto* box = dynamic_cast<TKStringNode*>(root->GetChild(1));
    ASSERT_TRUE(login && box);
    login->Password->Update(false);
    ASSERT_EQ(login->Password->GetString(0), KSecretTestPassword);

    auto* boxEditor = dynamic_cast<TKIOStringBoxEditor*>(box->Component);
    ASSERT_NE(boxEditor, nullptr);
    Frame();
    EXPECT_TRUE(boxEditor->IsSecret()) << "the box did not take the password's kind";
    EXPECT_EQ(boxEditor->GetSliceText(0), KSecretTestPassword);
    EXPECT_EQ(boxEditor->ShownText(0).toStdString(), KSecretMask);

    TKInspektor* inspector = OpenInspector(root);
    ASSERT_NE(inspector, nullptr);
    GGlobals->SetActiveDockForm(view);
    Select(view, {0});
    Frame();
    TKMultiControl* password = Row(inspector, "Password");
    TKMultiControl* user = Row(inspector, "User");
    ASSERT_TRUE(password && user);
    ASSERT_EQ(password->Editor, password->StringEditor);
    EXPECT_EQ(password->StringEditor->ShownText(0).toStdString(), KSecretMask);
    EXPECT_EQ(user->StringEditor->ShownText(0).toStdString(), "ann");
    // The slice view of the password masks as well.
    password->ToggleSliceView();
    Frame();
    ASSERT_NE(inspector->SliceView->Editor, nullptr);
    EXPECT_EQ(inspector->SliceView->StringEditor->ShownText(0).toStdString(), KSecretMask);
    password->ToggleSliceView();

    const struct {
        TKViewPin* Pin;
        const char* Shown;
    } tips[] = {
        {view->GetViewNode(0)->FindInputPin("Password"), "Password: \r\n***"},
        {view->GetViewNode(1)->FindOutputPin("Output String"), "Output String: \r\n***"},
        {view->GetViewNode(0)->FindInputPin("User"), "User: \r\nann"},
    };
    for (const auto& tip : tips) {
        ASSERT_NE(tip.Pin, nullptr);
        GInfoTip->ShowPinTip(tip.Pin);
        Frame();
        EXPECT_EQ(GInfoTip->LastText, tip.Shown);
    }

    // For a look: the box, the inspector and the tip over the password.
    GInfoTip->ShowPinTip(view->GetViewNode(0)->FindInputPin("Password"));
    Frame();
    if (const char* folder = std::getenv("ZARN_SHOT_DIR")) {
        QImage picture(1000, 520, QImage::Format_RGB32);
        picture.fill(QColor(40, 40, 40));
        QPainter painter(&picture);
        for (QWidget* window : std::initializer_list<QWidget*>{view, inspector, GInfoTip})
            painter.drawPixmap(window->geometry().topLeft(), window->grab());
        painter.end();
        std::filesystem::create_directories(folder);
        picture.save(QString::fromStdString(std::string(folder) + "/secret-values.png"));
    }
}

// The pin tip's text for a secret, by what the pin holds.
TEST_F(SecretValuesTest, ASecretPinsTipTellsHowManySlicesButNotWhatTheyHold) {
    TKViewPatch* view = OpenLogin(KSecretTestPassword, false);
    ASSERT_NE(view, nullptr);
    auto* login = dynamic_cast<TKSecretLoginNode*>(GPatchFactory->RootPatch->GetChild(0));
    ASSERT_NE(login, nullptr);
    const struct {
        std::vector<std::string> Slices;
        std::string Tip;
    } cases[] = {
        {{}, std::string(EmptySliceText)},
        {{""}, ""},
        {{KSecretTestPassword}, "***"},
        {{"a", "b", "a"}, "(3): ***"},
    };
    for (const auto& c : cases) {
        TKPatchAction* action = view->Patch->NewPatchAction();
        TKPinAction* pin = action->AddNode(1)->AddPin("Password");
        pin->SetSliceCount(static_cast<std::int32_t>(c.Slices.size()));
        for (const std::string& text : c.Slices) pin->AddValue(text);
        Perform(action);
        EXPECT_EQ(PinTipText(login->Password), c.Tip) << c.Slices.size();
    }
    // A plain pin's tip is its hint.
    EXPECT_EQ(PinTipText(login->User), login->User->GetHintText());
}

// The in-place editor of a password pin in the patch view: the pin's text
// is never put into a typing widget; what is typed is written to the pin.
TEST_F(SecretValuesTest, ThePinEditorOfAPasswordTypesIntoAnEmptyPasswordEdit) {
    TKViewPatch* view = OpenLogin(KSecretTestPassword, false);
    ASSERT_NE(view, nullptr);
    auto* login = dynamic_cast<TKSecretLoginNode*>(GPatchFactory->RootPatch->GetChild(0));
    ASSERT_NE(login, nullptr);
    ASSERT_EQ(login->Password->GetString(0), KSecretTestPassword);

    view->OpenPinEditor(view->GetViewNode(0)->FindInputPin("Password"), Qt::NoModifier);
    QApplication::processEvents();
    TKIOStringComponent* editor = GTempStringComponent();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->ShownText(0).toStdString(), KSecretMask);
    ASSERT_NE(editor->SecretEdit, nullptr);
    ASSERT_TRUE(editor->SecretEdit->isVisible());
    EXPECT_TRUE(editor->SecretEdit->text().isEmpty());
    EXPECT_FALSE(editor->Memo->isVisible());
    editor->SecretEdit->setText("n3w");
    Key(editor->SecretEdit, Qt::Key_Return);
    Frame();
    EXPECT_EQ(login->Password->GetString(0), "n3w");
}

}  // namespace
}  // namespace zarn::test
