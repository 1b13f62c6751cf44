#include "editor/inplace/TempComponents.h"

#include <QPointer>
#include <initializer_list>

namespace zarn {

namespace {

struct TKTempComponents {
    bool Created = false;
    QPointer<TKIOValueComponent> Value;
    QPointer<TKIOStringComponent> String;
    QPointer<TKIOColorComponent> Color;
    QPointer<TKIOEnumComponent> Enum;
};
TKTempComponents GTemp;

template <typename T>
T* Ensure(QPointer<T>& Editor) {
    if (!GTemp.Created) return nullptr;
    if (!Editor) {
        auto* editor = new T(true, nullptr, nullptr);
        editor->SetComponentMode(cmInABox);
        editor->SetBoxBounds(TempComponentParking);
        editor->hide();  // shown only while it edits a pin
        editor->IsInPlaceEditor = 1;
        Editor = editor;
    }
    return Editor.data();
}

template <typename T>
void Free(QPointer<T>& Editor) {
    delete Editor.data();
    Editor = nullptr;
}

}  // namespace

void CreateTempComponents() {
    GTemp.Created = true;
    Ensure(GTemp.Value);
    Ensure(GTemp.String);
    Ensure(GTemp.Color);
    Ensure(GTemp.Enum);
}

void FreeTempComponents() {
    Free(GTemp.Enum);
    Free(GTemp.Color);
    Free(GTemp.String);
    Free(GTemp.Value);
    GTemp.Created = false;
}

TKIOValueComponent* GTempValueComponent() { return Ensure(GTemp.Value); }
TKIOStringComponent* GTempStringComponent() { return Ensure(GTemp.String); }
TKIOColorComponent* GTempColorComponent() { return Ensure(GTemp.Color); }
TKIOEnumComponent* GTempEnumComponent() { return Ensure(GTemp.Enum); }

void AttachTempComponents(QWidget* Flow, TKPatch* Patch) {
    if (!GTemp.Created) return;
    for (TKIOComponent* editor : std::initializer_list<TKIOComponent*>{
             GTempValueComponent(), GTempStringComponent(), GTempColorComponent(), GTempEnumComponent()}) {
        editor->SetParent(Flow);
    }
    GTempStringComponent()->Patch = Patch;
}

void ReleaseTempComponents(QWidget* Flow) {
    if (!GTemp.Created || !Flow) return;
    // The handlers go before the editor hides: typing in it ends when it
    // loses the focus, and reported into the view that was going.
    const auto onFlow = [Flow](TKIOComponent* Editor) {
        if (!Editor || Editor->parentWidget() != Flow) return false;
        Editor->OnAltClick = nullptr;
        return true;
    };
    const auto takeOff = [](TKIOComponent* Editor) {
        ParkTempComponent(Editor);
        Editor->SetParent(nullptr);
    };
    if (TKIOValueComponent* value = GTempValueComponent(); onFlow(value)) {
        value->OnChangeY = nullptr;
        value->OnTextDone = nullptr;
        takeOff(value);
    }
    if (TKIOStringComponent* text = GTempStringComponent(); onFlow(text)) {
        text->OnChange = nullptr;
        text->Patch = nullptr;
        takeOff(text);
    }
    if (TKIOColorComponent* color = GTempColorComponent(); onFlow(color)) {
        color->OnChange = nullptr;
        takeOff(color);
    }
    if (TKIOEnumComponent* entries = GTempEnumComponent(); onFlow(entries)) {
        entries->OnChange = nullptr;
        entries->PullDownList->hide();
        takeOff(entries);
    }
}

void ParkTempComponent(TKIOComponent* Editor) {
    if (!Editor) return;
    Editor->SetBoxBounds(TempComponentParking);
    // Parked off the patch, but a canvas zoomed far out brought the parking
    // place into view: a grey "(nil)" box lay over the view's corner.
    Editor->hide();
}

}  // namespace zarn
