// The settings of a filter's elements as texts, for property dialogs.
#include <gst/gst.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/media/FilterGraph.h"
#include "platform/media/PropertyPages.h"

namespace zarn::media {

namespace {

IKPropertyPageService* GService = nullptr;

std::string RealText(double V) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), V);
    return std::string(buf, r.ptr);
}

template <typename F>
void ForEachElement(GstElement* Bin, F&& Visit) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(Bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        Visit(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// Only settings a user can sensibly type: plain values and choices.
bool Describe(GObject* Object, GParamSpec* Spec, TKFilterProperty& P) {
    if (!(Spec->flags & G_PARAM_READABLE)) return false;
    const GType type = G_PARAM_SPEC_VALUE_TYPE(Spec);
    GValue v = G_VALUE_INIT;
    g_value_init(&v, type);
    g_object_get_property(Object, Spec->name, &v);
    bool ok = true;
    if (type == G_TYPE_BOOLEAN) {
        P.Kind = TKFilterProperty::fpBool;
        P.Value = g_value_get_boolean(&v) ? "1" : "0";
        P.Min = 0, P.Max = 1;
    } else if (G_IS_PARAM_SPEC_INT(Spec)) {
        P.Kind = TKFilterProperty::fpInt;
        P.Value = std::to_string(g_value_get_int(&v));
        P.Min = G_PARAM_SPEC_INT(Spec)->minimum, P.Max = G_PARAM_SPEC_INT(Spec)->maximum;
    } else if (G_IS_PARAM_SPEC_UINT(Spec)) {
        P.Kind = TKFilterProperty::fpInt;
        P.Value = std::to_string(g_value_get_uint(&v));
        P.Min = G_PARAM_SPEC_UINT(Spec)->minimum, P.Max = G_PARAM_SPEC_UINT(Spec)->maximum;
    } else if (G_IS_PARAM_SPEC_DOUBLE(Spec)) {
        P.Kind = TKFilterProperty::fpReal;
        P.Value = RealText(g_value_get_double(&v));
        P.Min = G_PARAM_SPEC_DOUBLE(Spec)->minimum, P.Max = G_PARAM_SPEC_DOUBLE(Spec)->maximum;
    } else if (G_IS_PARAM_SPEC_FLOAT(Spec)) {
        P.Kind = TKFilterProperty::fpReal;
        P.Value = RealText(g_value_get_float(&v));
        P.Min = G_PARAM_SPEC_FLOAT(Spec)->minimum, P.Max = G_PARAM_SPEC_FLOAT(Spec)->maximum;
    } else if (G_IS_PARAM_SPEC_ENUM(Spec)) {
        P.Kind = TKFilterProperty::fpChoice;
        GEnumClass* e = G_PARAM_SPEC_ENUM(Spec)->enum_class;
        for (guint i = 0; i < e->n_values; ++i) P.Choices.emplace_back(e->values[i].value_nick);
        const GEnumValue* cur = g_enum_get_value(e, g_value_get_enum(&v));
        P.Value = cur ? cur->value_nick : "";
    } else if (type == G_TYPE_STRING) {
        P.Kind = TKFilterProperty::fpText;
        const char* s = g_value_get_string(&v);
        P.Value = s ? s : "";
    } else {
        ok = false;
    }
    g_value_unset(&v);
    P.Writable = (Spec->flags & G_PARAM_WRITABLE) && !(Spec->flags & G_PARAM_CONSTRUCT_ONLY);
    const char* blurb = g_param_spec_get_blurb(Spec);
    P.Blurb = blurb ? blurb : "";
    return ok;
}

// Text to the GValue of Spec; false when it does not fit.
bool ParseValue(GParamSpec* Spec, const std::string& Text, GValue& V) {
    const GType type = G_PARAM_SPEC_VALUE_TYPE(Spec);
    g_value_init(&V, type);
    const char* b = Text.data();
    const char* e = b + Text.size();
    if (type == G_TYPE_BOOLEAN) {
        if (Text != "0" && Text != "1") return false;
        g_value_set_boolean(&V, Text == "1");
    } else if (G_IS_PARAM_SPEC_INT(Spec) || G_IS_PARAM_SPEC_UINT(Spec)) {
        long long n = 0;
        if (std::from_chars(b, e, n).ptr != e || Text.empty()) return false;
        if (G_IS_PARAM_SPEC_INT(Spec))
            g_value_set_int(&V, static_cast<int>(n));
        else
            g_value_set_uint(&V, static_cast<unsigned>(n));
    } else if (G_IS_PARAM_SPEC_DOUBLE(Spec) || G_IS_PARAM_SPEC_FLOAT(Spec)) {
        double d = 0;
        if (std::from_chars(b, e, d).ptr != e || Text.empty() || !std::isfinite(d)) return false;
        if (G_IS_PARAM_SPEC_DOUBLE(Spec))
            g_value_set_double(&V, d);
        else
            g_value_set_float(&V, static_cast<float>(d));
    } else if (G_IS_PARAM_SPEC_ENUM(Spec)) {
        const GEnumValue* ev = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(Spec)->enum_class, Text.c_str());
        if (!ev) return false;
        g_value_set_enum(&V, ev->value);
    } else if (type == G_TYPE_STRING) {
        g_value_set_string(&V, Text.c_str());
    } else {
        return false;
    }
    // Out of range: refused rather than clamped behind the user's back.
    return !g_param_value_validate(Spec, &V);
}

}  // namespace

std::vector<TKFilterProperty> IBaseFilter::GetProperties() const {
    std::vector<TKFilterProperty> result;
    ForEachElement(FBin, [&](GstElement* e) {
        guint n = 0;
        GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(e), &n);
        for (guint i = 0; i < n; ++i) {
            if (g_str_equal(specs[i]->name, "name") || g_str_equal(specs[i]->name, "parent")) continue;
            TKFilterProperty p;
            p.Name = std::string(GST_OBJECT_NAME(e)) + "." + specs[i]->name;
            if (Describe(G_OBJECT(e), specs[i], p)) result.push_back(std::move(p));
        }
        g_free(specs);
    });
    return result;
}

HRESULT IBaseFilter::SetProperty(const std::string& Name, const std::string& Value) {
    const std::size_t dot = Name.find('.');
    if (dot == std::string::npos) return E_INVALIDARG;
    GstElement* e = gst_bin_get_by_name(GST_BIN(FBin), Name.substr(0, dot).c_str());
    if (!e) return E_INVALIDARG;
    HRESULT hr = E_INVALIDARG;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(e), Name.c_str() + dot + 1);
    if (spec && (spec->flags & G_PARAM_WRITABLE) && !(spec->flags & G_PARAM_CONSTRUCT_ONLY)) {
        GValue v = G_VALUE_INIT;
        if (ParseValue(spec, Value, v)) {
            g_object_set_property(G_OBJECT(e), spec->name, &v);
            hr = S_OK;
        }
        if (G_IS_VALUE(&v)) g_value_unset(&v);
    }
    gst_object_unref(e);
    return hr;
}

IKPropertyPageService* GetPropertyPageService() { return GService; }
void SetPropertyPageService(IKPropertyPageService* Service) { GService = Service; }

}  // namespace zarn::media
