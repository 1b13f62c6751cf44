#include "nodes/html/HTMLForms.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>

#include "utils/AnsiText.h"
#include "utils/StringLists.h"

namespace zarn {

namespace {

std::string TextOf(const QJsonValue& Value) { return Utf8ToAnsi(Value.toString().toStdString()); }

std::string Upper(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return Text;
}

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return Text;
}

// The "value" attribute, or the inner text when the attribute is empty or absent.
std::string ValueOrText(const QJsonObject& Node) {
    std::string value = TextOf(Node.value("valueAttr"));
    return value.empty() ? TextOf(Node.value("text")) : value;
}

// Null for tags that are no form fields.
std::unique_ptr<TKHTMLFormElement> ReadElement(const QJsonObject& Field, std::int32_t FieldIndex) {
    auto element = std::make_unique<TKHTMLFormElement>();
    element->TagName = Upper(TextOf(Field.value("tag")));
    element->ParentTagName = Upper(TextOf(Field.value("parent")));
    element->Name = TextOf(Field.value("name"));
    element->FieldIndex = FieldIndex;
    if (element->TagName == "INPUT") {
        element->TypeName = Lower(TextOf(Field.value("type")));
        if (element->TypeName.empty()) element->TypeName = "text";
        const std::string& type = element->TypeName;
        if (type == "image" || type == "button" || type == "submit") {
            element->Kind = hekButton;
            return element;
        }
        element->Multiple = type == "checkbox";
        if (element->IsCheckable())
            element->Values.push_back({ValueOrText(Field), Field.value("checked").toBool()});
        else if (element->IsPassword())
            element->Values.push_back({std::string(), true});
        else
            element->Values.push_back({TextOf(Field.value("value")), true});
    } else if (element->TagName == "SELECT") {
        element->OptionTag = "OPTION";
        element->TypeName = "select";
        element->Kind = hekSelectionList;
        element->Multiple = true;
        for (const QJsonValue option : Field.value("options").toArray()) {
            const QJsonObject item = option.toObject();
            element->Values.push_back({ValueOrText(item), item.value("selected").toBool()});
        }
    } else if (element->TagName == "TEXTAREA") {
        element->TypeName = "textarea";
        element->Kind = hekTextArea;
        element->Values.push_back({TextOf(Field.value("value")), true});
    } else {
        return nullptr;
    }
    element->RebuildValueText();
    return element;
}

void DropButtons(TKHTMLForm& Form) {
    std::erase_if(Form.Elements, [](const std::unique_ptr<TKHTMLFormElement>& e) { return e->Kind == hekButton; });
}

// A later element of the same type and name gives its values to the first one.
void MergeGroups(TKHTMLForm& Form) {
    auto& elements = Form.Elements;
    for (std::size_t p = 0; p < elements.size(); ++p) {
        bool merged = false;
        for (std::size_t q = p + 1; q < elements.size();) {
            if (elements[q]->TypeName == elements[p]->TypeName && elements[q]->Name == elements[p]->Name) {
                auto& values = elements[p]->Values;
                values.insert(values.end(), elements[q]->Values.begin(), elements[q]->Values.end());
                elements.erase(elements.begin() + std::ptrdiff_t(q));
                merged = true;
            } else {
                ++q;
            }
        }
        if (merged) elements[p]->RebuildValueText();
    }
}

}  // namespace

void TKHTMLFormElement::RebuildValueText() {
    if (IsPassword()) {
        ValueText.clear();
        return;
    }
    TKStringList selected;
    for (const TKFormElementValue& value : Values)
        if (value.Selected) selected.Add(value.Text);
    ValueText = selected.GetCommaText();
}

std::unique_ptr<TKHTMLFormController> TKHTMLFormController::FromSnapshot(std::string_view Json, std::string* Error) {
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(Json.data(), static_cast<qsizetype>(Json.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value("forms").isArray()) {
        if (Error) *Error = "not a form snapshot";
        return nullptr;
    }
    auto controller = std::make_unique<TKHTMLFormController>();
    std::int32_t formIndex = 0;
    for (const QJsonValue formValue : document.object().value("forms").toArray()) {
        const QJsonObject formObject = formValue.toObject();
        auto form = std::make_unique<TKHTMLForm>();
        form->Name = TextOf(formObject.value("name"));
        form->Index = formIndex++;
        std::int32_t fieldIndex = 0;
        for (const QJsonValue field : formObject.value("elements").toArray())
            if (auto element = ReadElement(field.toObject(), fieldIndex++)) form->Elements.push_back(std::move(element));
        DropButtons(*form);
        MergeGroups(*form);
        controller->Forms.push_back(std::move(form));
    }
    return controller;
}

std::int32_t TKHTMLFormController::ElementCount() const {
    std::int32_t count = 0;
    for (const auto& form : Forms) count += form->ElementCount();
    return count;
}

TKHTMLFormElement* TKHTMLFormController::ElementAt(std::int32_t Slice, std::int32_t* FormIndex) const {
    if (Slice < 0) return nullptr;
    for (const auto& form : Forms) {
        if (Slice < form->ElementCount()) {
            if (FormIndex) *FormIndex = form->Index;
            return form->Elements[std::size_t(Slice)].get();
        }
        Slice -= form->ElementCount();
    }
    return nullptr;
}

TKHTMLFieldWrite MakeFieldWrite(std::int32_t Form, const TKHTMLFormElement& Element, const std::string& Text) {
    TKHTMLFieldWrite write;
    write.Form = Form;
    write.FieldIndex = Element.FieldIndex;
    write.Kind = Element.Kind;
    write.TypeName = Element.TypeName;
    write.Name = Element.Name;
    write.Text = AnsiToUtf8(Text);
    if (Element.Kind == hekSelectionList || Element.IsCheckable()) {
        TKStringList items;
        items.SetCommaText(Text);
        for (const std::string& item : items.Strings()) write.Values.push_back(AnsiToUtf8(item));
    }
    return write;
}

}  // namespace zarn
