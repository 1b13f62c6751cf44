#include "platform/media/InPlaceElement.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

namespace zarn::media {

namespace {

struct TKInPlaceElement {
    GstBaseTransform Parent;
    TKInPlaceHandler* Handler;
};

struct TKInPlaceElementClass {
    GstBaseTransformClass Parent;
};

GstFlowReturn InPlaceTransform(GstBaseTransform* Trans, GstBuffer* Buffer) {
    TKInPlaceHandler* handler = reinterpret_cast<TKInPlaceElement*>(Trans)->Handler;
    if (!handler) return GST_FLOW_OK;
    GstMapInfo map;
    if (!gst_buffer_map(Buffer, &map, GST_MAP_READWRITE)) return GST_FLOW_ERROR;
    handler->Process(map.data, map.size);
    gst_buffer_unmap(Buffer, &map);
    return GST_FLOW_OK;
}

gboolean InPlaceSetCaps(GstBaseTransform* Trans, GstCaps* In, GstCaps*) {
    TKInPlaceHandler* handler = reinterpret_cast<TKInPlaceElement*>(Trans)->Handler;
    return !handler || handler->SetCaps(In);
}

void InPlaceClassInit(gpointer Class, gpointer) {
    auto* element = GST_ELEMENT_CLASS(Class);
    gst_element_class_set_static_metadata(element, "In-place processing", "Filter", "Changes buffers in place",
                                          "zarn");
    GstCaps* any = gst_caps_new_any();
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, any));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, any));
    gst_caps_unref(any);
    auto* trans = GST_BASE_TRANSFORM_CLASS(Class);
    trans->transform_ip = &InPlaceTransform;
    trans->set_caps = &InPlaceSetCaps;
    trans->passthrough_on_same_caps = FALSE;
}

void InPlaceInstanceInit(GTypeInstance* Instance, gpointer) {
    auto* self = reinterpret_cast<TKInPlaceElement*>(Instance);
    self->Handler = nullptr;
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(Instance), TRUE);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(Instance), FALSE);
}

GType InPlaceElementType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_BASE_TRANSFORM, "ZarnInPlaceElement", sizeof(TKInPlaceElementClass), &InPlaceClassInit,
        sizeof(TKInPlaceElement), &InPlaceInstanceInit, static_cast<GTypeFlags>(0));
    return type;
}

}  // namespace

GstElement* MakeInPlaceElement(TKInPlaceHandler* Handler, const char* Name) {
    auto* e = GST_ELEMENT(g_object_new(InPlaceElementType(), Name ? "name" : nullptr, Name, nullptr));
    reinterpret_cast<TKInPlaceElement*>(e)->Handler = Handler;
    return e;
}

}  // namespace zarn::media
