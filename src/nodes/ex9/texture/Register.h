// The texture nodes' unit: the texture sub-types, the libraries "All Libraries" and
// "All Textures", the FileTexture file type and the node classes. After InitTextures.
#pragma once

namespace zarn {

void InitTextureNodes();
// Frees the libraries (and every shared texture with them); before FinalizeTextures.
void FinalizeTextureNodes();

}  // namespace zarn
