// Texture writers on OpenGL (Mesa's software renderer, no display): image files and
// strings that decode to what the texture shows, and AVI files whose headers, frames
// and index agree, written from a renderer drawn into a texture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../Ex9RendererFixture.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "core/pins/StringPin.h"
#include "nodes/ex9/texture/DynamicTextures.h"
#include "nodes/ex9/texture/RenderTexture.h"
#include "nodes/ex9/texture/TextureInspection.h"
#include "nodes/ex9/texture/TextureWriters.h"
#include "utils/FileUtils.h"
#include "utils/WritePath.h"

namespace zarn::test {
namespace {

using namespace ex9;

std::string TexWriterRead(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint32_t TexWriterU32(const std::string& Bytes, std::size_t Offset) {
    std::uint32_t v = 0;
    if (Offset + 4 <= Bytes.size()) std::memcpy(&v, Bytes.data() + Offset, 4);
    return v;
}

// What an AVI file's headers and index say.
struct TexWriterAvi {
    bool Riff = false;
    std::uint32_t RiffSize = 0, TotalFrames = 0, Rate = 0, Scale = 0, Length = 0, Width = 0, Height = 0;
    std::uint32_t IndexEntries = 0, FrameBytes = 0;
    bool IndexPointsAtFrames = true;
};

TexWriterAvi TexWriterParseAvi(const std::string& F) {
    TexWriterAvi a;
    a.Riff = F.size() > 12 && F.compare(0, 4, "RIFF") == 0 && F.compare(8, 4, "AVI ") == 0;
    if (!a.Riff) return a;
    a.RiffSize = TexWriterU32(F, 4);
    a.TotalFrames = TexWriterU32(F, 48);
    a.Width = TexWriterU32(F, 64);
    a.Height = TexWriterU32(F, 68);
    a.Scale = TexWriterU32(F, 128);
    a.Rate = TexWriterU32(F, 132);
    a.Length = TexWriterU32(F, 140);
    const std::size_t movi = F.find("movi");
    const std::size_t idx = F.rfind("idx1");
    if (movi == std::string::npos || idx == std::string::npos) return a;
    a.IndexEntries = TexWriterU32(F, idx + 4) / 16;
    for (std::uint32_t i = 0; i < a.IndexEntries; ++i) {
        const std::size_t e = idx + 8 + std::size_t(i) * 16;
        const std::size_t chunk = movi + TexWriterU32(F, e + 8);
        a.FrameBytes = TexWriterU32(F, e + 12);
        a.IndexPointsAtFrames = a.IndexPointsAtFrames && F.compare(chunk, 4, "00db") == 0 &&
                                TexWriterU32(F, chunk + 4) == a.FrameBytes;
    }
    return a;
}

class TextureWritersGlTest : public Ex9RendererTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        Ex9RendererTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
        Folder = std::filesystem::temp_directory_path() / ("zarn-texwriters-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
        SetWriteConfinement(TKWriteConfinement{});
    }
    void TearDown() override {
        Ex9RendererTest::TearDown();
        SetWriteConfinement(TKWriteConfinement{});
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    // A 16 x 8 texture of one colour.
    TKex9ColorTextureNode* Colour(const TKColor& C) {
        auto* node = Add<TKex9ColorTextureNode>();
        node->WidthPin->SetValuesText("16");
        node->HeightPin->SetValuesText("8");
        node->MipMapCountPin->SetSliceText(0, "1 mm");
        node->ColorPin->SetColorNotify(0, C);
        return node;
    }
    // The colour at the centre of an image file held in Bytes, decoded into a managed
    // texture of a device of its own.
    std::uint32_t DecodedCentre(const std::string& Bytes) {
        if (!Reader) Reader = Gex9Base->AddManualDevice();
        ComPtr<IDirect3DTexture9> texture;
        if (FAILED(D3DXCreateTextureFromFileInMemoryEx(Reader->Device.Get(), Bytes.data(), UINT(Bytes.size()),
                                                       D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                       D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                       0, nullptr, nullptr, texture.ReleaseAndGetAddressOf())))
            return 0;
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(0, &desc);
        D3DLOCKED_RECT locked{};
        if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return 0;
        std::uint32_t colour = 0;
        std::memcpy(&colour,
                    static_cast<const BYTE*>(locked.pBits) + std::size_t(desc.Height / 2) * UINT(locked.Pitch) +
                        std::size_t(desc.Width / 2) * 4,
                    4);
        texture->UnlockRect(0);
        return colour;
    }
    // A DX9Texture of 32 x 24 fed by a renderer whose probe paints green.
    TKex9RenderTextureNode* RenderedTexture() {
        Renderer = OpenRenderer(Probe);
        Probe->Paint = 0xFF00FF00;
        auto* texture = Add<TKex9RenderTextureNode>();
        EXPECT_TRUE(Renderer->Ex9OutPin->SetLink(texture->SourcePin, nullptr, true));
        texture->WidthPin->SetValuesText("32");
        texture->HeightPin->SetValuesText("24");
        return texture;
    }

    std::filesystem::path Folder;
    TKProbeLayer* Probe = nullptr;
    TKex9RendererNode* Renderer = nullptr;
    TKex9Device* Reader = nullptr;
};

TEST_F(TextureWritersGlTest, WriterSavesEachSliceInItsOwnFormatWhereWritingIsAllowed) {
    auto* colour = Colour(TKColor{1, 0, 0, 1});
    auto* writer = Add<TKex9TextureWriterNode>();
    ASSERT_TRUE(colour->TextureOutPin->SetLink(writer->TextureIn, nullptr, true));
    const std::string dir = Folder.string() + "/";
    struct Case {
        const char* Name;
        std::string FileNames;
        const char* Formats;
        std::vector<std::string> Written;  // files that must exist afterwards
        const char* Magic;                 // the first bytes of the first file
    };
    const Case cases[] = {
        {"png", dir + "a", "PNG", {"a.png"}, "\x89PNG"},
        {"a name ending in .png gets another", dir + "b.png", "PNG", {"b.png.png"}, "\x89PNG"},
        {"a spread of formats", dir + "c," + dir + "d", "PNG,JPG", {"c.png", "d.jpg"}, "\x89PNG"},
        {"bmp", dir + "e", "BMP", {"e.bmp"}, "BM"},
        {"dds", dir + "f", "DDS", {"f.dds"}, "DDS "},
        {"pfm", dir + "g", "PFM", {"g.pfm"}, "PF\n"},
        {"hdr", dir + "h", "HDR", {"h.hdr"}, "#?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        writer->FileNamePin->SetValuesText(c.FileNames);
        writer->FileFormatPin->SetValuesText(c.Formats);
        writer->SavePin->SetValuesText("1");
        Frame();
        writer->SavePin->SetValuesText("0");
        for (const std::string& name : c.Written) ASSERT_TRUE(std::filesystem::exists(Folder / name)) << name;
        const std::string first = TexWriterRead(Folder / c.Written[0]);
        EXPECT_EQ(first.compare(0, std::strlen(c.Magic), c.Magic), 0);
        if (c.Written.size() > 1) {
            const std::string second = TexWriterRead(Folder / c.Written[1]);
            EXPECT_EQ(second.compare(0, 2, "\xFF\xD8"), 0) << "the JPG slice holds JPEG bytes";
        }
    }
    EXPECT_EQ(DecodedCentre(TexWriterRead(Folder / "a.png")), 0xFFFF0000u);
    EXPECT_EQ(DecodedCentre(TexWriterRead(Folder / "e.bmp")), 0xFFFF0000u);

    // Confined to another folder: nothing is written, the refusal is logged.
    const std::filesystem::path elsewhere = Folder / "out";
    std::filesystem::create_directories(elsewhere);
    SetWriteConfinement(TKWriteConfinement{true, elsewhere.string()});
    FLog->Entries.clear();
    writer->FileNamePin->SetValuesText(dir + "refused");
    writer->FileFormatPin->SetValuesText("PNG");
    writer->SavePin->SetValuesText("1");
    Frame();
    writer->SavePin->SetValuesText("0");
    EXPECT_FALSE(std::filesystem::exists(Folder / "refused.png"));
    bool logged = false;
    for (const auto& e : FLog->Entries) logged = logged || e.second.find("refused.png") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(TextureWritersGlTest, OnlyRenderOnSaveLeavesTheUpstreamAloneWhileNothingIsSaved) {
    auto* texture = RenderedTexture();
    auto* writer = Add<TKex9TextureWriterNode>();
    ASSERT_TRUE(texture->TextureOutPin->SetLink(writer->TextureIn, nullptr, true));
    writer->FileNamePin->SetValuesText(Folder.string() + "/shot");
    for (int i = 0; i < 2; ++i) Frame();
    Probe->ClearRecords();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Probe->Updates, 3) << "only the renderer's own window";
    writer->OnlyRenderOnSavePin->SetValuesText("0");
    Frame();
    Probe->ClearRecords();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Probe->Updates, 6) << "the texture renders every frame too";
    writer->SavePin->SetValuesText("1");
    Frame();
    EXPECT_EQ(DecodedCentre(TexWriterRead(Folder / "shot.bmp")), 0xFF00FF00u);
}

TEST_F(TextureWritersGlTest, AsStringHoldsCompleteFilesAndKeepsThemWhileReadIsOff) {
    auto* colour = Colour(TKColor{0, 0, 1, 1});
    auto* node = Add<TKex9TextureAsStringNode>();
    ASSERT_TRUE(colour->TextureOutPin->SetLink(node->TextureIn, nullptr, true));
    node->FileFormatPin->SetValuesText("JPG");
    node->ReadPin->SetValuesText("1");
    Frame();
    node->ContentPin->Update(true);
    const std::string jpeg = node->ContentPin->GetString(0);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.compare(0, 2, "\xFF\xD8"), 0);
    EXPECT_EQ(jpeg.compare(jpeg.size() - 2, 2, "\xFF\xD9"), 0);
    const std::uint32_t decoded = DecodedCentre(jpeg);
    EXPECT_LE(decoded & 0xFF, 0xFFu);
    EXPECT_GE(decoded & 0xFF, 0xF0u) << std::hex << decoded;
    EXPECT_LE((decoded >> 16) & 0xFF, 0x10u) << std::hex << decoded;

    // Read off: the string stays, whatever the texture shows now.
    node->ReadPin->SetValuesText("0");
    node->FileFormatPin->SetValuesText("PNG");
    Frame();
    node->ContentPin->Update(true);
    EXPECT_EQ(node->ContentPin->GetString(0), jpeg);
}

TEST_F(TextureWritersGlTest, AviWriterWritesOneFramePerChangedFrameAndClosesItsFile) {
    auto* texture = RenderedTexture();
    auto* avi = Add<TKex9TextureAVIWriterNode>();
    ASSERT_TRUE(texture->TextureOutPin->SetLink(avi->TextureIn, nullptr, true));
    const std::filesystem::path file = Folder / "clip.avi";
    avi->FileNamePin->SetValuesText(file.string());
    avi->FrameRatePin->SetValuesText("25");
    for (int i = 0; i < 2; ++i) Frame();
    std::ofstream(file, std::ios::binary) << "an older file";
    const auto record = [&](int Frames) {
        const std::string before = TexWriterRead(file);
        avi->WritePin->SetValuesText("1");
        for (int i = 0; i < Frames; ++i) Frame();
        EXPECT_EQ(TexWriterRead(file), before) << "the target is replaced only when complete";
        avi->WritePin->SetValuesText("0");
        Frame();
        return TexWriterParseAvi(TexWriterRead(file));
    };
    TexWriterAvi a = record(50);
    ASSERT_TRUE(a.Riff);
    EXPECT_EQ(a.RiffSize + 8, std::filesystem::file_size(file));
    EXPECT_EQ(a.TotalFrames, 50u);
    EXPECT_EQ(a.Length, 50u);
    EXPECT_EQ(a.IndexEntries, 50u);
    EXPECT_EQ(a.Rate, 25u);
    EXPECT_EQ(a.Scale, 1u);
    EXPECT_EQ(a.Width, 32u);
    EXPECT_EQ(a.Height, 24u);
    EXPECT_EQ(a.FrameBytes, 32u * 24u * 3u) << "24-bit rows of a texture without alpha";
    EXPECT_TRUE(a.IndexPointsAtFrames);
    if (const char* keep = std::getenv("ZARN_AVI_WRITER_FILE")) std::filesystem::copy_file(file, keep,
                                                                    std::filesystem::copy_options::overwrite_existing);

    // On again: a new file; a frame rate of 0 is written as 1.
    avi->FrameRatePin->SetValuesText("0");
    a = record(7);
    EXPECT_EQ(a.TotalFrames, 7u);
    EXPECT_EQ(a.Rate, 1u);

    // Deleted while writing: the file is finished all the same.
    avi->WritePin->SetValuesText("1");
    for (int i = 0; i < 4; ++i) Frame();
    Remove(avi);
    a = TexWriterParseAvi(TexWriterRead(file));
    EXPECT_EQ(a.TotalFrames, 4u);
    EXPECT_EQ(a.IndexEntries, 4u);
    EXPECT_TRUE(a.IndexPointsAtFrames);
}

}  // namespace
}  // namespace zarn::test
