// What the FreeFrame plug-ins we build share: a table of parameters and
// outputs, the answers to the published codes and our extension codes, and
// one instance per frame size. Each plug-in fills a TKPluginSpec and
// processes frames; the rest is here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/FreeFrame.h"

namespace zarn::freeframe::kit {

struct TKParamSpec {
    const char* Name;
    std::uint32_t Type;
    float Default;
    const char* TextDefault = nullptr;
};

struct TKOutputSpec {
    const char* Name;
    std::uint32_t Type;
};

struct TKInstance {
    VideoInfoStruct Video{};
    std::vector<float> Values;
    std::vector<std::string> Texts;
    std::vector<std::vector<double>> Arrays;
    std::vector<std::vector<std::string>> TextArrays;
    std::uint32_t Frames = 0;
    // Output storage handed to the host.
    std::vector<float> OutValues;
    std::vector<const char*> OutTexts;
    std::string OutText;
};

struct TKPluginSpec {
    PlugInfoStruct Info;
    std::vector<TKParamSpec> Params;
    std::vector<TKOutputSpec> Outputs;  // empty: no extension answers
    void (*ProcessFrame)(TKInstance& Instance, std::uint8_t* Frame) = nullptr;
    // Output Index of Instance: fills OutValues or OutTexts.
    void (*FillOutput)(TKInstance& Instance, std::uint32_t Index) = nullptr;
};

inline FFMixed Answer(std::uintptr_t Value) {
    FFMixed m;
    m.UIntValue = Value;
    return m;
}

inline FFMixed AnswerPointer(const void* P) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(P);
    return m;
}

inline bool IsText(std::uint32_t Type) { return Type == FF_TYPE_TEXT || Type == FF_TYPE_TEXT_ARRAY; }

inline FFMixed Dispatch(TKPluginSpec& Spec, std::uint32_t Code, FFMixed Input, std::uintptr_t InstanceId) {
    auto* instance = reinterpret_cast<TKInstance*>(InstanceId);
    const std::uintptr_t index = Input.UIntValue;
    const bool validParam = index < Spec.Params.size();
    const bool validOutput = index < Spec.Outputs.size();
    switch (Code) {
        case FF_GETINFO: return AnswerPointer(&Spec.Info);
        case FF_INITIALISE:
        case FF_DEINITIALISE: return Answer(FF_SUCCESS);
        case FF_GETNUMPARAMETERS: return Answer(Spec.Params.size());
        case FF_GETPARAMETERNAME: return validParam ? AnswerPointer(Spec.Params[index].Name) : Answer(FF_FAIL);
        case FF_GETPARAMETERTYPE: return validParam ? Answer(Spec.Params[index].Type) : Answer(FF_FAIL);
        case FF_GETPARAMETERDEFAULT: {
            if (!validParam) return Answer(FF_FAIL);
            if (IsText(Spec.Params[index].Type)) return AnswerPointer(Spec.Params[index].TextDefault);
            FFMixed m = Answer(0);
            m.FloatValue = Spec.Params[index].Default;
            return m;
        }
        case FF_GETPLUGINCAPS:
            return Answer(index == FF_CAP_32BITVIDEO || index == FF_CAP_24BITVIDEO ? FF_TRUE : FF_FALSE);
        case FF_INSTANTIATE: {
            auto* video = static_cast<VideoInfoStruct*>(Input.PointerValue);
            if (!video) return Answer(FF_FAIL);
            auto* made = new TKInstance();
            made->Video = *video;
            for (const TKParamSpec& p : Spec.Params) {
                made->Values.push_back(p.Default);
                made->Texts.emplace_back(p.TextDefault ? p.TextDefault : "");
            }
            made->Arrays.resize(Spec.Params.size());
            made->TextArrays.resize(Spec.Params.size());
            return Answer(reinterpret_cast<std::uintptr_t>(made));
        }
        case FF_DEINSTANTIATE:
            delete instance;
            return Answer(FF_SUCCESS);
        case FF_PROCESSFRAME:
            if (!instance || !Spec.ProcessFrame) return Answer(FF_FAIL);
            ++instance->Frames;
            Spec.ProcessFrame(*instance, static_cast<std::uint8_t*>(Input.PointerValue));
            return Answer(FF_SUCCESS);
        case FF_SETPARAMETER: {
            auto* p = static_cast<SetParameterStruct*>(Input.PointerValue);
            if (!instance || !p || p->ParameterNumber >= Spec.Params.size()) return Answer(FF_FAIL);
            if (IsText(Spec.Params[p->ParameterNumber].Type)) {
                const char* t = static_cast<const char*>(p->NewParameterValue.PointerValue);
                instance->Texts[p->ParameterNumber] = t ? t : "";
            } else {
                instance->Values[p->ParameterNumber] = p->NewParameterValue.FloatValue;
            }
            return Answer(FF_SUCCESS);
        }
        case FF_GETPARAMETER:
            if (!instance || !validParam) return Answer(FF_FAIL);
            return [&] {
                FFMixed m = Answer(0);
                m.FloatValue = instance->Values[index];
                return m;
            }();
        case FF_SET_PARAMETER_ARRAY: {
            if (Spec.Outputs.empty()) return Answer(FF_FAIL);  // no extension
            auto* p = static_cast<SetParameterArrayStruct*>(Input.PointerValue);
            if (!instance || !p || p->ParameterNumber >= Spec.Params.size()) return Answer(FF_FAIL);
            const std::uint32_t type = Spec.Params[p->ParameterNumber].Type;
            if (type == FF_TYPE_TEXT_ARRAY) {
                auto* texts = static_cast<const char* const*>(p->Data);
                instance->TextArrays[p->ParameterNumber].assign(texts, texts + p->Count);
            } else {
                auto* values = static_cast<const double*>(p->Data);
                instance->Arrays[p->ParameterNumber].assign(
                    values, values + p->Count * (type == FF_TYPE_COLOR_ARRAY ? 4 : 1));
            }
            return Answer(FF_SUCCESS);
        }
        case FF_GET_NUM_OUTPUTS: return Spec.Outputs.empty() ? Answer(FF_FAIL) : Answer(Spec.Outputs.size());
        case FF_GET_OUTPUT_NAME: return validOutput ? AnswerPointer(Spec.Outputs[index].Name) : Answer(FF_FAIL);
        case FF_GET_OUTPUT_TYPE: return validOutput ? Answer(Spec.Outputs[index].Type) : Answer(FF_FAIL);
        case FF_GET_OUTPUT_VALUE_COUNT:
        case FF_GET_OUTPUT_DATA: {
            if (!instance || !validOutput || !Spec.FillOutput) return Answer(FF_FAIL);
            instance->OutValues.clear();
            instance->OutTexts.clear();
            Spec.FillOutput(*instance, static_cast<std::uint32_t>(index));
            const bool text = Spec.Outputs[index].Type == FF_TYPE_TEXT;
            if (Code == FF_GET_OUTPUT_VALUE_COUNT)
                return Answer(text ? instance->OutTexts.size() : instance->OutValues.size());
            return text ? AnswerPointer(instance->OutTexts.data()) : AnswerPointer(instance->OutValues.data());
        }
        default: return Answer(FF_FAIL);
    }
}

inline PlugInfoStruct MakeInfo(const char* Id, const char* Name) {
    PlugInfoStruct info{};
    info.APIMajorVersion = 1;
    info.APIMinorVersion = 0;
    std::memcpy(info.PluginUniqueID, Id, 4);
    std::memcpy(info.PluginName, Name, strnlen(Name, sizeof(info.PluginName)));
    info.PluginType = 0;
    return info;
}

}  // namespace zarn::freeframe::kit
