// The in-place editor of an IO box, as the box drives it. The editor's box
// components implement it (next to IKNodeComponent); every operation has an
// empty default, so an editor implements what its kind shows. Headless there
// is no editor and the boxes only compute.
#pragma once

#include <cstdint>
#include <string>

#include "utils/ColorUtils.h"

namespace zarn {

class TKIONode;
class TKSubType;

// The value box's view settings, as its configuration pins hold them.
struct TKIOValueSettings {
    bool ShowValue = true;
    bool ShowSlider = false;
    bool ShowConnections = false;
    bool ShowBackground = false;
    bool StickySlider = true;
    bool AllowMouseOffset = true;
    std::int32_t SliderAlignment = 0;
    std::int32_t SliderConstraints = 0;
    std::int32_t SliderBehavior = 0;
};

class IKIOEditor {
public:
    virtual ~IKIOEditor() = default;

    // --- every box ------------------------------------------------------------------
    // The box it edits: edits go to its edit handlers, Alt+right-click to
    // its ResetToDefaults.
    virtual void SetIONode(TKIONode*) {}
    virtual void SetSubType(TKSubType*) {}
    virtual void SetUserName(const std::string&) {}
    virtual void SetFont(const std::string& /*Name*/, std::int32_t /*Size*/) {}
    virtual void SetColumns(std::int32_t) {}
    virtual void SetRows(std::int32_t) {}
    virtual void SetPages(std::int32_t) {}
    virtual void SetShowGrid(bool) {}
    virtual void SetShowSliceIndex(bool) {}
    // The box's slice count; the editor shows min(count, rows x columns) cells.
    virtual void SetSliceCount(std::int32_t) {}
    // How many cells it shows now, and how many slices one page holds.
    virtual std::int32_t VisibleSlices() const { return 0; }
    virtual std::int32_t PageSlices() const { return 1; }
    // An empty spread shows the empty mark instead of cells.
    virtual void SetEmpty(bool) {}
    virtual void SetSliceOffset(std::int32_t) {}
    virtual void Redraw() {}
    virtual void RequestRepaint() {}

    // --- one kind each ------------------------------------------------------------------
    virtual void SetSliceX(std::int32_t /*Cell*/, double) {}
    virtual void SetSliceY(std::int32_t /*Cell*/, double) {}
    virtual void SetSliceText(std::int32_t /*Cell*/, const std::string&) {}
    virtual void SetSliceValue(std::int32_t /*Cell*/, const std::string& /*EntryName*/) {}
    virtual void SetSliceColor(std::int32_t /*Cell*/, const TKColor&) {}
    virtual void SetValueSettings(const TKIOValueSettings&) {}
    virtual void SetMinimum(double) {}
    virtual void SetMaximum(double) {}
    virtual void SetCharacterEncoding(std::int32_t) {}
    virtual void SetShowCharacters(bool) {}
    virtual void SetEnumStyle(std::int32_t) {}
    virtual void SetColorShowValue(bool) {}
    virtual void SetChooserStyle(std::int32_t) {}
};

}  // namespace zarn
