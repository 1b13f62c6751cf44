#include "editor/inplace/IOBoxEditors.h"

#include <vector>

#include "core/generic/IONodes.h"
#include "editor/QtText.h"
#include "platform/ui/FlowCanvas.h"

namespace zarn {

template <typename TEditor>
QWidget* TKIOBoxEditor<TEditor>::BoxHost(QWidget* Parent) {
    if (auto* canvas = dynamic_cast<KFlowCanvas*>(Parent)) return canvas->viewport();
    return Parent;
}

template <typename TEditor>
void TKIOBoxEditor<TEditor>::SetFont(const std::string& Name, std::int32_t Size) {
    TKIOComponent::SetFont(AnsiToQString(Name), Size);
}

template <typename TEditor>
void TKIOBoxEditor<TEditor>::ConnectReset(TKIONode* Box) {
    this->OnAltClick = [Box](std::int32_t Slice) { Box->ResetToDefaults(Slice); };
}

// ---------------------------------------------------------------------------

void TKIOValueBoxEditor::SetIONode(TKIONode* Box) {
    auto* box = dynamic_cast<TKValueNode*>(Box);
    if (!box) return;
    OnChangeX = [box](std::int32_t Slice, double Value) { box->EditX(Slice, Value); };
    OnChangeY = [box](std::int32_t Slice, double Value) { box->EditY(Slice, Value); };
    ConnectReset(Box);
}

void TKIOValueBoxEditor::SetValueSettings(const TKIOValueSettings& Settings) {
    ShowValue = Settings.ShowValue ? 1 : 0;
    ShowSlider = Settings.ShowSlider ? 1 : 0;
    ShowConnections = Settings.ShowConnections ? 1 : 0;
    ShowBackground = Settings.ShowBackground ? 1 : 0;
    StickySlider = Settings.StickySlider ? 1 : 0;
    AllowMouseOffset = Settings.AllowMouseOffset ? 1 : 0;
    // The entries of the box's enumerations are in the editor's order; an
    // ordinal outside them (a box without the entry) keeps the first.
    auto pick = [](std::int32_t Ordinal, std::int32_t Count) { return Ordinal >= 0 && Ordinal < Count ? Ordinal : 0; };
    SliderAlignment = static_cast<TKSliderAlignment>(pick(Settings.SliderAlignment, saNone + 1));
    SliderConstraints = static_cast<TKSliderConstraints>(pick(Settings.SliderConstraints, scNone + 1));
    SliderBehavior = static_cast<TKSliderBehavior>(pick(Settings.SliderBehavior, sbBang + 1));
}

// ---------------------------------------------------------------------------

void TKIOStringBoxEditor::SetIONode(TKIONode* Box) {
    auto* box = dynamic_cast<TKStringNode*>(Box);
    if (!box) return;
    OnChange = [box](const std::vector<std::string>* Texts, std::int32_t Slice) {
        if (Texts) box->EditStrings(*Texts, Slice);
    };
    ConnectReset(Box);
}

void TKIOStringBoxEditor::SetCharacterEncoding(std::int32_t Encoding) {
    TKIOStringComponent::SetCharacterEncoding(Encoding == cmstUTF8 ? cmstUTF8 : cmstANSI);
    Invalidate();
}

void TKIOStringBoxEditor::SetShowCharacters(bool Value) { ShowCharacters = Value ? 1 : 0; }

// ---------------------------------------------------------------------------

void TKIOEnumBoxEditor::SetIONode(TKIONode* Box) {
    auto* box = dynamic_cast<TKEnumNode*>(Box);
    if (!box) return;
    OnChange = [box](const std::vector<std::string>* Names, std::int32_t Slice) {
        if (Names) box->EditEntries(*Names, Slice);
    };
    ConnectReset(Box);
}

void TKIOEnumBoxEditor::SetEnumStyle(std::int32_t Style) { EnumStyle = Style == esList ? esList : esPullDown; }

// ---------------------------------------------------------------------------

void TKIOColorBoxEditor::SetIONode(TKIONode* Box) {
    auto* box = dynamic_cast<TKColorNode*>(Box);
    if (!box) return;
    OnChange = [box](const TKColor& Color, std::int32_t Slice) { box->EditColor(Color, Slice); };
    ConnectReset(Box);
}

void TKIOColorBoxEditor::SetColorShowValue(bool Value) { ShowValue = Value ? 1 : 0; }

void TKIOColorBoxEditor::SetChooserStyle(std::int32_t Style) {
    TKIOColorComponent::SetChooserStyle(Style == csRGBASlider   ? csRGBASlider
                                        : Style == csHSVASlider ? csHSVASlider
                                                                : csHSVAField);
}

// ---------------------------------------------------------------------------

namespace {

template <typename TBoxEditor>
IKNodeComponent* NewBoxEditor(TKBigNode* Node, TKControlParent Parent) {
    return new TBoxEditor(Node, static_cast<QWidget*>(Parent));
}

}  // namespace

void RegisterIOBoxEditors() {
    RegisterComponentFactory(NodeClassOf<TKValueNode>(), &NewBoxEditor<TKIOValueBoxEditor>);
    RegisterComponentFactory(NodeClassOf<TKStringNode>(), &NewBoxEditor<TKIOStringBoxEditor>);
    RegisterComponentFactory(NodeClassOf<TKEnumNode>(), &NewBoxEditor<TKIOEnumBoxEditor>);
    RegisterComponentFactory(NodeClassOf<TKColorNode>(), &NewBoxEditor<TKIOColorBoxEditor>);
    RegisterComponentFactory(NodeClassOf<TKNodeNode>(), &NewBoxEditor<TKIONodeBoxEditor>);
}

void UnregisterIOBoxEditors() {
    RegisterComponentFactory(NodeClassOf<TKValueNode>(), nullptr);
    RegisterComponentFactory(NodeClassOf<TKStringNode>(), nullptr);
    RegisterComponentFactory(NodeClassOf<TKEnumNode>(), nullptr);
    RegisterComponentFactory(NodeClassOf<TKColorNode>(), nullptr);
    RegisterComponentFactory(NodeClassOf<TKNodeNode>(), nullptr);
}

}  // namespace zarn
