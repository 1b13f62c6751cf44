// ex9x effects: .fx files compiled into D3DX-shaped effect objects.
//
// An effect file is HLSL plus the effect layer: parameters with semantics, annotations
// and initial values, sampler_state blocks, techniques and passes with state
// assignments and "compile" targets. The layer is read by our own parser; the HLSL
// functions go, rewritten to plain HLSL with every line kept where it was, through
// glslang's HLSL front end (DX9-compatible mode) to SPIR-V and through SPIRV-Cross to
// GLSL 330. Each pass becomes one ex9 program (Programs.h) on the effect's device.
//
// Rules for effect files (an effect outside them fails to compile with an error text):
//  - no asm blocks and no effect pools ("shared" is ignored);
//  - compile arguments and state values are literals or parameter names;
//  - a pass without a vertex or pixel shader uses the fixed-function stage for it;
//  - texture parameters use the plain "texture" type.
//
// Error texts name lines of the effect's own text "memory(LINE): error: ..." and lines
// of included files "NAME line LINE: error: ..." with NAME as the #include wrote it.
//
// Handles (D3DXHANDLE) are pointers into the effect; a handle that is not one of the
// effect's is read as a name, as D3DX does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9x/D3DX9EffectStateManager.h"
#include "platform/gfx/ex9x/D3DX9Math.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn::ex9 {

using D3DXHANDLE = const char*;

enum D3DXPARAMETER_CLASS : uint32_t {
    D3DXPC_SCALAR = 0,
    D3DXPC_VECTOR = 1,
    D3DXPC_MATRIX_ROWS = 2,
    D3DXPC_MATRIX_COLUMNS = 3,
    D3DXPC_OBJECT = 4,
    D3DXPC_STRUCT = 5,
};

enum D3DXPARAMETER_TYPE : uint32_t {
    D3DXPT_VOID = 0,
    D3DXPT_BOOL = 1,
    D3DXPT_INT = 2,
    D3DXPT_FLOAT = 3,
    D3DXPT_STRING = 4,
    D3DXPT_TEXTURE = 5,
    D3DXPT_TEXTURE1D = 6,
    D3DXPT_TEXTURE2D = 7,
    D3DXPT_TEXTURE3D = 8,
    D3DXPT_TEXTURECUBE = 9,
    D3DXPT_SAMPLER = 10,
    D3DXPT_SAMPLER1D = 11,
    D3DXPT_SAMPLER2D = 12,
    D3DXPT_SAMPLER3D = 13,
    D3DXPT_SAMPLERCUBE = 14,
    D3DXPT_PIXELSHADER = 15,
    D3DXPT_VERTEXSHADER = 16,
    D3DXPT_PIXELFRAGMENT = 17,
    D3DXPT_VERTEXFRAGMENT = 18,
};

constexpr DWORD D3DXSHADER_DEBUG = 0x1;
constexpr DWORD D3DXFX_DONOTSAVESTATE = 0x1;
constexpr DWORD D3DXPARAMETER_SHARED = 0x1;

struct D3DXEFFECT_DESC {
    const char* Creator;
    UINT Parameters;
    UINT Techniques;
    UINT Functions;
};

struct D3DXPARAMETER_DESC {
    const char* Name;
    const char* Semantic;  // null without one
    D3DXPARAMETER_CLASS Class;
    D3DXPARAMETER_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements;
    UINT Annotations;
    UINT StructMembers;
    DWORD Flags;
    UINT Bytes;
};

struct D3DXTECHNIQUE_DESC {
    const char* Name;
    UINT Passes;
    UINT Annotations;
};

struct D3DXPASS_DESC {
    const char* Name;
    UINT Annotations;
    const DWORD* pVertexShaderFunction;
    const DWORD* pPixelShaderFunction;
};

struct D3DXFUNCTION_DESC {
    const char* Name;
    UINT Annotations;
};

struct D3DXMACRO {
    const char* Name;
    const char* Definition;
};

enum D3DXINCLUDE_TYPE : uint32_t { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1 };

// Opens the files an effect includes. Not reference counted.
class ID3DXInclude {
public:
    // pFileName as the #include wrote it; quotes give D3DXINC_LOCAL, angle brackets
    // D3DXINC_SYSTEM. The text stays valid until Close(*ppData).
    virtual HRESULT Open(D3DXINCLUDE_TYPE IncludeType, const char* pFileName, const void* pParentData,
                         const void** ppData, UINT* pBytes) = 0;
    virtual HRESULT Close(const void* pData) = 0;

protected:
    ~ID3DXInclude() = default;
};

class ID3DXBuffer : public IUnknown {
public:
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};

HRESULT D3DXCreateBuffer(DWORD NumBytes, ID3DXBuffer** ppBuffer);

class ID3DXEffect : public IUnknown {
public:
    // ---- descriptions
    virtual HRESULT GetDesc(D3DXEFFECT_DESC* pDesc) = 0;
    virtual HRESULT GetParameterDesc(D3DXHANDLE hParameter, D3DXPARAMETER_DESC* pDesc) = 0;
    virtual HRESULT GetTechniqueDesc(D3DXHANDLE hTechnique, D3DXTECHNIQUE_DESC* pDesc) = 0;
    virtual HRESULT GetPassDesc(D3DXHANDLE hPass, D3DXPASS_DESC* pDesc) = 0;
    virtual HRESULT GetFunctionDesc(D3DXHANDLE hShader, D3DXFUNCTION_DESC* pDesc) = 0;
    // ---- handles (null when there is none)
    virtual D3DXHANDLE GetParameter(D3DXHANDLE hParameter, UINT Index) = 0;
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE hParameter, const char* pName) = 0;
    virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE hParameter, const char* pSemantic) = 0;
    virtual D3DXHANDLE GetParameterElement(D3DXHANDLE hParameter, UINT ElementIndex) = 0;
    virtual D3DXHANDLE GetTechnique(UINT Index) = 0;
    virtual D3DXHANDLE GetTechniqueByName(const char* pName) = 0;
    virtual D3DXHANDLE GetPass(D3DXHANDLE hTechnique, UINT Index) = 0;
    virtual D3DXHANDLE GetPassByName(D3DXHANDLE hTechnique, const char* pName) = 0;
    virtual D3DXHANDLE GetFunction(UINT Index) = 0;
    virtual D3DXHANDLE GetFunctionByName(const char* pName) = 0;
    // hObject: a parameter, technique, pass or function.
    virtual D3DXHANDLE GetAnnotation(D3DXHANDLE hObject, UINT Index) = 0;
    virtual D3DXHANDLE GetAnnotationByName(D3DXHANDLE hObject, const char* pName) = 0;
    // ---- values (parameters and annotations); Bytes of the CPU store in element order
    virtual HRESULT SetValue(D3DXHANDLE hParameter, const void* pData, UINT Bytes) = 0;
    virtual HRESULT GetValue(D3DXHANDLE hParameter, void* pData, UINT Bytes) = 0;
    virtual HRESULT SetBool(D3DXHANDLE hParameter, BOOL b) = 0;
    virtual HRESULT GetBool(D3DXHANDLE hParameter, BOOL* pb) = 0;
    virtual HRESULT SetInt(D3DXHANDLE hParameter, INT n) = 0;
    virtual HRESULT GetInt(D3DXHANDLE hParameter, INT* pn) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE hParameter, FLOAT f) = 0;
    virtual HRESULT GetFloat(D3DXHANDLE hParameter, FLOAT* pf) = 0;
    virtual HRESULT SetFloatArray(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) = 0;
    virtual HRESULT GetFloatArray(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) = 0;
    virtual HRESULT SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
    virtual HRESULT GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) = 0;
    virtual HRESULT SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT SetMatrixTranspose(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT SetString(D3DXHANDLE hParameter, const char* pString) = 0;
    virtual HRESULT GetString(D3DXHANDLE hParameter, const char** ppString) = 0;
    virtual HRESULT SetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT GetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9** ppTexture) = 0;
    // ---- techniques and drawing
    virtual HRESULT SetTechnique(D3DXHANDLE hTechnique) = 0;
    virtual D3DXHANDLE GetCurrentTechnique() = 0;
    // S_OK when every pass of the technique made a program on the device.
    virtual HRESULT ValidateTechnique(D3DXHANDLE hTechnique) = 0;
    virtual HRESULT FindNextValidTechnique(D3DXHANDLE hTechnique, D3DXHANDLE* pTechnique) = 0;
    virtual HRESULT Begin(UINT* pPasses, DWORD Flags) = 0;
    // Sets the pass's states (through the state manager when one is set), binds its
    // program with the current parameter values and its textures.
    virtual HRESULT BeginPass(UINT Pass) = 0;
    // Parameter changes made inside a pass reach the program.
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT SetStateManager(ID3DXEffectStateManager* pManager) = 0;
    virtual HRESULT GetStateManager(ID3DXEffectStateManager** ppManager) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

class ID3DXEffectPool : public IUnknown {};

// Compiles the effect text on Device. Failure (D3DXERR_INVALIDDATA) leaves *ppEffect
// null and, when ppCompilationErrors is given, the error text (null-terminated) there.
// Effect pools are refused.
HRESULT D3DXCreateEffect(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataLen,
                         const D3DXMACRO* pDefines, ID3DXInclude* pInclude, DWORD Flags,
                         ID3DXEffectPool* pPool, ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);

// D3DXCreateEffect in two parts, so that everything but the device's own work can run
// beside the frame. The first compiles the text into an effect without a device (any
// thread; it draws nothing and its techniques validate once it has one); the second
// gives it its device (the device's thread), which makes its passes' programs there.
// D3DXAttachEffect fails for an effect that has a device already.
HRESULT D3DXCreateEffectWithoutDevice(const void* pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                      ID3DXInclude* pInclude, ID3DXEffectPool* pPool, ID3DXEffect** ppEffect,
                                      ID3DXBuffer** ppCompilationErrors);
HRESULT D3DXAttachEffect(ID3DXEffect* pEffect, IDirect3DDevice9* pDevice);
// The programs an effect's passes make on its device (each distinct pair once), for a
// device that links them beforehand (Ex9LinkBeside, Programs.h).
using D3DXEffectProgram = Ex9ProgramSources;
std::vector<D3DXEffectProgram> D3DXGetEffectPrograms(ID3DXEffect* pEffect);

// How many HLSL stage compiles ran through glslang and how many the cache answered,
// and how many effect texts were preprocessed (process-wide; for tests and
// benchmarks). ClearEffectCompileCache empties the cache.
struct EffectCompileCounters {
    uint64_t Compiled = 0;
    uint64_t FromCache = 0;
    uint64_t Preprocessed = 0;
};
EffectCompileCounters GetEffectCompileCounters();
void ClearEffectCompileCache();

}  // namespace zarn::ex9
