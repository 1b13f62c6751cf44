// The forms of a web page as the HTML URL renderer reads and fills them: one
// controller per read of the page, one form per <form> in document order, one
// element per field. Built from the page's form snapshot (JSON, written by the
// snapshot script of the browser window), so the model runs and tests without a
// browser.
//
// Snapshot: {"forms":[{"name":..., "elements":[field, ...]}, ...]} with every
// INPUT, TEXTAREA and SELECT descendant of the form, in document order:
//   {"tag": "INPUT", "parent": "FORM", "type": "text", "name": "q",
//    "value": current value, "valueAttr": the "value" attribute or null,
//    "text": innerText, "checked": false,
//    "options": [{"valueAttr": ..., "text": ..., "selected": true}, ...]}
// Selection state is the live DOM state (checked, selected), never the markup's
// attributes. Texts arrive in UTF-8 and are held in the program's code page.
//
// Buttons (image, button, submit) are dropped; fields of one type and name (radio
// groups, check boxes, repeated names) merge into the first of them, whose value
// text lists the selected values as comma text. A password field's value never
// enters the model: its value text is always empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

enum TKHTMLElementKind : std::uint8_t {
    hekInputField = 0,
    hekTextArea = 1,
    hekSelectionList = 2,
    hekButton = 3,
};

struct TKFormElementValue {
    std::string Text;
    bool Selected = false;
};

class TKHTMLFormElement {
public:
    // Upper case.
    std::string TagName;
    std::string ParentTagName;
    // "OPTION" for a selection list, "none" otherwise.
    std::string OptionTag = "none";
    // Lower case: the input's type ("text" when the markup names none), "select"
    // or "textarea".
    std::string TypeName;
    TKHTMLElementKind Kind = hekInputField;
    // Check boxes and selection lists.
    bool Multiple = false;
    std::string Name;
    // The comma text of the selected values.
    std::string ValueText;
    std::vector<TKFormElementValue> Values;
    // The field's place among the form's INPUT, TEXTAREA and SELECT descendants:
    // how the page finds it again.
    std::int32_t FieldIndex = 0;

    bool IsPassword() const { return TypeName == "password"; }
    // Radio buttons and check boxes: setting them checks the listed values.
    bool IsCheckable() const { return TypeName == "radio" || TypeName == "checkbox"; }
    void RebuildValueText();
};

class TKHTMLForm {
public:
    std::string Name;
    // The form's index in the document.
    std::int32_t Index = 0;
    std::vector<std::unique_ptr<TKHTMLFormElement>> Elements;

    std::int32_t ElementCount() const { return static_cast<std::int32_t>(Elements.size()); }
};

class TKHTMLFormController {
public:
    // The model of one snapshot; null with Error set when the text is no snapshot.
    static std::unique_ptr<TKHTMLFormController> FromSnapshot(std::string_view Json, std::string* Error = nullptr);

    std::vector<std::unique_ptr<TKHTMLForm>> Forms;

    std::int32_t FormCount() const { return static_cast<std::int32_t>(Forms.size()); }
    // All forms' elements together.
    std::int32_t ElementCount() const;
    // Element Slice of all forms' elements in publishing order (forms in document
    // order, elements in form order); null past the end.
    TKHTMLFormElement* ElementAt(std::int32_t Slice, std::int32_t* FormIndex = nullptr) const;
};

// What setting a value asks of the page: the field (form index, field index, type
// and name, so that the page finds every radio or check box of the group) and the
// text. Radio buttons, check boxes and selection lists take the comma text as a
// list of values: those are checked or selected, the others not (a single list or
// a radio group takes the first match).
struct TKHTMLFieldWrite {
    std::int32_t Form = 0;
    std::int32_t FieldIndex = 0;
    TKHTMLElementKind Kind = hekInputField;
    std::string TypeName;
    std::string Name;
    // UTF-8, as the page takes it.
    std::string Text;
    // Checkable fields and selection lists: the items of Text's comma text (UTF-8).
    std::vector<std::string> Values;
};

TKHTMLFieldWrite MakeFieldWrite(std::int32_t Form, const TKHTMLFormElement& Element, const std::string& Text);

}  // namespace zarn
