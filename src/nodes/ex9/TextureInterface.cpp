#include "nodes/ex9/TextureInterface.h"

#include <string>

namespace zarn {

TKNodeSubType* GTextureInSubType = nullptr;
TKNodeSubType* GTextureOutSubType = nullptr;

void InitTextureSubTypes() {
    if (GTextureInSubType) return;
    std::string known;
    if (!GetInterfaceRegister()->GetName(&IID_IKex9Texture, known))
        GetInterfaceRegister()->Register(&IID_IKex9Texture, "Texture");
    GTextureInSubType = new TKNodeSubType({}, {&IID_IKex9Texture}, "-> Texture");
    GTextureOutSubType = new TKNodeSubType({&IID_IKex9Texture}, {}, "Texture ->");
}

void FinalizeTextureSubTypes() {
    delete GTextureOutSubType;
    delete GTextureInSubType;
    GTextureOutSubType = GTextureInSubType = nullptr;
}

}  // namespace zarn
