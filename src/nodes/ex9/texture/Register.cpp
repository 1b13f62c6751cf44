#include "nodes/ex9/texture/Register.h"

#include "core/node/NodeFactory.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/SharedResources.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "nodes/ex9/texture/TextureCons.h"

namespace zarn {

namespace {

// The loader's own extensions; TIFF is left out, as no TIFF file would load.
constexpr const char* kFileTextureMask =
    "All Pictures (*.bmp, *.dds, *.hdr, *.jpg, *.png, *.tga)|*.bmp;*.dds;*.hdr;*.jpg;*.png;*.tga|"
    "Bitmap (*.bmp)|*.bmp|HDR (*.hdr)|*.hdr|DDS (*.dds)|*.dds|JPG (*.jpg)|*.jpg|PNG (*.png)|*.png|"
    "Targa (*.tga)|*.tga";

}  // namespace

void InitTextureNodes() {
    InitLibraries();
    if (!GFileTextureFileType) {
        const TKStringSubType* image = StringTypeLib()->ImageFile;
        GFileTextureFileType = new TKStringSubType(image->Default, image->MaxLength, image->Flags, kFileTextureMask);
    }
    if (!GTextureLibraries) {
        GTextureLibraries = new TKLibraryContainer("All Texture Libraries");
        GTextureLibrary = new TKex9TextureLibrary("All Textures");
        GTextureLibraries->DefaultLibrary = GTextureLibrary;
        GTextureLibraries->RegisterEnum(GTextureLibrary, false);
        GAllLibraries->RegisterEnum(GTextureLibraries, true);
    }
    GNodeFactory->Register<TKex9FileTextureNode>();
    GNodeFactory->Register<TKex9TextureConsNode>();
}

void FinalizeTextureNodes() {
    if (GTextureLibraries) {
        if (GAllLibraries) GAllLibraries->UnregisterEnum(GTextureLibraries);
        delete GTextureLibrary;
        GTextureLibrary = nullptr;
        delete GTextureLibraries;
        GTextureLibraries = nullptr;
    }
    FinalizeLibraries();
    delete GFileTextureFileType;
    GFileTextureFileType = nullptr;
}

}  // namespace zarn
