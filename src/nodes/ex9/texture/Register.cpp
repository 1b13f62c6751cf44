#include "nodes/ex9/texture/Register.h"

#include "core/node/NodeFactory.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/SharedResources.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/texture/DynamicTextures.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "nodes/ex9/texture/RenderTexture.h"
#include "nodes/ex9/texture/TextureBuffers.h"
#include "nodes/ex9/texture/TextureCons.h"
#include "nodes/ex9/texture/TextureInspection.h"
#include "nodes/ex9/texture/TextureWriters.h"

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
    InitTextureWriters();
    GNodeFactory->Register<TKex9FileTextureNode>();
    GNodeFactory->Register<TKex9ValueTextureNode>();
    GNodeFactory->Register<TKex9ColorTextureNode>();
    GNodeFactory->Register<TKex9StringTextureNode>();
    GNodeFactory->Register<TKex9TextureInfoNode>();
    GNodeFactory->Register<TKex9PipetNode>();
    GNodeFactory->Register<TKex9RenderTextureNode>();
    GNodeFactory->Register<TKex9TextureWriterNode>();
    GNodeFactory->Register<TKex9TextureAsStringNode>();
    GNodeFactory->Register<TKex9TextureAVIWriterNode>();
    GNodeFactory->Register<TKex9QueueTextureNode>();
    GNodeFactory->Register<TKex9RandomAccessBufferTextureNode>();
    GNodeFactory->Register<TKex9TextureConsNode>();
}

void FinalizeTextureNodes() {
    FinalizeTextureWriters();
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
